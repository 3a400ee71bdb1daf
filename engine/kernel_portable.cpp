// The 64-byte block kernel in plain C++, for any CPU.
#include <cstring>

#include "engine/block_convert.h"
#include "engine/block_count.h"
#include "engine/block_mend.h"
#include "engine/block_units.h"

namespace {

// Supplies the per-block primitives as plain loops and memcpy, and passes itself as a template
// argument to shared block templates that build the scan, convert and count functions. The Kernel
// entry at the end collects those functions for the table. No state is kept here: what carries
// over between ranges travels in the caller's ScanState.
struct PortableOps {
  template <bool kFindNUL = false>
  static BlockMasks masks(const unsigned char* p) {
    BlockMasks m{0, 0};
    for (unsigned k = 0; k < kBlock; ++k) {
      // Bit k stands for byte k, so a CR at p[3] and an LF at p[4] give cr = 0x8 and lf = 0x10.
      // The cast must precede the shift, as k reaches 63.
      m.cr |= static_cast<std::uint64_t>(p[k] == kCR) << k;
      m.lf |= static_cast<std::uint64_t>(p[k] == kLF) << k;
      if (kFindNUL)
        m.nul |= static_cast<std::uint64_t>(p[k] == 0) << k;
    }
    return m;
  }
  template <TextEncoding E, bool kFindNUL = false>
  static BlockMasks unitMasks(const unsigned char* p) {
    return unitMasksOneByOne<E, kFindNUL>(p);
  }
  static void copy64(unsigned char* dst, const unsigned char* src) {
    std::memcpy(dst, src, kBlock);
  }
  static void replace(unsigned char* dst, const unsigned char* src, unsigned char from,
                      unsigned char to) {
    for (unsigned k = 0; k < kBlock; ++k)
      dst[k] = src[k] == from ? to : src[k];
  }
  static void scan(ScanState* state, const unsigned char* in, std::size_t n) {
    scanBlocks<PortableOps>(state, in, n);
  }
  template <LineEndingKind T>
  static unsigned char* edit(unsigned char* o, const unsigned char* src, std::size_t len, Edits e,
                             StoreMode* mode) {
    return storeMended<T, PortableOps>(o, src, len, e, mode);
  }
};

}  // namespace

// Without this extern declaration the const would have internal linkage, and the kernel table
// could not link to it.
extern const Kernel kPortableKernel;
const Kernel kPortableKernel = {"portable",
                                alwaysSupported,
                                PortableOps::scan,
                                convertWith<PortableOps>,
                                countBlocks<PortableOps>,
                                UnitKernel<PortableOps>::scan,
                                UnitKernel<PortableOps>::convert,
                                UnitKernel<PortableOps>::count};
