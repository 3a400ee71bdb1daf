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

  /// Notes a block of len bytes; returns prevCR, whose bit i says byte i - 1 was a CR.
  std::uint64_t note(std::size_t len, BlockMasks m) {
    const std::uint64_t valid = len == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
    const std::uint64_t prevCR = (m.cr << 1) | carry;
    loneCR |= prevCR & ~m.lf & valid;  // a CR followed by anything but LF
    loneLF |= m.lf & ~prevCR;
    pairs |= m.lf & prevCR;
    carry = (m.cr >> (len - 1)) & 1;
    return prevCR;
  }

  void store(ScanState* state) const {
    state->pendingCR = static_cast<int>(carry);
    state->sawCR |= loneCR != 0;
    state->sawLF |= loneLF != 0;
    state->sawCRLF |= pairs != 0;
  }
};

/// Scans in[0, n) a block at a time with Ops::masks; the last, short block from a copy.
template <class Ops>
inline void scanBlocks(ScanState* state, const unsigned char* in, std::size_t n) {
  Sightings seen{static_cast<std::uint64_t>(state->pendingCR)};
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    seen.note(kBlock, Ops::masks(in + i));
  if (i < n) {
    unsigned char pad[kBlock] = {};
    std::memcpy(pad, in + i, n - i);
    seen.note(n - i, Ops::masks(pad));
  }
  seen.store(state);
}

/// scanBlocks for long ranges, on whole vectors: each byte is compared with the byte before
/// it, loaded one place back, and what is seen is folded into three vectors, looked at once
/// at the end. Needs Ops::Vec with load, equal, andNot (~a & b), both, either and any.
template <class Ops>
inline void scanVectors(ScanState* state, const unsigned char* in, std::size_t n) {
  using Vec = typename Ops::Vec;
  constexpr std::size_t kStep = 2 * sizeof(Vec);
  if (n < 4 * kBlock) {
    scanBlocks<Ops>(state, in, n);
    return;
  }
  // The first block settles the CR carried in; every later byte has its predecessor here.
  scanBlocks<Ops>(state, in, kBlock);
  const std::size_t end = kBlock + (n - kBlock) / kStep * kStep;
  Vec loneCR = Ops::zero(), loneLF = Ops::zero(), pairs = Ops::zero();
  for (std::size_t i = kBlock; i < end; i += kStep) {
    for (std::size_t half = 0; half < kStep; half += sizeof(Vec)) {
      const Vec lf = Ops::equal(Ops::load(in + i + half), kLF);
      const Vec afterCR = Ops::equal(Ops::load(in + i + half - 1), kCR);
      loneCR = Ops::either(loneCR, Ops::andNot(lf, afterCR));
      loneLF = Ops::either(loneLF, Ops::andNot(afterCR, lf));
      pairs = Ops::either(pairs, Ops::both(afterCR, lf));
    }
  }
  state->sawCR |= Ops::any(loneCR);
  state->sawLF |= Ops::any(loneLF);
  state->sawCRLF |= Ops::any(pairs);
  state->pendingCR = in[end - 1] == kCR;
  scanBlocks<Ops>(state, in + end, n - end);
}

}  // namespace

#endif  // EOLMORPH_ENGINE_BLOCK_SCAN_H_
