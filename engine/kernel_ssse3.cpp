// The SSSE3 kernel: the SSE2 kernel's 16-byte vectors, and store steps without a branch on
// the line endings, driven by the AVX2 kernel's tables of shuffle controls
// (shuffle_tables.h), an entry for each 8-byte half chosen by the half's mask: dropping
// closes up a 16-byte lane with two shuffles, growing turns a half into 8 to 16 bytes with
// one. SSSE3 is in every x86-64 CPU since 2006, some of which have no population count
// instruction: the kernel counts a half's bits with a table.
#include <tmmintrin.h>

#include <cstring>

#include "engine/cpu_x86.h"
#include "engine/shuffle_tables.h"
#include "engine/vector_ops.h"
#include "engine/vectors_sse2.h"

namespace {

inline __m128i load8(const unsigned char* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(unsigned char* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

/// The eight 8-bit masks of a block's 64-bit mask, one an 8-byte half.
struct Halves {
  unsigned char mask[8];
};

inline Halves halvesOf(std::uint64_t mask) {
  Halves h;
  std::memcpy(h.mask, &mask, sizeof mask);
  return h;
}

struct Ssse3Ops : VectorOps<Sse2> {
  static constexpr bool kRunEveryTarget = true;
  /// Dropping, a 16-byte lane at a time (see DropTables): two shuffles and one store a
  /// lane, each lane stored where the bytes kept before it end. Bytes past len are not line
  /// endings and drop nothing: the block's end is len bytes from the lanes' end.
  template <LineEndingKind T>
  static unsigned char* dropBytes(unsigned char* o, const unsigned char* src, std::size_t len,
                                  std::uint64_t drop) {
    // Every CR becomes LF for UNIX (every LF CR for MAC): those dropped go anyway.
    const unsigned char from = T == LineEndingKind::UNIX ? kCR : kLF;
    const __m128i flip = Sse2::splat(kCR ^ kLF);
    const Halves h = halvesOf(drop);
    for (unsigned k = 0; k < kBlock; k += 16) {
      __m128i x = load16(src + k);
      x = _mm_xor_si128(x, _mm_and_si128(Sse2::equal(x, from), flip));
      const unsigned m0 = h.mask[k / 8], m1 = h.mask[k / 8 + 1];
      const unsigned d0 = kBitsInByte.count[m0];
      const __m128i control =
          _mm_unpacklo_epi64(load8(kDropTables.right[m0]), load8(kDropTables.left[m1]));
      const __m128i packed =
          _mm_shuffle_epi8(_mm_shuffle_epi8(x, control), load16(kShiftDown.control + d0));
      store16(o, packed);
      o += 16 - d0 - kBitsInByte.count[m1];
    }
    return o - (kBlock - len);
  }

  /// Growing, an 8-byte half at a time: one shuffle makes a half's 8 to 16 bytes, stored
  /// as 16 where the half before ends.
  static unsigned char* growBytes(unsigned char* o, const unsigned char* src, std::size_t len,
                                  std::uint64_t grow) {
    const __m128i crlf = _mm_set1_epi16(kLF << 8 | kCR);
    const Halves h = halvesOf(grow);
    for (unsigned k = 0; k < kBlock; k += 16) {
      const __m128i x = load16(src + k);
      const unsigned m0 = h.mask[k / 8], m1 = h.mask[k / 8 + 1];
      // Each half beside CR LF, which its entry places after every byte that grows.
      store16(o, _mm_shuffle_epi8(_mm_unpacklo_epi64(x, crlf), load16(kGrowTable.entry[m0])));
      o += 8 + kBitsInByte.count[m0];
      store16(o, _mm_shuffle_epi8(_mm_unpackhi_epi64(x, crlf), load16(kGrowTable.entry[m1])));
      o += 8 + kBitsInByte.count[m1];
    }
    return o - (kBlock - len);
  }

  template <LineEndingKind T>
  static unsigned char* edit(unsigned char* o, const unsigned char* src, std::size_t len, Edits e,
                             StoreMode*) {
    if (T == LineEndingKind::DOS)
      return growBytes(o, src, len, e.grow);
    return dropBytes<T>(o, src, len, e.drop);
  }
};

}  // namespace

extern const Kernel kSsse3Kernel;
const Kernel kSsse3Kernel = {"ssse3",
                             cpuHasSsse3,
                             Ssse3Ops::scan,
                             convertWith<Ssse3Ops>,
                             Ssse3Ops::count,
                             UnitKernel<Ssse3Ops>::scan,
                             UnitKernel<Ssse3Ops>::convert,
                             UnitKernel<Ssse3Ops>::count};
