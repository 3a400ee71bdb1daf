// The store step of kernels without a compress or shuffle instruction: a block is stored
// whole and then mended in place.
#ifndef EOLMORPH_ENGINE_BLOCK_MEND_H_
#define EOLMORPH_ENGINE_BLOCK_MEND_H_

#include "engine/block_edits.h"

namespace {

/// Writes the block at src (len bytes, 130 readable) to o with its edits made, and returns
/// the end of what it wrote. For every byte to drop, the rest of the block is stored again
/// one place further back; for every byte to add, one place further on. The first two mends
/// are made whether or not the block needs them (a missing one lands past the block's end),
/// so that the usual block of text takes no branch on its number of line endings. Stores
/// run up to 128 bytes past the block's end, into room that the next block overwrites.
/// Needs Ops::copy64(dst, src) and Ops::replace(dst, src, from, to), 64 bytes each.
///
/// Two choices stick once a block of the range has made them, so that text with a line
/// ending in most blocks takes no branch on whether this one has: mode.rewriting, to rewrite
/// bytes as they are copied (every CR to LF for UNIX, every LF to CR for MAC, a dropped one
/// too), and mode.dropping, to make the mends at all (text with only lone line endings, MAC
/// to UNIX say, never needs one).
template <LineEndingKind T, class Ops>
inline unsigned char* storeMended(unsigned char* o, const unsigned char* src, std::size_t len,
                                  Edits e, StoreMode* mode) {
  if (T == LineEndingKind::DOS) {
    Ops::copy64(o, src);
    const std::size_t added = bitCount(e.add);
    auto mend = [&](std::size_t k) {
      const std::size_t q = lowestOrEnd(e.add);
      e.add &= e.add - 1;
      o[q + k] = src[q] == kLF ? kCR : kLF;
      Ops::copy64(o + q + k + 1, src + q);
    };
    mend(0);
    mend(1);
    for (std::size_t k = 2; e.add; ++k)
      mend(k);
    o[len + added] = kLF;  // kept only after a lone CR that ends the block
    return o + len + added + e.addAfterBlock;
  }
  const std::size_t dropped = bitCount(e.drop);
  auto dropAll = [&](auto copy) {
    copy(o, src);
    auto mend = [&](std::size_t k) {
      // Byte p + 1 onwards moves to p - k; a missing mend stores at the block's end.
      const std::size_t at = lowestOrEnd(e.drop) - (e.drop != 0 ? k : 0);
      e.drop &= e.drop - 1;
      copy(o + at, src + at + k + 1);
    };
    if (!mode->dropping)
      return;
    mend(0);
    mend(1);
    for (std::size_t k = 2; e.drop; ++k)
      mend(k);
  };
  mode->rewriting |= e.change != 0;
  mode->dropping |= e.drop != 0;
  if (mode->rewriting) {
    dropAll([](unsigned char* d, const unsigned char* s) {
      Ops::replace(d, s, T == LineEndingKind::UNIX ? kCR : kLF,
                   T == LineEndingKind::UNIX ? kLF : kCR);
    });
  } else {
    dropAll([](unsigned char* d, const unsigned char* s) { Ops::copy64(d, s); });
  }
  return o + len - dropped;
}

}  // namespace

#endif  // EOLMORPH_ENGINE_BLOCK_MEND_H_
