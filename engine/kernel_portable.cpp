#include "engine/kernel_blocks.h"

namespace {

struct PortableOps {
  static BlockMasks masks(const unsigned char* p) {
    BlockMasks m{0, 0};
    for (unsigned k = 0; k < kBlock; ++k) {
      m.cr |= static_cast<std::uint64_t>(p[k] == kCR) << k;
      m.lf |= static_cast<std::uint64_t>(p[k] == kLF) << k;
    }
    return m;
  }
  static void copy64(unsigned char* dst, const unsigned char* src) {
    std::memcpy(dst, src, kBlock);
  }
  static void scan(ScanState* state, const unsigned char* in, std::size_t n) {
    scanBlocks<PortableOps>(state, in, n);
  }
  static void replace(unsigned char* dst, const unsigned char* src, unsigned char from,
                      unsigned char to) {
    for (unsigned k = 0; k < kBlock; ++k)
      dst[k] = src[k] == from ? to : src[k];
  }
};

const unsigned char* convertPortable(ScanState* state, LineEndingKind target,
                                     const unsigned char* in, std::size_t n, unsigned char* out,
                                     std::size_t* size) {
  return convertWith<PortableOps>(state, target, in, n, out, size);
}

}  // namespace

const Kernel kPortableKernel = {"portable", PortableOps::scan, convertPortable};
