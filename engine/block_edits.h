// What a 64-byte block needs to reach a target form, as bit masks.
#ifndef EOLMORPH_ENGINE_BLOCK_EDITS_H_
#define EOLMORPH_ENGINE_BLOCK_EDITS_H_

#include "engine/kernel_common.h"

namespace {

/// What a block needs to reach target T. For UNIX and MAC: bytes to drop (one of a pair),
/// bytes to rewrite (a lone CR to LF for UNIX, a lone LF to CR for MAC). For DOS: the lone
/// CRs and LFs, each of which becomes CR LF (grow); the same as places to add a byte before
/// (add), and whether an LF goes after the block's last byte.
struct Edits {
  std::uint64_t drop = 0, change = 0, grow = 0, add = 0, addAfterBlock = 0;
  bool any() const { return (drop | change | grow) != 0; }
};

/// The edits of a whole block with masks m, from what they are made of: prevCR (bit i: byte
/// i - 1 is a CR), nextLF (bit i: byte i + 1 is an LF), the block's lone CRs and lone LFs.
template <LineEndingKind T>
inline Edits editsOf(BlockMasks m, std::uint64_t prevCR, std::uint64_t nextLF, std::uint64_t loneCR,
                     std::uint64_t loneLF) {
  Edits e;
  if (T == LineEndingKind::UNIX) {
    e.drop = m.cr & nextLF;  // the CR of a pair: its LF stays
    e.change = loneCR;       // a lone CR becomes LF
  } else if (T == LineEndingKind::MAC) {
    e.drop = m.lf & prevCR;  // the LF of a pair: its CR stays
    e.change = loneLF;       // a lone LF becomes CR
  } else {
    e.grow = loneCR | loneLF;
    e.add = loneLF | (loneCR << 1);  // a CR before a lone LF, an LF after a lone CR
    e.addAfterBlock = loneCR >> 63;
  }
  return e;
}

/// The edits of a block of len bytes with masks m; prevCR as Sightings::note gives it,
/// nextIsLF whether the byte after the block is an LF.
template <LineEndingKind T>
inline Edits editsOf(BlockMasks m, std::uint64_t prevCR, std::uint64_t nextIsLF, std::size_t len) {
  const std::uint64_t nextLF = shiftedIn(nextIsLF, m.lf);
  Edits e = editsOf<T>(m, prevCR, nextLF, m.cr & ~nextLF, m.lf & ~prevCR);
  if (len != kBlock)
    e.addAfterBlock = 0;
  return e;
}

/// Whether a stretch that scanned as piece could need a change for target T.
template <LineEndingKind T>
inline bool mayChange(const ScanState& piece) {
  if (T == LineEndingKind::UNIX)
    return piece.sawCR || piece.sawCRLF || piece.pendingCR;  // any CR
  if (T == LineEndingKind::MAC)
    return piece.sawLF || piece.sawCRLF;                 // any LF
  return piece.sawCR || piece.sawLF || piece.pendingCR;  // any lone CR or LF
}

/// Choices a store step may make once for a range, carried from block to block.
struct StoreMode {
  bool rewriting = false;
  bool dropping = false;
};

}  // namespace

#endif  // EOLMORPH_ENGINE_BLOCK_EDITS_H_
