// Store steps driven by tables of byte-shuffle controls (shuffle_tables.h), for kernels
// with SSSE3's shuffle: the SSSE3 and AVX2 kernels. Both work on 16-byte lanes, an entry
// for each 8-byte half chosen by the half's mask, and neither branches on the line
// endings. Dropping closes up a lane with two shuffles and stores it where the bytes kept
// before it end; growing turns a half into 8 to 16 bytes with one shuffle and stores 16.
//
// What an instruction set does its own way comes from its wrapper L:
//   L::Halves, L::halvesOf(mask): the eight 8-bit masks of a block's halves, h[i], and
//     each times 16, h.times16(i);
//   L::count(m): the bits set in a half's mask m;
//   L::dropPlaces(o, drop, h): a function of j, asked for lanes 0 to 4 in turn, where the
//     block's lane j goes (lane 4: where the block ends) when the bytes of drop go and
//     the rest are stored from o on;
//   L::growPlaces(o, grow, h): the same for halves 0 to 8, when each byte of grow becomes
//     two;
//   L::rewrite(x, from, to): x with every byte equal to from made to.
// AVX2's wrapper takes each half's mask out of the register with a rotate and finds each
// place from the block's start with POPCNT, so that no store waits for the one before;
// SSSE3's reads the masks back from memory and counts with a table, for the CPUs that have
// no POPCNT, each place from the one before.
#ifndef EOLMORPH_ENGINE_BLOCK_SHUFFLE_H_
#define EOLMORPH_ENGINE_BLOCK_SHUFFLE_H_

#include <tmmintrin.h>

#include "engine/shuffle_tables.h"
#include "engine/vector_ops.h"

namespace {

inline __m128i lane8(const unsigned char* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i lane16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void storeLane(unsigned char* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

/// The block operations of a kernel whose vectors are V's and whose store steps are these.
template <class V, class L>
struct ShuffleOps : VectorOps<V> {
  /// From a range's first change on, its blocks go through storeRun whatever the target.
  static constexpr bool kRunEveryTarget = true;

  /// Dropping, a 16-byte lane at a time (see DropTables): two shuffles and one store a
  /// lane, each lane stored where the bytes kept before it end. Bytes past len are not line
  /// endings and drop nothing: the block's end is len bytes from the lanes' end.
  template <LineEndingKind T>
  EOLMORPH_ALWAYS_INLINE static unsigned char* dropBytes(unsigned char* o, const unsigned char* src,
                                                         std::size_t len, std::uint64_t drop) {
    // Every CR becomes LF for UNIX (every LF CR for MAC): those dropped go anyway.
    const unsigned char from = T == LineEndingKind::UNIX ? kCR : kLF;
    const unsigned char to = T == LineEndingKind::UNIX ? kLF : kCR;
    const typename L::Halves h = L::halvesOf(drop);
    auto at = L::dropPlaces(o, drop, h);
    for (unsigned k = 0; k < kBlock; k += 16) {
      const __m128i x = L::rewrite(lane16(src + k), from, to);
      const std::size_t m0 = h[k / 8], m1 = h[k / 8 + 1];
      const __m128i control =
          _mm_unpacklo_epi64(lane8(kDropTables.right[m0]), lane8(kDropTables.left[m1]));
      storeLane(at(k / 16), _mm_shuffle_epi8(_mm_shuffle_epi8(x, control),
                                             lane16(kShiftDown.control + L::count(m0))));
    }
    return at(4) - (kBlock - len);
  }

  /// Growing, an 8-byte half at a time: one shuffle makes a half's 8 to 16 bytes, stored
  /// as 16 where the half before ends.
  EOLMORPH_ALWAYS_INLINE static unsigned char* growBytes(unsigned char* o, const unsigned char* src,
                                                         std::size_t len, std::uint64_t grow) {
    const __m128i crlf = _mm_set1_epi16(kLF << 8 | kCR);
    const typename L::Halves h = L::halvesOf(grow);
    auto at = L::growPlaces(o, grow, h);
    const unsigned char* const table = kGrowTable.entry[0];
    for (unsigned k = 0; k < kBlock; k += 16) {
      const __m128i x = lane16(src + k);
      const unsigned i = k / 8;
      // Each half beside CR LF, which its entry places after every byte that grows.
      storeLane(at(i), _mm_shuffle_epi8(_mm_unpacklo_epi64(x, crlf), lane16(table + h.times16(i))));
      storeLane(at(i + 1),
                _mm_shuffle_epi8(_mm_unpackhi_epi64(x, crlf), lane16(table + h.times16(i + 1))));
    }
    return at(8) - (kBlock - len);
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

#endif  // EOLMORPH_ENGINE_BLOCK_SHUFFLE_H_
