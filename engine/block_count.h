// Counting: how many line endings of each kind a range holds, from popcounts of the block
// masks or from byte counters on whole vectors, and where the first one not in the target's
// form is, looked for block by block only where the counts say it is.
#ifndef EOLMORPH_ENGINE_BLOCK_COUNT_H_
#define EOLMORPH_ENGINE_BLOCK_COUNT_H_

#include <cstring>

#include "engine/block_scan.h"
#include "engine/line_counts.h"

namespace {

/// Which line endings are not in target's form, as masks to and with the lone CRs, the lone
/// LFs and the pairs of a block (all ones or zero); all zero when target is no form.
struct OffForm {
  std::uint64_t loneCR = 0, loneLF = 0, pairs = 0;
  explicit OffForm(LineEndingKind target) {
    const std::uint64_t all = ~std::uint64_t{0};
    if (target == LineEndingKind::MAC) {
      loneLF = pairs = all;
    } else if (target == LineEndingKind::UNIX) {
      loneCR = pairs = all;
    } else if (target == LineEndingKind::DOS) {
      loneCR = loneLF = all;
    }
  }
  /// How many of these line endings are not in the form.
  std::uint64_t among(std::uint64_t crs, std::uint64_t lfs, std::uint64_t crlfs) const {
    return (crs & loneCR) + (lfs & loneLF) + (crlfs & pairs);
  }
};

/// The line endings of one block as masks, each at the bit of its last byte but a lone CR's,
/// which is at the bit after its CR (prevCR: bit i says byte i - 1 was a CR). Every line
/// ending has a bit of its own, in the order of the line endings.
struct BlockEndings {
  std::uint64_t loneCR, loneLF, pairs;
  BlockEndings(BlockMasks m, std::uint64_t prevCR, std::uint64_t valid)
      : loneCR(prevCR & ~m.lf & valid), loneLF(m.lf & ~prevCR), pairs(m.lf & prevCR) {}
};

/// Notes in counts the first line ending of block e that is not in form off, if any; the
/// block's first byte is at offset at, and before bytes counted line endings precede it.
/// Returns whether there was one.
inline bool noteFirstOff(LineCounts* counts, const OffForm& off, BlockEndings e, std::uint64_t at,
                         std::uint64_t before) {
  const std::uint64_t wrong =
      (e.loneCR & off.loneCR) | (e.loneLF & off.loneLF) | (e.pairs & off.pairs);
  if (!wrong)
    return false;
  const unsigned b = lowestBit(wrong);
  const std::uint64_t earlier = (e.loneCR | e.loneLF | e.pairs) & ((std::uint64_t{1} << b) - 1);
  counts->firstOffLine = before + bitCount(earlier) + 1;
  // A lone LF is its own first byte; a pair's and a lone CR's CR is the byte before.
  counts->firstOffOffset = at + b - (((e.loneLF >> b) & 1) ^ 1);
  return true;
}

/// Counts in[0, n), text in encoding E (n whole units), a block at a time; the last, short
/// block from a copy. Finds the first line ending not in counts->target's form if it is
/// here and none was found before, its offset in bytes. kFindNUL says whether the pass
/// looks for NULs too.
template <class Ops, bool kFindNUL, TextEncoding E = TextEncoding::BYTES>
inline void countBlocksWith(ScanState* state, LineCounts* counts, const unsigned char* in,
                            std::size_t n) {
  using B = BlockOf<Ops, E, kFindNUL>;
  const OffForm off(counts->target);
  const std::uint64_t counted = counts->loneCR + counts->loneLF + counts->crlf;
  const std::uint64_t firstUnit = counts->bytes / B::kUnit;
  bool looking = counts->firstOffLine == 0 && (off.loneCR | off.loneLF) != 0;
  std::uint64_t carry = static_cast<std::uint64_t>(state->pendingCR);
  std::uint64_t crs = 0, lfs = 0, crlfs = 0, nul = 0;
  auto visit = [&](std::size_t at, std::size_t len, BlockMasks m) EOLMORPH_ALWAYS_INLINE {
    const std::uint64_t valid = len == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
    const BlockEndings e(m, (m.cr << 1) | carry, valid);
    if (looking &&
        noteFirstOff(counts, off, e, firstUnit + at / B::kUnit, counted + crs + lfs + crlfs)) {
      counts->firstOffOffset *= B::kUnit;  // noted in units
      looking = false;
    }
    crs += bitCount(e.loneCR);
    lfs += bitCount(e.loneLF);
    crlfs += bitCount(e.pairs);
    nul |= m.nul & valid;  // not the zeros that pad a short block
    carry = (m.cr >> (len - 1)) & 1;
  };
  std::size_t i = 0;
  for (; i + B::kBytes <= n; i += B::kBytes)
    visit(i, kBlock, B::masks(in + i));
  if (i + B::kUnit <= n) {
    unsigned char pad[B::kBytes] = {};
    std::memcpy(pad, in + i, n - i);
    visit(i, (n - i) / B::kUnit, B::masks(pad));
  }
  counts->loneCR += crs;
  counts->loneLF += lfs;
  counts->crlf += crlfs;
  counts->bytes += n;
  state->pendingCR = static_cast<int>(carry);
  state->sawCR |= crs != 0;
  state->sawLF |= lfs != 0;
  state->sawCRLF |= crlfs != 0;
  state->sawNUL |= nul != 0;
}

/// Kernel::count for a kernel that counts block by block: the pass chosen once for the
/// range by state->findNUL.
template <class Ops>
inline void countBlocks(ScanState* state, LineCounts* counts, const unsigned char* in,
                        std::size_t n) {
  if (state->findNUL)
    countBlocksWith<Ops, true>(state, counts, in, n);
  else
    countBlocksWith<Ops, false>(state, counts, in, n);
}

/// Finds the first line ending not in counts->target's form among the whole blocks of
/// in[from, to), which holds one; from is past the range's first byte, which is at offset
/// start, and before line endings precede it.
template <class Ops>
inline void locateFirstOff(LineCounts* counts, const unsigned char* in, std::uint64_t start,
                           std::size_t from, std::size_t to, std::uint64_t before) {
  const OffForm off(counts->target);
  std::uint64_t carry = in[from - 1] == kCR;
  for (std::size_t i = from; i < to; i += kBlock) {
    const BlockMasks m = Ops::masks(in + i);
    const BlockEndings e(m, (m.cr << 1) | carry, ~std::uint64_t{0});
    if (noteFirstOff(counts, off, e, start + i, before))
      return;
    before += bitCount(e.loneCR) + bitCount(e.loneLF) + bitCount(e.pairs);
    carry = m.cr >> 63;
  }
}

/// countBlocksWith for long ranges, on whole vectors, as scanVectorsWith scans them: the line
/// endings are added up in byte counters, a lane for each byte of a vector, summed into the
/// counts every 127 steps, before a lane could wrap: the CRs (each at the byte after it),
/// the LFs and the pairs, of which the lone CRs and LFs are the rest. Where such a stretch
/// holds the first line ending not in the target's form, it is looked for there, block by
/// block up to where it is. Needs, beside what scanVectorsWith does, Ops::sub (bytes of a
/// less those of b) and Ops::sumBytes (the sum of a vector's bytes).
template <class Ops, bool kFindNUL>
inline void countVectorsWith(ScanState* state, LineCounts* counts, const unsigned char* in,
                             std::size_t n) {
  using Vec = typename Ops::Vec;
  constexpr std::size_t kStep = 2 * sizeof(Vec);
  // Stretches and the whole-vector part are whole blocks and whole steps; a step adds at
  // most 2 to a lane of a counter.
  constexpr std::size_t kUnit = kStep > kBlock ? kStep : kBlock;
  constexpr std::size_t kStretch = 127 * kStep / kBlock * kBlock;
  static_assert(kUnit % kStep == 0 && kUnit % kBlock == 0 && kStretch % kUnit == 0 &&
                    kStretch / kStep * 2 <= 255,
                "stretches of whole blocks and steps, whose counters cannot wrap");
  if (n < 4 * kBlock) {
    countBlocksWith<Ops, kFindNUL>(state, counts, in, n);
    return;
  }
  const std::uint64_t start = counts->bytes;
  // The first block settles the CR carried in; every later byte has its predecessor here.
  countBlocksWith<Ops, kFindNUL>(state, counts, in, kBlock);
  const OffForm off(counts->target);
  const std::size_t end = kBlock + (n - kBlock) / kUnit * kUnit;
  std::uint64_t crs = 0, lfs = 0, crlfs = 0;
  Vec nul = Ops::zero();
  for (std::size_t from = kBlock; from < end;) {
    const std::size_t to = end - from < kStretch ? end : from + kStretch;
    Vec crV = Ops::zero(), lfV = Ops::zero(), crlfV = Ops::zero();
    for (std::size_t i = from; i < to; i += kStep) {
      for (std::size_t half = 0; half < kStep; half += sizeof(Vec)) {
        const Vec x = Ops::load(in + i + half);
        const Vec lf = Ops::equal(x, kLF);
        const Vec afterCR = Ops::equal(Ops::load(in + i + half - 1), kCR);
        // Every CR and every LF, and the pairs, which the lone ones are the rest of: a lane
        // that matches is all ones.
        crV = Ops::sub(crV, afterCR);
        lfV = Ops::sub(lfV, lf);
        crlfV = Ops::sub(crlfV, Ops::both(afterCR, lf));
        if (kFindNUL)
          nul = Ops::either(nul, Ops::equal(x, 0));
      }
    }
    const std::uint64_t crlf = Ops::sumBytes(crlfV);
    const std::uint64_t cr = Ops::sumBytes(crV) - crlf, lf = Ops::sumBytes(lfV) - crlf;
    if (counts->firstOffLine == 0 && off.among(cr, lf, crlf) != 0)
      locateFirstOff<Ops>(counts, in, start, from, to,
                          counts->loneCR + counts->loneLF + counts->crlf + crs + lfs + crlfs);
    crs += cr;
    lfs += lf;
    crlfs += crlf;
    from = to;
  }
  counts->loneCR += crs;
  counts->loneLF += lfs;
  counts->crlf += crlfs;
  counts->bytes += end - kBlock;
  state->sawCR |= crs != 0;
  state->sawLF |= lfs != 0;
  state->sawCRLF |= crlfs != 0;
  if (kFindNUL)
    state->sawNUL |= Ops::any(nul);
  state->pendingCR = in[end - 1] == kCR;
  countBlocksWith<Ops, kFindNUL>(state, counts, in + end, n - end);
}

/// countVectorsWith, the pass chosen once for the range by state->findNUL.
template <class Ops>
inline void countVectors(ScanState* state, LineCounts* counts, const unsigned char* in,
                         std::size_t n) {
  if (state->findNUL)
    countVectorsWith<Ops, true>(state, counts, in, n);
  else
    countVectorsWith<Ops, false>(state, counts, in, n);
}

}  // namespace

#endif  // EOLMORPH_ENGINE_BLOCK_COUNT_H_
