#include "engine/kernel_blocks.h"

namespace {

BlockMasks loadPortable(const unsigned char* p) {
  BlockMasks m{0, 0};
  for (unsigned k = 0; k < kBlock; ++k) {
    m.cr |= static_cast<std::uint64_t>(p[k] == kCR) << k;
    m.lf |= static_cast<std::uint64_t>(p[k] == kLF) << k;
  }
  return m;
}

void scanPortable(ScanState* state, const unsigned char* in, std::size_t n) {
  scanBlocks(state, in, n, loadPortable);
}

std::size_t convertPortable(ScanState* state, LineEndingKind target, const unsigned char* in,
                            std::size_t n, unsigned char* out) {
  return convertWith(state, target, in, n, out, loadPortable);
}

}  // namespace

const Kernel kPortableKernel = {"portable", scanPortable, convertPortable};
