// The AVX2 kernel: 32-byte vectors for VectorOps, and a store step without a branch on
// the line endings: each 8-byte half of a block is shuffled into place by a table entry
// chosen by its mask (shuffle_tables.h) and stored as 16 bytes, the next half's store
// starting where the bytes it kept end.
#include <immintrin.h>

#include "engine/cpu_x86.h"
#include "engine/shuffle_tables.h"
#include "engine/vector_ops.h"

namespace {

struct Avx2 {
  using Vec = __m256i;
  static Vec load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
  }
  static void store(unsigned char* p, Vec x) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), x); }
  static Vec splat(unsigned char b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static Vec equal(Vec x, unsigned char b) { return _mm256_cmpeq_epi8(x, splat(b)); }
  static std::uint64_t bits(Vec x) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(x)); }
  static Vec select(Vec mask, Vec a, Vec b) { return _mm256_blendv_epi8(b, a, mask); }
  static Vec andNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
  static Vec both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec zero() { return _mm256_setzero_si256(); }
  static int any(Vec x) { return !_mm256_testz_si256(x, x); }
};

/// The shuffle controls for two 8-byte halves, one to a 128-bit lane.
inline __m256i controls(const ShuffleTable& t, unsigned low, unsigned high) {
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(t.entry[low]));
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(t.entry[high]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

inline void store16(unsigned char* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

struct Avx2Ops : VectorOps<Avx2> {
  template <LineEndingKind T>
  static unsigned char* edit(unsigned char* o, const unsigned char* src, std::size_t len, Edits e,
                             StoreMode*) {
    constexpr bool kGrow = T == LineEndingKind::DOS;
    const ShuffleTable& table = kGrow ? kGrowTable : kDropTable;
    const std::uint64_t mask = kGrow ? e.grow : e.drop;
    const __m256i crlf = _mm256_set1_epi16(kLF << 8 | kCR);
    unsigned char* p = o;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 2
#endif
    for (unsigned k = 0; k < kBlock; k += 32) {
      __m256i x = Avx2::load(src + k);
      if (T == LineEndingKind::UNIX)
        x = _mm256_blendv_epi8(x, Avx2::splat(kLF), Avx2::equal(x, kCR));
      if (T == LineEndingKind::MAC)
        x = _mm256_blendv_epi8(x, Avx2::splat(kCR), Avx2::equal(x, kLF));
      // Halves 0 and 2 of these 32 bytes in a, 1 and 3 in b, each beside CR LF.
      const __m256i a = _mm256_unpacklo_epi64(x, crlf);
      const __m256i b = _mm256_unpackhi_epi64(x, crlf);
      const unsigned m = static_cast<unsigned>(mask >> k);
      const unsigned m0 = m & 0xFF, m1 = m >> 8 & 0xFF, m2 = m >> 16 & 0xFF, m3 = m >> 24;
      const __m256i ra = _mm256_shuffle_epi8(a, controls(table, m0, m2));
      const __m256i rb = _mm256_shuffle_epi8(b, controls(table, m1, m3));
      auto size = [](unsigned half) { return kGrow ? 8 + bitCount(half) : 8 - bitCount(half); };
      store16(p, _mm256_castsi256_si128(ra));
      p += size(m0);
      store16(p, _mm256_castsi256_si128(rb));
      p += size(m1);
      store16(p, _mm256_extracti128_si256(ra, 1));
      p += size(m2);
      store16(p, _mm256_extracti128_si256(rb, 1));
      p += size(m3);
    }
    return kGrow ? o + len + bitCount(mask) : o + len - bitCount(mask);
  }
};

}  // namespace

extern const Kernel kAvx2Kernel;
const Kernel kAvx2Kernel = {"avx2", cpuHasAvx2, Avx2Ops::scan, convertWith<Avx2Ops>};
