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
#define EOLMORPH_NOINLINE __attribute__((noinline))
#else
#define EOLMORPH_ALWAYS_INLINE
#define EOLMORPH_NOINLINE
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

/// (lo >> 1) | (hi << 63), the bits of lo one place down with hi's lowest bit shifted in on
/// top: the bits of the block after lo's at the places of lo's, a bit on. On x86-64 one
/// double shift: GCC 12 makes three or four instructions of it.
inline std::uint64_t shiftedIn(std::uint64_t hi, std::uint64_t lo) {
#if defined(__GNUC__) && defined(__x86_64__)
  __asm__("shrdq $1, %1, %0" : "+r"(lo) : "r"(hi));
  return lo;
#else
  return (lo >> 1) | (hi << 63);
#endif
}

/// (hi << 1) | (lo >> 63), the bits of hi one place up with lo's highest bit shifted in
/// below: the bits of the block before hi's at the places of hi's, a bit back.
inline std::uint64_t shiftedOut(std::uint64_t hi, std::uint64_t lo) {
#if defined(__GNUC__) && defined(__x86_64__)
  __asm__("shldq $1, %1, %0" : "+r"(hi) : "r"(lo));
  return hi;
#else
  return (hi << 1) | (lo >> 63);
#endif
}

/// The index of the lowest set bit of x, or kBlock when there is none; without a branch,
/// since whether a block has one more line ending is anybody's guess.
inline std::size_t lowestOrEnd(std::uint64_t x) {
  return lowestBit(x | std::uint64_t{1} << 63) + (x == 0);
}

}  // namespace

#endif  // EOLMORPH_ENGINE_KERNEL_COMMON_H_
