// Scanning: which line endings a range holds, block by block or vector by vector.
#ifndef EOLMORPH_ENGINE_BLOCK_SCAN_H_
#define EOLMORPH_ENGINE_BLOCK_SCAN_H_

#include <cstring>

#include "engine/kernel_common.h"

namespace {

/// The classification of a stretch of blocks, as bit masks folded together.
struct Sightings {
  std::uint64_t carry;  ///< The last byte seen was a CR.
  std::uint64_t loneCR = 0, loneLF = 0, pairs = 0;
  std::uint64_t nul = 0;  ///< NULs, in a pass that looks for them

  /// Notes a block of len bytes; returns prevCR, whose bit i says byte i - 1 was a CR.
  std::uint64_t note(std::size_t len, BlockMasks m) {
    const std::uint64_t valid = len == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
    const std::uint64_t prevCR = (m.cr << 1) | carry;
    loneCR |= prevCR & ~m.lf & valid;  // a CR followed by anything but LF
    loneLF |= m.lf & ~prevCR;
    pairs |= m.lf & prevCR;
    nul |= m.nul & valid;  // not the zeros that pad a short block
    carry = (m.cr >> (len - 1)) & 1;
    return prevCR;
  }

  void store(ScanState* state) const {
    state->pendingCR = static_cast<int>(carry);
    state->sawCR |= loneCR != 0;
    state->sawLF |= loneLF != 0;
    state->sawCRLF |= pairs != 0;
    state->sawNUL |= nul != 0;
  }
};

/// A block as Ops reads it from text in encoding E: 64 bytes with Ops::masks, or 64 code
/// units (64 * unitWidth(E) bytes) with Ops::unitMasks<E>; a bit a unit either way, so that
/// the bit arithmetic on a block's masks holds for both, only places become units.
template <class Ops, TextEncoding E, bool kFindNUL>
struct BlockOf {
  static constexpr std::size_t kUnit = unitWidth(E);     ///< bytes a unit
  static constexpr std::size_t kBytes = kBlock * kUnit;  ///< bytes a block
  EOLMORPH_ALWAYS_INLINE static BlockMasks masks(const unsigned char* p) {
    if constexpr (E == TextEncoding::BYTES)
      return Ops::template masks<kFindNUL>(p);
    else
      return Ops::template unitMasks<E, kFindNUL>(p);
  }
};

/// Scans in[0, n), text in encoding E (n whole units), a block at a time; the last, short
/// block from a copy. kFindNUL says whether the pass looks for NULs too.
template <class Ops, bool kFindNUL, TextEncoding E = TextEncoding::BYTES>
inline void scanBlocksWith(ScanState* state, const unsigned char* in, std::size_t n) {
  using B = BlockOf<Ops, E, kFindNUL>;
  Sightings seen{static_cast<std::uint64_t>(state->pendingCR)};
  std::size_t i = 0;
  for (; i + B::kBytes <= n; i += B::kBytes)
    seen.note(kBlock, B::masks(in + i));
  if (i + B::kUnit <= n) {
    unsigned char pad[B::kBytes] = {};
    std::memcpy(pad, in + i, n - i);
    seen.note((n - i) / B::kUnit, B::masks(pad));
  }
  seen.store(state);
}

/// scanBlocksWith, the pass chosen once for the range by state->findNUL: a scan that does
/// not look for NULs costs nothing more for the ability.
template <class Ops>
inline void scanBlocks(ScanState* state, const unsigned char* in, std::size_t n) {
  if (state->findNUL)
    scanBlocksWith<Ops, true>(state, in, n);
  else
    scanBlocksWith<Ops, false>(state, in, n);
}

/// scanBlocksWith for long ranges, on whole vectors: each byte is compared with the byte
/// before it, loaded one place back, and what is seen is folded into three vectors (four,
/// with the NULs), looked at once at the end. Needs Ops::Vec with load, equal, andNot
/// (~a & b), both, either and any.
template <class Ops, bool kFindNUL>
inline void scanVectorsWith(ScanState* state, const unsigned char* in, std::size_t n) {
  using Vec = typename Ops::Vec;
  constexpr std::size_t kStep = 2 * sizeof(Vec);
  if (n < 4 * kBlock) {
    scanBlocksWith<Ops, kFindNUL>(state, in, n);
    return;
  }
  // The first block settles the CR carried in; every later byte has its predecessor here.
  scanBlocksWith<Ops, kFindNUL>(state, in, kBlock);
  const std::size_t end = kBlock + (n - kBlock) / kStep * kStep;
  Vec loneCR = Ops::zero(), loneLF = Ops::zero(), pairs = Ops::zero(), nul = Ops::zero();
  for (std::size_t i = kBlock; i < end; i += kStep) {
    for (std::size_t half = 0; half < kStep; half += sizeof(Vec)) {
      const Vec x = Ops::load(in + i + half);
      const Vec lf = Ops::equal(x, kLF);
      const Vec afterCR = Ops::equal(Ops::load(in + i + half - 1), kCR);
      loneCR = Ops::either(loneCR, Ops::andNot(lf, afterCR));
      loneLF = Ops::either(loneLF, Ops::andNot(afterCR, lf));
      pairs = Ops::either(pairs, Ops::both(afterCR, lf));
      if (kFindNUL)
        nul = Ops::either(nul, Ops::equal(x, 0));
    }
  }
  state->sawCR |= Ops::any(loneCR);
  state->sawLF |= Ops::any(loneLF);
  state->sawCRLF |= Ops::any(pairs);
  if (kFindNUL)
    state->sawNUL |= Ops::any(nul);
  state->pendingCR = in[end - 1] == kCR;
  scanBlocksWith<Ops, kFindNUL>(state, in + end, n - end);
}

/// scanVectorsWith, the pass chosen once for the range by state->findNUL.
template <class Ops>
inline void scanVectors(ScanState* state, const unsigned char* in, std::size_t n) {
  if (state->findNUL)
    scanVectorsWith<Ops, true>(state, in, n);
  else
    scanVectorsWith<Ops, false>(state, in, n);
}

}  // namespace

#endif  // EOLMORPH_ENGINE_BLOCK_SCAN_H_
