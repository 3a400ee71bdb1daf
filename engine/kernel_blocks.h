// The block kernel behind every fast heart. Each instruction set includes it from a source
// file of its own, compiled with that set's flags, and supplies Ops: masks(p) turns 64 bytes
// into CR and LF bit masks, copy64(dst, src) copies 64 bytes, replace(dst, src, from, to)
// copies 64 bytes turning every `from` into `to`. Everything here has internal linkage so that no copy compiled for one
// instruction set can be picked by the linker for another.
#ifndef EOLMORPH_ENGINE_KERNEL_BLOCKS_H_
#define EOLMORPH_ENGINE_KERNEL_BLOCKS_H_

#include <cstdint>
#include <cstring>

#include "engine/kernels.h"

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr std::size_t kBlock = 64;

/// Bit i is set when byte i of a 64-byte block is a CR, or an LF.
struct BlockMasks {
  std::uint64_t cr;
  std::uint64_t lf;
};

/// The index of the lowest set bit of x, which is not 0.
inline unsigned lowestBit(std::uint64_t x) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(x));
#else
  unsigned k = 0;
  for (; !(x & 1); x >>= 1)
    ++k;
  return k;
#endif
}

inline unsigned bitCount(std::uint64_t x) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_popcountll(x));
#else
  unsigned k = 0;
  for (; x; x &= x - 1)
    ++k;
  return k;
#endif
}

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

/// The index of the lowest set bit of x, or kBlock when there is none; without a branch,
/// since whether a block has one more line ending is anybody's guess.
inline std::size_t lowestOrEnd(std::uint64_t x) {
  return lowestBit(x | std::uint64_t{1} << 63) + (x == 0);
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

/// Converts to MAC, UNIX or DOS. Each block is stored whole and then mended in place: for
/// every byte to drop, the rest of the block is stored again one place further back; for
/// every byte to add, one place further on. The first two mends are made whether or not
/// the block needs them (a missing one lands past the block's end), so that the usual block
/// of text takes no branch on its number of line endings. Stores run past the block's end
/// into room that the next block overwrites, and loads read up to 129 bytes from a block's
/// start, so the last blocks are read from a zero-padded copy.
///
/// Blocks already in the target form are left where they are until a block needs a change;
/// from then on every block is stored, so that a range of text already in the target form
/// is its own conversion and costs no copy.
///
/// Within the range a line ending is rewritten as a whole. Only at the range's ends does
/// the byte-by-byte rule show: a CR that ends the range has written its line ending
/// already, so an LF that opens the next range writes nothing.
/// Whether a stretch that scanned as piece could need a change for target T.
template <LineEndingKind T>
inline bool mayChange(const ScanState& piece) {
  if (T == LineEndingKind::UNIX)
    return piece.sawCR || piece.sawCRLF || piece.pendingCR;  // any CR
  if (T == LineEndingKind::MAC)
    return piece.sawLF || piece.sawCRLF;  // any LF
  return piece.sawCR || piece.sawLF || piece.pendingCR;  // any lone CR or LF
}

/// Stretches scanned whole, at the kernel's fastest, before the first change is looked for
/// block by block.
constexpr std::size_t kPiece = 4096;

template <LineEndingKind T, class Ops>
inline const unsigned char* convertBlocks(ScanState* state, const unsigned char* in,
                                          std::size_t n, unsigned char* out, std::size_t* size) {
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
    Ops::scan(&piece, in + i, kPiece);
    if (mayChange<T>(piece))
      break;
    seen.loneCR |= static_cast<std::uint64_t>(piece.sawCR);
    seen.loneLF |= static_cast<std::uint64_t>(piece.sawLF);
    seen.pairs |= static_cast<std::uint64_t>(piece.sawCRLF);
    seen.carry = static_cast<std::uint64_t>(piece.pendingCR);
    i += kPiece;
  }
  unsigned char pad[3 * kBlock];
  bool rewriting = false;
  const unsigned char* src = nullptr;
  std::size_t len = 0;
  BlockMasks m{0, 0};
  std::uint64_t drop = 0, change = 0, add = 0, addAfterBlock = 0;

  // Works out the edits of the block at src, of len bytes.
  auto classify = [&](std::size_t blockLen) {
    len = blockLen;
    m = Ops::masks(src);
    const std::uint64_t prevCR = seen.note(blockLen, m);
    const std::uint64_t nextLF =
        (m.lf >> 1) | (static_cast<std::uint64_t>(src[kBlock] == kLF) << 63);
    if (T == LineEndingKind::UNIX) {
      drop = m.cr & nextLF;     // the CR of a pair: its LF stays
      change = m.cr & ~nextLF;  // a lone CR becomes LF
    } else if (T == LineEndingKind::MAC) {
      drop = m.lf & prevCR;     // the LF of a pair: its CR stays
      change = m.lf & ~prevCR;  // a lone LF becomes CR
    } else {
      const std::uint64_t loneCR = m.cr & ~nextLF;
      add = (m.lf & ~prevCR) | (loneCR << 1);  // a CR before a lone LF, an LF after a lone CR
      addAfterBlock = blockLen == kBlock ? loneCR >> 63 : 0;
    }
  };

  // Loads the block at i and works out its edits; false when the input is used up.
  auto next = [&]() {
    if (n - i >= 3 * kBlock) {
      src = in + i;
      classify(kBlock);
      return true;
    }
    if (i >= n)
      return false;
    std::memset(pad, 0, sizeof pad);
    std::memcpy(pad, in + i, n - i);
    src = pad;
    classify(n - i < kBlock ? n - i : kBlock);
    return true;
  };

  // Writes the block at o with its edits made; returns the end of what it wrote.
  auto emit = [&](unsigned char* o) {
    if (T == LineEndingKind::DOS) {
      Ops::copy64(o, src);
      const std::size_t added = bitCount(add);
      auto mend = [&](std::size_t k) {
        const std::size_t q = lowestOrEnd(add);
        add &= add - 1;
        o[q + k] = src[q] == kLF ? kCR : kLF;
        Ops::copy64(o + q + k + 1, src + q);
      };
      mend(0);
      mend(1);
      for (std::size_t k = 2; add; ++k)
        mend(k);
      o[len + added] = kLF;  // kept only after a lone CR that ends the block
      return o + len + added + addAfterBlock;
    }
    // Dropping and rewriting, the rewriting done on every byte copied (a dropped one too):
    // every CR becomes LF for UNIX, every LF becomes CR for MAC.
    const std::size_t dropped = bitCount(drop);
    auto dropAll = [&](auto copy) {
      copy(o, src);
      auto mend = [&](std::size_t k) {
        // Byte p + 1 onwards moves to p - k; a missing mend stores at the block's end.
        const std::size_t at = lowestOrEnd(drop) - (drop != 0 ? k : 0);
        drop &= drop - 1;
        copy(o + at, src + at + k + 1);
      };
      mend(0);
      mend(1);
      for (std::size_t k = 2; drop; ++k)
        mend(k);
    };
    // Once a range has shown a byte to rewrite, every later block is copied rewriting, so
    // that text with a line ending in most blocks takes no branch on whether this one has.
    rewriting |= change != 0;
    if (rewriting) {
      dropAll([](unsigned char* d, const unsigned char* s) {
        Ops::replace(d, s, T == LineEndingKind::UNIX ? kCR : kLF,
                     T == LineEndingKind::UNIX ? kLF : kCR);
      });
    } else {
      dropAll([](unsigned char* d, const unsigned char* s) { Ops::copy64(d, s); });
    }
    return o + len - dropped;
  };

  for (; next(); i += len) {
    if (drop | change | add | addAfterBlock) {
      std::memcpy(out, in + start, i - start);
      unsigned char* o = emit(out + (i - start));
      for (i += len; next(); i += len)
        o = emit(o);
      seen.store(state);
      *size = static_cast<std::size_t>(o - out);
      return out;
    }
  }
  seen.store(state);
  *size = n - start;
  if (start == 0)  // nothing changed: the range is its own conversion
    return in;
  std::memcpy(out, in + start, n - start);
  return out;
}

template <class Ops>
inline const unsigned char* convertWith(ScanState* state, LineEndingKind target,
                                        const unsigned char* in, std::size_t n,
                                        unsigned char* out, std::size_t* size) {
  switch (target) {
    case LineEndingKind::MAC:
      return convertBlocks<LineEndingKind::MAC, Ops>(state, in, n, out, size);
    case LineEndingKind::UNIX:
      return convertBlocks<LineEndingKind::UNIX, Ops>(state, in, n, out, size);
    case LineEndingKind::DOS:
      return convertBlocks<LineEndingKind::DOS, Ops>(state, in, n, out, size);
    default:
      Ops::scan(state, in, n);
      *size = n;
      return in;
  }
}

}  // namespace

#endif  // EOLMORPH_ENGINE_KERNEL_BLOCKS_H_
