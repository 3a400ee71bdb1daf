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

/// The 8 bytes at each of a, b, c, d, one after the other. Broadcasts from memory are
/// loads alone and blends run on any vector unit: two loads a lane and an insert take two
/// instructions fewer but put two more on the shuffle unit, which bounds the kernel, and
/// gained nothing on AMD Zen 3.
inline __m256i quads(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                     const unsigned char* d) {
  auto at = [](const unsigned char* p) {
    return _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  };
  const __m256i ab = _mm256_blend_epi32(at(a), at(b), 0x0C);
  return _mm256_blend_epi32(ab, _mm256_blend_epi32(at(c), at(d), 0xC0), 0xF0);
}

/// The 16 bytes at a, then the 16 at b.
inline __m256i pair(const unsigned char* a, const unsigned char* b) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b),
                             reinterpret_cast<const __m128i*>(a));
}

/// x rotated right by n places, which GCC makes one `rorx`.
inline std::uint64_t rotr(std::uint64_t x, unsigned n) {
  return n == 0 ? x : x >> n | x << (64 - n);
}

inline void store16(unsigned char* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

struct Avx2Ops : VectorOps<Avx2> {
  /// From a range's first change on, its blocks go through storeRun whatever the target.
  static constexpr bool kRunEveryTarget = true;
  /// Dropping, a 16-byte lane at a time (see DropTables): two shuffles and one store a
  /// lane, each lane stored where the bytes kept before it end.
  template <LineEndingKind T>
  EOLMORPH_ALWAYS_INLINE static unsigned char* dropBytes(unsigned char* o, const unsigned char* src,
                                                         std::size_t len, std::uint64_t drop) {
    // Every CR becomes LF for UNIX (every LF CR for MAC): those dropped go anyway. One
    // blend, where an exclusive or with the masked difference takes two.
    const unsigned char from = T == LineEndingKind::UNIX ? kCR : kLF;
    const __m256i to = Avx2::splat(T == LineEndingKind::UNIX ? kLF : kCR);
    const std::uint64_t keep = ~drop;
    unsigned char* const lane[4] = {o, o + bitCount(keep & 0xFFFFu),
                                    o + bitCount(keep & 0xFFFFFFFFu), o + bitCount(keep << 16)};
    // Half i's mask, rotated out of the register: read back from a copy in memory, each
    // load waits for the copy's store, which cost AMD Zen 3 a tenth of the time or more.
    auto half = [drop](unsigned i)
                    EOLMORPH_ALWAYS_INLINE -> std::size_t { return rotr(drop, 8 * i) & 0xFFu; };
    for (unsigned k = 0; k < kBlock; k += 32) {
      __m256i x = Avx2::load(src + k);
      x = _mm256_blendv_epi8(x, to, Avx2::equal(x, from));
      const std::size_t m0 = half(k / 8), m1 = half(k / 8 + 1), m2 = half(k / 8 + 2),
                        m3 = half(k / 8 + 3);
      const __m256i gathered =
          _mm256_shuffle_epi8(x, quads(kDropTables.right[m0], kDropTables.left[m1],
                                       kDropTables.right[m2], kDropTables.left[m3]));
      const __m256i packed = _mm256_shuffle_epi8(
          gathered, pair(kShiftDown.control + bitCount(m0), kShiftDown.control + bitCount(m2)));
      store16(lane[k / 16], _mm256_castsi256_si128(packed));
      store16(lane[k / 16 + 1], _mm256_extracti128_si256(packed, 1));
    }
    return o + len - bitCount(drop);
  }

  /// Growing, an 8-byte half at a time: one shuffle makes a half's 8 to 16 bytes, stored
  /// as 16 where the half before ends.
  EOLMORPH_ALWAYS_INLINE static unsigned char* growBytes(unsigned char* o, const unsigned char* src,
                                                         std::size_t len, std::uint64_t grow) {
    const __m256i crlf = _mm256_set1_epi16(kLF << 8 | kCR);
    // Where half i starts: after 8 bytes a half before it, and one more for each byte that
    // grows there; each found on its own, not from the half before, and within its 32
    // bytes from the low bytes of their mask, which one move gives.
    const auto lo = static_cast<std::uint32_t>(grow), hi = static_cast<std::uint32_t>(grow >> 32);
    unsigned char* const part[2] = {o, o + 32 + bitCount(lo)};
    auto half = [&part, lo, hi](unsigned i) EOLMORPH_ALWAYS_INLINE {
      const std::uint32_t g = i < 4 ? lo : hi;
      const std::size_t j = i % 4;
      const unsigned grown = j == 0   ? 0
                             : j == 1 ? bitCount(g & 0xFFu)
                             : j == 2 ? bitCount(g & 0xFFFFu)
                                      : bitCount(g & 0xFFFFFFu);
      return part[i / 4] + 8 * j + grown;
    };
    // Half i's entry, its mask times 16, rotated out of the register (from a copy in
    // memory, widened for all eight at once, the loads waited for the copy's store: 2.1
    // against 2.5 bytes a cycle on AMD Zen 3).
    const unsigned char* const table = kGrowTable.entry[0];
    auto entry = [table, grow](unsigned i) EOLMORPH_ALWAYS_INLINE {
      return table + (rotr(grow, (8 * i + 60) % 64) & 0xFF0u);
    };
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 2
#endif
    for (unsigned k = 0; k < kBlock; k += 32) {
      const __m256i x = Avx2::load(src + k);
      // Halves 0 and 2 of these 32 bytes in a, 1 and 3 in b, each beside CR LF.
      const __m256i a = _mm256_unpacklo_epi64(x, crlf);
      const __m256i b = _mm256_unpackhi_epi64(x, crlf);
      const unsigned h = k / 8;
      const __m256i ra = _mm256_shuffle_epi8(a, pair(entry(h), entry(h + 2)));
      const __m256i rb = _mm256_shuffle_epi8(b, pair(entry(h + 1), entry(h + 3)));
      store16(half(h), _mm256_castsi256_si128(ra));
      store16(half(h + 1), _mm256_castsi256_si128(rb));
      store16(half(h + 2), _mm256_extracti128_si256(ra, 1));
      store16(half(h + 3), _mm256_extracti128_si256(rb, 1));
    }
    return o + len + bitCount(grow);
  }

  template <LineEndingKind T>
  EOLMORPH_ALWAYS_INLINE static unsigned char* edit(unsigned char* o, const unsigned char* src,
                                                    std::size_t len, Edits e, StoreMode*) {
    if (T == LineEndingKind::DOS)
      return growBytes(o, src, len, e.grow);
    return dropBytes<T>(o, src, len, e.drop);
  }
};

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
