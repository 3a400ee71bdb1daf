#include <immintrin.h>

#include "engine/kernel_blocks.h"

namespace {

BlockMasks loadAvx2(const unsigned char* p) {
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCR));
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(kLF));
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  auto bits = [](__m256i x, __m256i y) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(x))) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(y))) << 32;
  };
  return {bits(_mm256_cmpeq_epi8(lo, cr), _mm256_cmpeq_epi8(hi, cr)),
          bits(_mm256_cmpeq_epi8(lo, lf), _mm256_cmpeq_epi8(hi, lf))};
}

void scanAvx2(ScanState* state, const unsigned char* in, std::size_t n) {
  scanBlocks(state, in, n, loadAvx2);
}

std::size_t convertAvx2(ScanState* state, LineEndingKind target, const unsigned char* in,
                        std::size_t n, unsigned char* out) {
  return convertWith(state, target, in, n, out, loadAvx2);
}

}  // namespace

const Kernel kAvx2Kernel = {"avx2", scanAvx2, convertAvx2};
