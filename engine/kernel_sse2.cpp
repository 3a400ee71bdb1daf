#include <emmintrin.h>

#include "engine/kernel_blocks.h"

namespace {

struct Sse2Ops {
  using Vec = __m128i;
  static __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static Vec zero() { return _mm_setzero_si128(); }
  static Vec equal(Vec x, unsigned char b) {
    return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(b)));
  }
  static Vec andNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
  static Vec both(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec either(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static int any(Vec x) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) != 0xFFFF;
  }
  static void scan(ScanState* state, const unsigned char* in, std::size_t n);
  static std::uint64_t bits(__m128i eq, std::size_t k) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq))) << (16 * k);
  }
  static BlockMasks masks(const unsigned char* p) {
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
    const __m128i lf = _mm_set1_epi8(static_cast<char>(kLF));
    BlockMasks m{0, 0};
    for (std::size_t k = 0; k < 4; ++k) {
      const __m128i x = load(p + 16 * k);
      m.cr |= bits(_mm_cmpeq_epi8(x, cr), k);
      m.lf |= bits(_mm_cmpeq_epi8(x, lf), k);
    }
    return m;
  }
  static void copy64(unsigned char* dst, const unsigned char* src) {
    for (std::size_t k = 0; k < 4; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), load(src + 16 * k));
  }
  static void replace(unsigned char* dst, const unsigned char* src, unsigned char from,
                      unsigned char to) {
    const __m128i f = _mm_set1_epi8(static_cast<char>(from));
    const __m128i t = _mm_set1_epi8(static_cast<char>(to));
    for (std::size_t k = 0; k < 4; ++k) {
      const __m128i x = load(src + 16 * k);
      const __m128i eq = _mm_cmpeq_epi8(x, f);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k),
                       _mm_or_si128(_mm_and_si128(eq, t), _mm_andnot_si128(eq, x)));
    }
  }
};

void Sse2Ops::scan(ScanState* state, const unsigned char* in, std::size_t n) {
  scanVectors<Sse2Ops>(state, in, n);
}

}  // namespace

const Kernel kSse2Kernel = {"sse2", Sse2Ops::scan, convertWith<Sse2Ops>};
