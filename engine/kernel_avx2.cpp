#include <immintrin.h>

#include "engine/kernel_blocks.h"

namespace {

struct Avx2Ops {
  using Vec = __m256i;
  static __m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Vec zero() { return _mm256_setzero_si256(); }
  static Vec equal(Vec x, unsigned char b) {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(b)));
  }
  static Vec andNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
  static Vec both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static int any(Vec x) { return !_mm256_testz_si256(x, x); }
  static void scan(ScanState* state, const unsigned char* in, std::size_t n);
  static std::uint64_t bits(__m256i lo, __m256i hi) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
  }
  static BlockMasks masks(const unsigned char* p) {
    const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCR));
    const __m256i lf = _mm256_set1_epi8(static_cast<char>(kLF));
    const __m256i lo = load(p);
    const __m256i hi = load(p + 32);
    return {bits(_mm256_cmpeq_epi8(lo, cr), _mm256_cmpeq_epi8(hi, cr)),
            bits(_mm256_cmpeq_epi8(lo, lf), _mm256_cmpeq_epi8(hi, lf))};
  }
  static void copy64(unsigned char* dst, const unsigned char* src) {
    const __m256i lo = load(src);
    const __m256i hi = load(src + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), hi);
  }
  static void replace(unsigned char* dst, const unsigned char* src, unsigned char from,
                      unsigned char to) {
    const __m256i f = _mm256_set1_epi8(static_cast<char>(from));
    const __m256i t = _mm256_set1_epi8(static_cast<char>(to));
    for (std::size_t k = 0; k < 2; ++k) {
      const __m256i x = load(src + 32 * k);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * k),
                          _mm256_blendv_epi8(x, t, _mm256_cmpeq_epi8(x, f)));
    }
  }
};

void Avx2Ops::scan(ScanState* state, const unsigned char* in, std::size_t n) {
  scanVectors<Avx2Ops>(state, in, n);
}

}  // namespace

const Kernel kAvx2Kernel = {"avx2", Avx2Ops::scan, convertWith<Avx2Ops>};
