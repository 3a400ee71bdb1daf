// The block operations of a vector instruction set, made from a few primitives. An
// instruction set's wrapper (a struct V in its kernel's source file) gives: Vec; load and
// store (unaligned); splat; equal (bytes equal to a byte value, as all-ones lanes); bits
// (one bit per byte lane); select (where mask, a, else b); andNot (~a & b); both; either;
// zero; any (a lane is not zero); sub (bytes of a less those of b, wrapping); sumBytes (the
// sum of a vector's bytes); and for text of code units equal16 and equal32 (16- or 32-bit
// lanes equal to a value, as all-ones lanes), bits16 (one bit per 16-bit lane of a, then
// of b) and bits32 (one bit per 32-bit lane of a, b, c, then d).
#ifndef EOLMORPH_ENGINE_VECTOR_OPS_H_
#define EOLMORPH_ENGINE_VECTOR_OPS_H_

#include "engine/block_convert.h"
#include "engine/block_count.h"
#include "engine/block_mend.h"
#include "engine/block_scan.h"
#include "engine/block_units.h"

namespace {

template <class V>
struct VectorOps : V {
  using Vec = typename V::Vec;
  static constexpr std::size_t kWidth = sizeof(Vec);

  template <bool kFindNUL = false>
  EOLMORPH_ALWAYS_INLINE static BlockMasks masks(const unsigned char* p) {
    BlockMasks m{0, 0};
    for (std::size_t k = 0; k < kBlock; k += kWidth) {
      const Vec x = V::load(p + k);
      m.cr |= V::bits(V::equal(x, kCR)) << k;
      m.lf |= V::bits(V::equal(x, kLF)) << k;
      if (kFindNUL)
        m.nul |= V::bits(V::equal(x, 0)) << k;
    }
    return m;
  }
  /// The masks of the 64 units of E at p, a vector's worth of units at a time.
  template <TextEncoding E, bool kFindNUL = false>
  EOLMORPH_ALWAYS_INLINE static BlockMasks unitMasks(const unsigned char* p) {
    constexpr std::uint32_t kCRUnit = unitPattern(E, kCR), kLFUnit = unitPattern(E, kLF);
    BlockMasks m{0, 0};
    for (std::size_t k = 0; k < kBlock; k += kWidth) {  // kWidth units in 2 or 4 vectors
      if constexpr (unitWidth(E) == 2) {
        const Vec a = V::load(p + 2 * k), b = V::load(p + 2 * k + kWidth);
        m.cr |= V::bits16(V::equal16(a, kCRUnit), V::equal16(b, kCRUnit)) << k;
        m.lf |= V::bits16(V::equal16(a, kLFUnit), V::equal16(b, kLFUnit)) << k;
        if (kFindNUL)
          m.nul |= V::bits16(V::equal16(a, 0), V::equal16(b, 0)) << k;
      } else {
        const unsigned char* q = p + 4 * k;
        const Vec a = V::load(q), b = V::load(q + kWidth), c = V::load(q + 2 * kWidth),
                  d = V::load(q + 3 * kWidth);
        auto bits = [&](std::uint32_t u) {
          return V::bits32(V::equal32(a, u), V::equal32(b, u), V::equal32(c, u), V::equal32(d, u));
        };
        m.cr |= bits(kCRUnit) << k;
        m.lf |= bits(kLFUnit) << k;
        if (kFindNUL)
          m.nul |= bits(0) << k;
      }
    }
    return m;
  }
  static void copy64(unsigned char* dst, const unsigned char* src) {
    for (std::size_t k = 0; k < kBlock; k += kWidth)
      V::store(dst + k, V::load(src + k));
  }
  static void replace(unsigned char* dst, const unsigned char* src, unsigned char from,
                      unsigned char to) {
    const Vec with = V::splat(to);
    for (std::size_t k = 0; k < kBlock; k += kWidth) {
      const Vec x = V::load(src + k);
      V::store(dst + k, V::select(V::equal(x, from), with, x));
    }
  }
  static void scan(ScanState* state, const unsigned char* in, std::size_t n) {
    scanVectors<VectorOps>(state, in, n);
  }
  static void count(ScanState* state, LineCounts* counts, const unsigned char* in, std::size_t n) {
    countVectors<VectorOps>(state, counts, in, n);
  }
  template <LineEndingKind T>
  static unsigned char* edit(unsigned char* o, const unsigned char* src, std::size_t len, Edits e,
                             StoreMode* mode) {
    return storeMended<T, VectorOps>(o, src, len, e, mode);
  }
};

}  // namespace

#endif  // EOLMORPH_ENGINE_VECTOR_OPS_H_
