// The SSE2 wrapper: 16-byte vectors for VectorOps, shared by the kernels built on them (the
// SSE2 and SSSE3 kernels, each compiled for its own instruction set).
#ifndef EOLMORPH_ENGINE_VECTORS_SSE2_H_
#define EOLMORPH_ENGINE_VECTORS_SSE2_H_

#include <emmintrin.h>

#include <cstdint>

namespace {

struct Sse2 {
  using Vec = __m128i;
  static Vec load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const Vec*>(p));
  }
  static void store(unsigned char* p, Vec x) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), x); }
  static Vec splat(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }
  static Vec equal(Vec x, unsigned char b) { return _mm_cmpeq_epi8(x, splat(b)); }
  static std::uint64_t bits(Vec x) { return static_cast<unsigned>(_mm_movemask_epi8(x)); }
  static Vec equal16(Vec x, std::uint32_t u) {
    return _mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(u)));
  }
  static Vec equal32(Vec x, std::uint32_t u) {
    return _mm_cmpeq_epi32(x, _mm_set1_epi32(static_cast<int>(u)));
  }
  /// All-ones and zero lanes narrowed with signed saturation keep their values.
  static std::uint64_t bits16(Vec a, Vec b) { return bits(_mm_packs_epi16(a, b)); }
  static std::uint64_t bits32(Vec a, Vec b, Vec c, Vec d) {
    return bits(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  static Vec select(Vec mask, Vec a, Vec b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }
  static Vec andNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
  static Vec both(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec either(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec zero() { return _mm_setzero_si128(); }
  static int any(Vec x) { return _mm_movemask_epi8(_mm_cmpeq_epi8(x, zero())) != 0xFFFF; }
  /// Byte lanes less byte lanes, wrapping (unsigned), in GCC's vector arithmetic, which compiles to
  /// the one subtraction (clang-tidy would have the intrinsic spelt as std::experimental::simd).
  static Vec sub(Vec a, Vec b) {
    using Lanes = unsigned char __attribute__((vector_size(16)));
    return (Vec)((Lanes)a - (Lanes)b);
  }
  static std::uint64_t sumBytes(Vec x) {
    const Vec sums = _mm_sad_epu8(x, zero());  // one sum in each 64-bit half
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
};

}  // namespace

#endif  // EOLMORPH_ENGINE_VECTORS_SSE2_H_
