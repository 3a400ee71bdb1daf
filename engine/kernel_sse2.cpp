#include <emmintrin.h>

#include "engine/kernel_blocks.h"

namespace {

BlockMasks loadSse2(const unsigned char* p) {
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLF));
  BlockMasks m{0, 0};
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    m.cr |= static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(x, cr))))
            << (16 * k);
    m.lf |= static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(x, lf))))
            << (16 * k);
  }
  return m;
}

void scanSse2(ScanState* state, const unsigned char* in, std::size_t n) {
  scanBlocks(state, in, n, loadSse2);
}

std::size_t convertSse2(ScanState* state, LineEndingKind target, const unsigned char* in,
                        std::size_t n, unsigned char* out) {
  return convertWith(state, target, in, n, out, loadSse2);
}

}  // namespace

const Kernel kSse2Kernel = {"sse2", scanSse2, convertSse2};
