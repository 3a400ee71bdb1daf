// The AVX2 wrapper: 32-byte vectors for VectorOps.
#include <immintrin.h>

#include "engine/cpu_x86.h"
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

using Avx2Ops = VectorOps<Avx2>;

}  // namespace

extern const Kernel kAvx2Kernel;
const Kernel kAvx2Kernel = {"avx2", cpuHasAvx2, Avx2Ops::scan, convertWith<Avx2Ops>};
