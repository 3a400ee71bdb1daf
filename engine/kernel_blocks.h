// The block kernels behind the engine's fast paths. Each instruction set includes this
// from a source file of its own, compiled with that set's flags, and supplies Ops:
// masks(p) turns 64 bytes into CR and LF bit masks, copy64(dst, src) copies 64 bytes,
// replace(dst, src, from, to) copies 64 bytes turning every `from` into `to`, and scan; a
// vector set gives only its primitives, and VectorOps makes these from them. Everything
// here has internal linkage so that no copy compiled for one instruction set can be picked
// by the linker for another.
#ifndef EOLMORPH_ENGINE_KERNEL_BLOCKS_H_
#define EOLMORPH_ENGINE_KERNEL_BLOCKS_H_

#include <cstdint>
#include <cstring>

#include "engine/kernels.h"

// The per-block step is called from two loops; it has to be inlined into both to run at
// speed, whatever the compiler's budget says.
#if defined(__GNUC__)
#define EOLMORPH_ALWAYS_INLINE __attribute__((always_inline))
#else
#define EOLMORPH_ALWAYS_INLINE
#endif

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

/// The block operations of a vector instruction set, made from its primitives in V: Vec,
/// load, store, equal (bytes equal to a byte value, as all-ones lanes), bits (one bit per
/// byte lane), select (where mask, a, else b), andNot (~a & b), both, either, zero and any.
template <class V>
struct VectorOps : V {
  using Vec = typename V::Vec;
  static constexpr std::size_t kWidth = sizeof(Vec);

  static BlockMasks masks(const unsigned char* p) {
    BlockMasks m{0, 0};
    for (std::size_t k = 0; k < kBlock; k += kWidth) {
      const Vec x = V::load(p + k);
      m.cr |= V::bits(V::equal(x, kCR)) << k;
      m.lf |= V::bits(V::equal(x, kLF)) << k;
    }
    return m;
  }
  static void copy64(unsigned char* dst, const unsigned char* src) {
    for (std::size_t k = 0; k < kBlock; k += kWidth)
      V::store(dst + k, V::load(src + k));
  }
  static void replace(unsigned char* dst, const unsigned char* src, unsigned char from,
                      unsigned char to) {
    const Vec with = V::splat(to);
    for (std::size_t k = 0; k < kBlock; k += kWidth) {
      const Vec x = V::load(src + k);
      V::store(dst + k, V::select(V::equal(x, from), with, x));
    }
  }
  static void scan(ScanState* state, const unsigned char* in, std::size_t n);
};

/// What a block needs to reach target T: bytes to drop, bytes to rewrite (a lone CR to LF
/// for UNIX, a lone LF to CR for MAC), places to add a byte (for DOS), and whether an LF
/// goes after the block's last byte.
struct Edits {
  std::uint64_t drop = 0, change = 0, add = 0, addAfterBlock = 0;
  bool any() const { return (drop | change | add | addAfterBlock) != 0; }
};

/// The edits of a block of len bytes with masks m; prevCR as Sightings::note gives it,
/// nextIsLF whether the byte after the block is an LF.
template <LineEndingKind T>
inline Edits editsOf(BlockMasks m, std::uint64_t prevCR, std::uint64_t nextIsLF, std::size_t len) {
  Edits e;
  const std::uint64_t nextLF = (m.lf >> 1) | (nextIsLF << 63);
  if (T == LineEndingKind::UNIX) {
    e.drop = m.cr & nextLF;     // the CR of a pair: its LF stays
    e.change = m.cr & ~nextLF;  // a lone CR becomes LF
  } else if (T == LineEndingKind::MAC) {
    e.drop = m.lf & prevCR;     // the LF of a pair: its CR stays
    e.change = m.lf & ~prevCR;  // a lone LF becomes CR
  } else {
    const std::uint64_t loneCR = m.cr & ~nextLF;
    e.add = (m.lf & ~prevCR) | (loneCR << 1);  // a CR before a lone LF, an LF after a lone CR
    e.addAfterBlock = len == kBlock ? loneCR >> 63 : 0;
  }
  return e;
}

/// Writes the block at src (len bytes, 130 readable) to o with its edits made, and returns
/// the end of what it wrote. The block is stored whole and then mended in place: for every
/// byte to drop, the rest of the block is stored again one place further back; for every
/// byte to add, one place further on. The first two mends are made whether or not the block
/// needs them (a missing one lands past the block's end), so that the usual block of text
/// takes no branch on its number of line endings. Stores run up to 128 bytes past the
/// block's end, into room that the next block overwrites.
///
/// Two choices stick once a block of the range has made them, so that text with a line
/// ending in most blocks takes no branch on whether this one has: mode.rewriting, to rewrite
/// bytes as they are copied (every CR to LF for UNIX, every LF to CR for MAC, a dropped one
/// too), and mode.dropping, to make the mends at all (text with only lone line endings, MAC
/// to UNIX say, never needs one).
struct StoreMode {
  bool rewriting = false;
  bool dropping = false;
};

template <LineEndingKind T, class Ops>
inline unsigned char* storeEdited(unsigned char* o, const unsigned char* src, std::size_t len,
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

/// Whether a stretch that scanned as piece could need a change for target T.
template <LineEndingKind T>
inline bool mayChange(const ScanState& piece) {
  if (T == LineEndingKind::UNIX)
    return piece.sawCR || piece.sawCRLF || piece.pendingCR;  // any CR
  if (T == LineEndingKind::MAC)
    return piece.sawLF || piece.sawCRLF;                 // any LF
  return piece.sawCR || piece.sawLF || piece.pendingCR;  // any lone CR or LF
}

/// Stretches scanned whole, at the kernel's fastest, before the first change is looked for
/// block by block.
constexpr std::size_t kPiece = 4096;

/// Blocks are read straight from the input while this much of it is left; the rest is
/// read from a zero-padded copy, since a block's mends read up to 130 bytes from its start.
constexpr std::size_t kDirect = 3 * kBlock;

/// Converts to MAC, UNIX or DOS. Stretches and then blocks already in the target form are
/// left where they are until one needs a change; from then on every block is stored, and a
/// range wholly in the target form is its own conversion and costs no copy.
///
/// Within the range a line ending is rewritten as a whole. Only at the range's ends does
/// the byte-by-byte rule show: a CR that ends the range has written its line ending
/// already, so an LF that opens the next range writes nothing.
template <LineEndingKind T, class Ops>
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
    Ops::scan(&piece, in + i, kPiece);
    if (mayChange<T>(piece))
      break;
    seen.loneCR |= static_cast<std::uint64_t>(piece.sawCR);
    seen.loneLF |= static_cast<std::uint64_t>(piece.sawLF);
    seen.pairs |= static_cast<std::uint64_t>(piece.sawCRLF);
    seen.carry = static_cast<std::uint64_t>(piece.pendingCR);
    i += kPiece;
  }

  unsigned char* o = nullptr;  // set once the first change is met
  StoreMode mode;
  auto visit = [&](const unsigned char* src, std::size_t len) EOLMORPH_ALWAYS_INLINE {
    const BlockMasks m = Ops::masks(src);
    const std::uint64_t prevCR = seen.note(len, m);
    const Edits e = editsOf<T>(m, prevCR, src[kBlock] == kLF, len);
    if (!o) {
      if (!e.any())
        return;
      std::memcpy(out, in + start, i - start);
      o = out + (i - start);
    }
    o = storeEdited<T, Ops>(o, src, len, e, &mode);
  };
  for (; n - i >= kDirect; i += kBlock)
    visit(in + i, kBlock);
  if (i < n) {
    unsigned char pad[kDirect + 2 * kBlock] = {};
    std::memcpy(pad, in + i, n - i);
    for (std::size_t j = 0; i < n; i += kBlock, j += kBlock)
      visit(pad + j, n - i < kBlock ? n - i : kBlock);
  }

  seen.store(state);
  if (!o) {
    *size = n - start;
    if (start == 0)  // nothing changed: the range is its own conversion
      return in;
    std::memcpy(out, in + start, n - start);
    return out;
  }
  *size = static_cast<std::size_t>(o - out);
  return out;
}

template <class V>
void VectorOps<V>::scan(ScanState* state, const unsigned char* in, std::size_t n) {
  scanVectors<VectorOps<V>>(state, in, n);
}

template <class Ops>
inline const unsigned char* convertWith(ScanState* state, LineEndingKind target,
                                        const unsigned char* in, std::size_t n, unsigned char* out,
                                        std::size_t* size) {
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
