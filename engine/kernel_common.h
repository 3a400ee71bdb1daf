// What every block kernel shares: the bytes it looks for, the 64-byte block it works on and
// the bit arithmetic on a block's masks. Everything in the kernel headers has internal
// linkage, so that no copy compiled for one instruction set can be picked by the linker
// for another.
#ifndef EOLMORPH_ENGINE_KERNEL_COMMON_H_
#define EOLMORPH_ENGINE_KERNEL_COMMON_H_

#include <cstddef>
#include <cstdint>

#include "engine/kernels.h"

// The per-block step is called from two loops; it has to be inlined into both to run at
// speed, whatever the compiler's budget says.
#if defined(__GNUC__)
#define EOLMORPH_ALWAYS_INLINE __attribute__((always_inline))
#else
#define EOLMORPH_ALWAYS_INLINE
#endif

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr std::size_t kBlock = 64;

/// Bit i is set when byte i of a 64-byte block is a CR, or an LF; or a NUL, in the masks
/// of a pass that looks for NULs (otherwise nul is 0).
struct BlockMasks {
  std::uint64_t cr;
  std::uint64_t lf;
  std::uint64_t nul = 0;
};

/// The index of the lowest set bit of x, which is not 0.
inline unsigned lowestBit(std::uint64_t x) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(x));
#else
  unsigned k = 0;
  for (; !(x & 1); x >>= 1)
    ++k;
  return k;
#endif
}

inline unsigned bitCount(std::uint64_t x) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_popcountll(x));
#else
  unsigned k = 0;
  for (; x; x &= x - 1)
    ++k;
  return k;
#endif
}

/// The index of the lowest set bit of x, or kBlock when there is none; without a branch,
/// since whether a block has one more line ending is anybody's guess.
inline std::size_t lowestOrEnd(std::uint64_t x) {
  return lowestBit(x | std::uint64_t{1} << 63) + (x == 0);
}

}  // namespace

#endif  // EOLMORPH_ENGINE_KERNEL_COMMON_H_
