// Conversion: the loop over a range's blocks, shared by every block kernel. A kernel's Ops
// gives masks(p), the CR and LF masks of the 64 bytes at p; scan, as Kernel::scan; and
// edit<T>(o, src, len, edits, mode), its store step, which writes a block with its edits
// made and returns the end of what it wrote.
#ifndef EOLMORPH_ENGINE_BLOCK_CONVERT_H_
#define EOLMORPH_ENGINE_BLOCK_CONVERT_H_

#include <cstring>
#include <type_traits>

#include "engine/block_edits.h"
#include "engine/block_scan.h"

namespace {

/// Stretches scanned whole, at the kernel's fastest, before the first change is looked for
/// block by block.
constexpr std::size_t kPiece = 4096;

/// Blocks are read straight from the input while this much of it is left; the rest is
/// read from a zero-padded copy, since a store step reads up to 130 bytes from a block's
/// start.
constexpr std::size_t kDirect = 3 * kBlock;

/// Whether Ops takes storeRun for conversions to MAC and UNIX too (Ops::kRunEveryTarget).
template <class Ops, class = void>
struct RunsEveryTarget : std::false_type {};
template <class Ops>
struct RunsEveryTarget<Ops, std::void_t<decltype(Ops::kRunEveryTarget)>>
    : std::bool_constant<Ops::kRunEveryTarget> {};

/// Where a range's conversion is, and in *size its bytes: out[0, o), or where nothing
/// changed (o is null) the range from start on, which is its own conversion if it is all of
/// it.
inline const unsigned char* convertedAt(const unsigned char* in, std::size_t n, std::size_t start,
                                        unsigned char* out, const unsigned char* o,
                                        std::size_t* size) {
  if (!o) {
    *size = n - start;
    if (start == 0)
      return in;
    std::memcpy(out, in + start, n - start);
    return out;
  }
  *size = static_cast<std::size_t>(o - out);
  return out;
}

/// From the first change on, every block is stored: for a conversion to DOS, this loop
/// stores the whole blocks from *at to last, notes them in seen and moves *at past them,
/// and keeps to the work of a block and nothing else, with its state in registers. Each
/// block's masks are made one block ahead, so that the LF after a block, which every lone
/// CR's edit needs, comes from the next block's mask rather than a load and compare of its
/// own. What seen folds together is folded from the lone CRs and LFs the edits need anyway;
/// a lone CR that ends the run is noted here and again by the next block's note, which
/// changes nothing in masks that are only ever or-ed. (For MAC and UNIX, whose edits mostly
/// drop bytes, the same loop measured up to 16% slower than the range's own loop with the
/// AVX-512 kernel, and is used only for a kernel that asks for it: the AVX2 kernel gained
/// 7-18% with it on AMD Zen 3, in as many instructions.)
/// Not inlined: in the range's loop, GCC 12 keeps part of this loop's state on the stack.
template <LineEndingKind T, class Ops, bool kFindNUL>
EOLMORPH_NOINLINE unsigned char* storeRun(Sightings* seen, const unsigned char* in, std::size_t* at,
                                          std::size_t last, unsigned char* o, StoreMode* mode) {
  const unsigned char* p = in + *at;
  const unsigned char* const end = in + last;
  StoreMode choices = *mode;
  std::uint64_t lastCR = seen->carry << 63;  // the CR mask of the block before
  std::uint64_t loneCRs = seen->carry & (*p != kLF), loneLFs = 0, pairs = 0, nuls = 0;
  BlockMasks m = Ops::template masks<kFindNUL>(p);
  // Two blocks a turn: one block's masks are the next one's "next", and with two copies
  // GCC gives each its own registers instead of moving them over (5.0 -> 5.7 bytes a
  // cycle for the AVX-512 kernel's conversion to DOS).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 2
#endif
  for (; p <= end; p += kBlock) {
    const BlockMasks next = Ops::template masks<kFindNUL>(p + kBlock);
    const std::uint64_t nextLF = shiftedIn(next.lf, m.lf);
    const std::uint64_t prevCR = shiftedOut(m.cr, lastCR);
    const std::uint64_t loneCR = m.cr & ~nextLF;
    const std::uint64_t loneLF = m.lf & ~prevCR;
    loneCRs |= loneCR;
    loneLFs |= loneLF;
    pairs |= m.lf & prevCR;
    nuls |= m.nul;
    o = Ops::template edit<T>(o, p, kBlock, editsOf<T>(m, prevCR, nextLF, loneCR, loneLF),
                              &choices);
    lastCR = m.cr;
    m = next;
  }
  *mode = choices;
  seen->carry = lastCR >> 63;
  seen->loneCR |= loneCRs;
  seen->loneLF |= loneLFs;
  seen->pairs |= pairs;
  seen->nul |= nuls;
  *at = static_cast<std::size_t>(p - in);
  return o;
}

/// Converts to MAC, UNIX or DOS. Stretches and then blocks already in the target form are
/// left where they are until one needs a change; from then on every block is stored, and a
/// range wholly in the target form is its own conversion and costs no copy.
///
/// Within the range a line ending is rewritten as a whole. Only at the range's ends does
/// the byte-by-byte rule show: a CR that ends the range has written its line ending
/// already, so an LF that opens the next range writes nothing. kFindNUL says whether the
/// pass looks for NULs too.
template <LineEndingKind T, class Ops, bool kFindNUL>
inline const unsigned char* convertBlocks(ScanState* state, const unsigned char* in, std::size_t n,
                                          unsigned char* out, std::size_t* size) {
  Sightings seen{static_cast<std::uint64_t>(state->pendingCR)};
  std::size_t i = 0;
  if (state->pendingCR && n > 0 && in[0] == kLF) {
    seen.note(1, BlockMasks{0, 1});
    i = 1;
  }
  const std::size_t start = i;
  while (n - i >= kPiece) {
    ScanState piece;
    piece.pendingCR = static_cast<int>(seen.carry);
    piece.findNUL = kFindNUL;
    Ops::scan(&piece, in + i, kPiece);
    // A CR that ends the stretch and whose LF starts the next makes a pair, which a
    // conversion to DOS leaves as it is.
    const bool pairAhead = T == LineEndingKind::DOS && piece.pendingCR && !piece.sawCR &&
                           !piece.sawLF && n - i > kPiece && in[i + kPiece] == kLF;
    if (mayChange<T>(piece) && !pairAhead)
      break;
    seen.loneCR |= static_cast<std::uint64_t>(piece.sawCR);
    seen.loneLF |= static_cast<std::uint64_t>(piece.sawLF);
    seen.pairs |= static_cast<std::uint64_t>(piece.sawCRLF);
    seen.carry = static_cast<std::uint64_t>(piece.pendingCR);
    seen.nul |= static_cast<std::uint64_t>(piece.sawNUL);
    i += kPiece;
  }

  unsigned char* o = nullptr;  // set once the first change is met
  StoreMode mode;
  auto visit = [&](const unsigned char* src, std::size_t len) EOLMORPH_ALWAYS_INLINE {
    const BlockMasks m = Ops::template masks<kFindNUL>(src);
    const std::uint64_t prevCR = seen.note(len, m);
    const Edits e = editsOf<T>(m, prevCR, src[kBlock] == kLF, len);
    if (!o) {
      if (!e.any())
        return;
      std::memcpy(out, in + start, i - start);
      o = out + (i - start);
    }
    o = Ops::template edit<T>(o, src, len, e, &mode);
  };
  if (n - i >= kDirect) {
    const std::size_t last = n - kDirect;
    constexpr bool kRun = T == LineEndingKind::DOS || RunsEveryTarget<Ops>::value;
    for (; i <= last && !(kRun && o); i += kBlock)
      visit(in + i, kBlock);
    if constexpr (kRun) {
      if (o && i <= last)
        o = storeRun<T, Ops, kFindNUL>(&seen, in, &i, last, o, &mode);
    }
  }
  if (i < n) {
    unsigned char pad[kDirect + 2 * kBlock] = {};
    std::memcpy(pad, in + i, n - i);
    for (std::size_t j = 0; i < n; i += kBlock, j += kBlock)
      visit(pad + j, n - i < kBlock ? n - i : kBlock);
  }

  seen.store(state);
  return convertedAt(in, n, start, out, o, size);
}

/// Kernel::convert for a kernel whose block operations are Ops, with the pass that looks for
/// NULs or the one that does not.
template <class Ops, bool kFindNUL>
inline const unsigned char* convertAs(ScanState* state, LineEndingKind target,
                                      const unsigned char* in, std::size_t n, unsigned char* out,
                                      std::size_t* size) {
  switch (target) {
    case LineEndingKind::MAC:
      return convertBlocks<LineEndingKind::MAC, Ops, kFindNUL>(state, in, n, out, size);
    case LineEndingKind::UNIX:
      return convertBlocks<LineEndingKind::UNIX, Ops, kFindNUL>(state, in, n, out, size);
    case LineEndingKind::DOS:
      return convertBlocks<LineEndingKind::DOS, Ops, kFindNUL>(state, in, n, out, size);
    default:
      Ops::scan(state, in, n);
      *size = n;
      return in;
  }
}

/// Kernel::convert for a kernel whose block operations are Ops: the pass chosen once for
/// the range by state->findNUL, so that a conversion that does not look for NULs costs
/// nothing more for the ability.
template <class Ops>
inline const unsigned char* convertWith(ScanState* state, LineEndingKind target,
                                        const unsigned char* in, std::size_t n, unsigned char* out,
                                        std::size_t* size) {
  if (state->findNUL)
    return convertAs<Ops, true>(state, target, in, n, out, size);
  return convertAs<Ops, false>(state, target, in, n, out, size);
}

}  // namespace

#endif  // EOLMORPH_ENGINE_BLOCK_CONVERT_H_
