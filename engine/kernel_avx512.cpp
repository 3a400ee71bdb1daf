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

/// (lo >> 1) | (hi << 63) and (hi << 1) | (lo >> 63), each one double shift: GCC 12 makes
/// three or four instructions of them, and the grow loop is short of both registers and
/// instruction slots.
inline std::uint64_t shiftedIn(std::uint64_t hi, std::uint64_t lo) {
  __asm__("shrdq $1, %1, %0" : "+r"(lo) : "r"(hi));
  return lo;
}

inline std::uint64_t shiftedOut(std::uint64_t hi, std::uint64_t lo) {
  __asm__("shldq $1, %1, %0" : "+r"(hi) : "r"(lo));
  return hi;
}

struct Avx512Ops {
  template <bool kFindNUL = false>
  static BlockMasks masks(const unsigned char* p) {
    const __m512i x = load64(p);
    return BlockMasks{equalBits(x, kCR), equalBits(x, kLF), kFindNUL ? equalBits(x, 0) : 0};
  }

  /// Block by block: with the masks in general registers, the CR carried from one block to
  /// the next costs less than a second, unaligned, load of each block one place back.
  static void scan(ScanState* state, const unsigned char* in, std::size_t n) {
    scanBlocks<Avx512Ops>(state, in, n);
  }

  /// To DOS, the whole blocks from *at to last once the first change has been stored: every
  /// block is stored, so the loop keeps to the work of a block and nothing else, with its
  /// state in registers. Each block's masks are made one block ahead, so that the LF after
  /// a block comes from the next block's mask rather than a load and compare of its own.
  /// What seen folds together is folded from the lone CRs and LFs the edits need anyway; a
  /// lone CR that ends the run is noted here and again by the next block's note, which
  /// changes nothing in masks that are only ever or-ed.
  /// Not inlined: in the range's loop, GCC 12 keeps part of this loop's state on the stack.
  template <bool kFindNUL>
  __attribute__((noinline)) static unsigned char* growRun(Sightings* seen, const unsigned char* in,
                                                          std::size_t* at, std::size_t last,
                                                          unsigned char* o) {
    const unsigned char* p = in + *at;
    const unsigned char* const end = in + last;
    std::uint64_t lastCR = seen->carry << 63;  // the CR mask of the block before
    std::uint64_t loneCRs = seen->carry & (*p != kLF), loneLFs = 0, pairs = 0, nuls = 0;
    BlockMasks m = masks<kFindNUL>(p);
    // Two blocks a turn: one block's masks are the next one's "next", and with two copies
    // GCC gives each its own registers instead of moving them over (5.0 -> 5.7).
#pragma GCC unroll 2
    for (; p <= end; p += kBlock) {
      const BlockMasks next = masks<kFindNUL>(p + kBlock);
      const std::uint64_t nextLF = shiftedIn(next.lf, m.lf);
      const std::uint64_t prevCR = shiftedOut(m.cr, lastCR);
      const std::uint64_t loneCR = m.cr & ~nextLF;
      const std::uint64_t loneLF = m.lf & ~prevCR;
      loneCRs |= loneCR;
      loneLFs |= loneLF;
      pairs |= m.lf & prevCR;
      nuls |= m.nul;
      Edits e;
      e.grow = loneCR | loneLF;
      o = edit<LineEndingKind::DOS>(o, p, kBlock, e, nullptr);
      lastCR = m.cr;
      m = next;
    }
    seen->carry = lastCR >> 63;
    seen->loneCR |= loneCRs;
    seen->loneLF |= loneLFs;
    seen->pairs |= pairs;
    seen->nul |= nuls;
    *at = static_cast<std::size_t>(p - in);
    return o;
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
  static Vec sub(Vec a, Vec b) { return _mm512_sub_epi8(a, b); }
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
const Kernel kAvx512Kernel = {"avx512vbmi2", cpuHasAvx512Vbmi2, Avx512Ops::scan,
                              convertWith<Avx512Ops>, countVectors<Avx512Ops>};
