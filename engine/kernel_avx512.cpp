// The AVX-512 kernel (BW and VBMI2): a block's bytes are moved in a register by a compress
// (vpcompressb: the bytes that stay, closed up) or an expand (vpexpandb: bytes spread apart
// for the CR to add) and stored as whole 64-byte vectors, so that a block costs the same
// however many line endings it holds.
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics pass an "undefined" vector that it then warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/block_convert.h"
#include "engine/block_count.h"
#include "engine/block_scan.h"
#include "engine/block_units.h"
#include "engine/cpu_x86.h"

namespace {

inline __m512i load64(const unsigned char* p) { return _mm512_loadu_si512(p); }

inline void store64(unsigned char* p, __m512i x) { _mm512_storeu_si512(p, x); }

/// Bit i set where byte i of x is b. The bits are moved to a general register at once (and
/// the kernel is built with BMI1, whose and-not takes one instruction there): left to
/// itself, GCC 12 does the kernel's mask arithmetic in mask registers, with a move in and
/// out for nearly every step.
inline std::uint64_t equalBits(__m512i x, unsigned char b) {
  std::uint64_t bits =
      _cvtmask64_u64(_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(b))));
  __asm__("" : "+r"(bits));
  return bits;
}

/// The 32 bytes of x's low half, each grown into CR LF where its bit in grow is set (the
/// bytes that grow already made LF). Each input byte takes one output place, or two (CR,
/// then the byte): the places of the input bytes are a pext of 2 bits a byte, the CR's
/// place of a byte that grows selected only where it does.
inline __m512i growHalf(__m512i x, std::uint32_t grow) {
  constexpr std::uint64_t kOdd = 0xAAAAAAAAAAAAAAAAu, kEven = 0x5555555555555555u;
  const std::uint64_t places = _pext_u64(kOdd, kOdd | _pdep_u64(grow, kEven));
  return _mm512_mask_expand_epi8(_mm512_set1_epi8(kCR), _cvtu64_mask64(places), x);
}

struct Avx512Ops {
  template <bool kFindNUL = false>
  static BlockMasks masks(const unsigned char* p) {
    const __m512i x = load64(p);
    return BlockMasks{equalBits(x, kCR), equalBits(x, kLF), kFindNUL ? equalBits(x, 0) : 0};
  }

  /// The masks of the 64 units of E at p: one comparison of 16-bit lanes gives the bits of
  /// 32 units, of 32-bit lanes those of 16.
  template <TextEncoding E, bool kFindNUL = false>
  static BlockMasks unitMasks(const unsigned char* p) {
    constexpr std::size_t kW = unitWidth(E), kPer = 64 / kW;
    BlockMasks m{0, 0};
    auto bits = [](__m512i x, std::uint32_t u) -> std::uint64_t {
      if (kW == 2)
        return _cvtmask32_u32(_mm512_cmpeq_epi16_mask(x, _mm512_set1_epi16(static_cast<short>(u))));
      return _cvtmask16_u32(_mm512_cmpeq_epi32_mask(x, _mm512_set1_epi32(static_cast<int>(u))));
    };
    for (std::size_t k = 0; k < kBlock; k += kPer) {
      const __m512i x = load64(p + k * kW);
      m.cr |= bits(x, unitPattern(E, kCR)) << k;
      m.lf |= bits(x, unitPattern(E, kLF)) << k;
      if (kFindNUL)
        m.nul |= bits(x, 0) << k;
    }
    return m;
  }

  /// Block by block: with the masks in general registers, the CR carried from one block to
  /// the next costs less than a second, unaligned, load of each block one place back.
  static void scan(ScanState* state, const unsigned char* in, std::size_t n) {
    scanBlocks<Avx512Ops>(state, in, n);
  }

  // Whole vectors, for the counting scan (countVectors), whose byte counters take fewer
  // instructions a block than popcounts of the masks.
  using Vec = __m512i;
  static Vec load(const unsigned char* p) { return load64(p); }
  static Vec zero() { return _mm512_setzero_si512(); }
  static Vec equal(Vec x, unsigned char b) {
    return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(b))));
  }
  static Vec andNot(Vec a, Vec b) { return _mm512_andnot_si512(a, b); }
  static Vec both(Vec a, Vec b) { return _mm512_and_si512(a, b); }
  static Vec either(Vec a, Vec b) { return _mm512_or_si512(a, b); }
  static int any(Vec x) { return _mm512_test_epi8_mask(x, x) != 0; }
  /// Byte lanes less byte lanes, wrapping (unsigned), in GCC's vector arithmetic, which compiles to
  /// the one subtraction (clang-tidy would have the intrinsic spelt as std::experimental::simd).
  static Vec sub(Vec a, Vec b) {
    using Lanes = unsigned char __attribute__((vector_size(64)));
    return (Vec)((Lanes)a - (Lanes)b);
  }
  static std::uint64_t sumBytes(Vec x) {
    return static_cast<std::uint64_t>(_mm512_reduce_add_epi64(_mm512_sad_epu8(x, zero())));
  }

  template <LineEndingKind T>
  static unsigned char* edit(unsigned char* o, const unsigned char* src, std::size_t len, Edits e,
                             StoreMode*) {
    if (T == LineEndingKind::DOS) {
      const auto low = static_cast<std::uint32_t>(e.grow);
      const auto high = static_cast<std::uint32_t>(e.grow >> 32);
      const __m512i asLF =
          _mm512_mask_mov_epi8(load64(src), _cvtu64_mask64(e.grow), _mm512_set1_epi8(kLF));
      store64(o, growHalf(asLF, low));
      store64(o + 32 + bitCount(low), growHalf(_mm512_shuffle_i64x2(asLF, asLF, 0xEE), high));
      return o + len + bitCount(e.grow);
    }
    const __m512i x = load64(src);
    const char to = T == LineEndingKind::UNIX ? kLF : kCR;
    const __m512i rewritten =
        _mm512_mask_mov_epi8(x, _cvtu64_mask64(e.change | e.drop), _mm512_set1_epi8(to));
    store64(o, _mm512_maskz_compress_epi8(_cvtu64_mask64(~e.drop), rewritten));
    return o + len - bitCount(e.drop);
  }
};

}  // namespace

extern const Kernel kAvx512Kernel;
const Kernel kAvx512Kernel = {"avx512vbmi2",
                              cpuHasAvx512Vbmi2,
                              Avx512Ops::scan,
                              convertWith<Avx512Ops>,
                              countVectors<Avx512Ops>,
                              UnitKernel<Avx512Ops>::scan,
                              UnitKernel<Avx512Ops>::convert,
                              UnitKernel<Avx512Ops>::count};
