// The AVX2 kernel: 32-byte vectors for VectorOps, and store steps without a branch on the
// line endings, driven by tables of shuffle controls (shuffle_tables.h), an entry for each
// 8-byte half chosen by the half's mask. Dropping closes up a 16-byte lane with two
// shuffles and stores it where the bytes kept before it end; growing turns a half into 8
// to 16 bytes with one shuffle and stores 16. What limits the kernel is the number of
// instructions a block takes and how soon each store's inputs are ready, so each store's
// place is counted from the block's start (not from the store before), and each table
// index is rotated out of the mask's register (BMI2's rotate, then a mask) rather than
// read back from a copy of the mask in memory, whose loads wait for its store.
#include <immintrin.h>

#include "engine/block_shuffle.h"
#include "engine/cpu_x86.h"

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
  static Vec equal16(Vec x, std::uint32_t u) {
    return _mm256_cmpeq_epi16(x, _mm256_set1_epi16(static_cast<short>(u)));
  }
  static Vec equal32(Vec x, std::uint32_t u) {
    return _mm256_cmpeq_epi32(x, _mm256_set1_epi32(static_cast<int>(u)));
  }
  /// The packs work within 128-bit lanes: a permutation puts a's units before b's.
  static std::uint64_t bits16(Vec a, Vec b) {
    return bits(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8));
  }
  static std::uint64_t bits32(Vec a, Vec b, Vec c, Vec d) {
    const Vec packed = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return bits(_mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  static Vec andNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
  static Vec both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec zero() { return _mm256_setzero_si256(); }
  static int any(Vec x) { return !_mm256_testz_si256(x, x); }
  /// Byte lanes less byte lanes, wrapping (unsigned), in GCC's vector arithmetic, which compiles to
  /// the one subtraction (clang-tidy would have the intrinsic spelt as std::experimental::simd).
  static Vec sub(Vec a, Vec b) {
    using Lanes = unsigned char __attribute__((vector_size(32)));
    return (Vec)((Lanes)a - (Lanes)b);
  }
  static std::uint64_t sumBytes(Vec x) {
    const __m256i quarters = _mm256_sad_epu8(x, zero());  // one sum in each 64 bits
    const __m128i low = _mm256_castsi256_si128(quarters);
    const __m128i high = _mm256_extracti128_si256(quarters, 1);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(low)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(low, low))) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(high)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(high, high)));
  }
};

/// x rotated right by n places, which GCC makes one `rorx`.
inline std::uint64_t rotr(std::uint64_t x, unsigned n) {
  return n == 0 ? x : x >> n | x << (64 - n);
}

/// The store steps' own operations (see block_shuffle.h): each half's mask rotated out of
/// the register (BMI2's rotate, then a mask) rather than read back from a copy in memory,
/// whose loads wait for its store; each place counted from the block's start with POPCNT,
/// of a mask's low bytes, which one move gives; a byte rewritten with one blend, where an
/// exclusive or with the masked difference takes two.
struct Avx2Lanes {
  struct Halves {
    std::uint64_t mask;
    EOLMORPH_ALWAYS_INLINE std::size_t operator[](unsigned i) const {
      return rotr(mask, 8 * i) & 0xFFu;
    }
    EOLMORPH_ALWAYS_INLINE std::size_t times16(unsigned i) const {
      return rotr(mask, (8 * i + 60) % 64) & 0xFF0u;
    }
  };
  EOLMORPH_ALWAYS_INLINE static Halves halvesOf(std::uint64_t mask) { return {mask}; }
  EOLMORPH_ALWAYS_INLINE static unsigned count(std::size_t m) { return bitCount(m); }
  EOLMORPH_ALWAYS_INLINE static auto dropPlaces(unsigned char* o, std::uint64_t drop,
                                                const Halves&) {
    const std::uint64_t keep = ~drop;
    return [o, keep](unsigned j) EOLMORPH_ALWAYS_INLINE {
      return j == 0   ? o
             : j == 1 ? o + bitCount(keep & 0xFFFFu)
             : j == 2 ? o + bitCount(keep & 0xFFFFFFFFu)
             : j == 3 ? o + bitCount(keep << 16)
                      : o + bitCount(keep);
    };
  }
  EOLMORPH_ALWAYS_INLINE static auto growPlaces(unsigned char* o, std::uint64_t grow,
                                                const Halves&) {
    // Within each 32 bytes, from the low bytes of their mask.
    const auto lo = static_cast<std::uint32_t>(grow), hi = static_cast<std::uint32_t>(grow >> 32);
    unsigned char* const high = o + 32 + bitCount(lo);
    return [o, high, lo, hi, grow](unsigned i) EOLMORPH_ALWAYS_INLINE {
      if (i == 8)
        return o + kBlock + bitCount(grow);
      const std::uint32_t g = i < 4 ? lo : hi;
      const std::size_t j = i % 4;
      const unsigned grown = j == 0   ? 0
                             : j == 1 ? bitCount(g & 0xFFu)
                             : j == 2 ? bitCount(g & 0xFFFFu)
                                      : bitCount(g & 0xFFFFFFu);
      return (i < 4 ? o : high) + 8 * j + grown;
    };
  }
  EOLMORPH_ALWAYS_INLINE static __m128i rewrite(__m128i x, unsigned char from, unsigned char to) {
    return _mm_blendv_epi8(x, _mm_set1_epi8(static_cast<char>(to)),
                           _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(from))));
  }
};

using Avx2Ops = ShuffleOps<Avx2, Avx2Lanes>;

}  // namespace

extern const Kernel kAvx2Kernel;
const Kernel kAvx2Kernel = {"avx2",
                            cpuHasAvx2,
                            Avx2Ops::scan,
                            convertWith<Avx2Ops>,
                            Avx2Ops::count,
                            UnitKernel<Avx2Ops>::scan,
                            UnitKernel<Avx2Ops>::convert,
                            UnitKernel<Avx2Ops>::count};
