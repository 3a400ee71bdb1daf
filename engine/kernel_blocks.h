// The block kernel behind every fast heart. Each instruction set includes it from a source
// file of its own, compiled with that set's flags, and supplies the load that turns 64 bytes
// into CR and LF bit masks. Everything here has internal linkage so that no copy compiled
// for one instruction set can be picked by the linker for another.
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

/// Copies len bytes with a few fixed-width moves, never touching a byte outside either range.
inline void copyRun(unsigned char* dst, const unsigned char* src, std::size_t len) {
  if (len >= 32) {
    if (len > 256) {
      std::memcpy(dst, src, len);
      return;
    }
    std::size_t k = 0;
    for (; k + 32 <= len; k += 32)
      std::memcpy(dst + k, src + k, 32);
    if (k < len)
      std::memcpy(dst + len - 32, src + len - 32, 32);
  } else if (len >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + len - 16, src + len - 16, 16);
  } else if (len >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + len - 8, src + len - 8, 8);
  } else if (len >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + len - 4, src + len - 4, 4);
  } else if (len > 0) {
    dst[0] = src[0];
    dst[len - 1] = src[len - 1];
    dst[len / 2] = src[len / 2];
  }
}

/// Walks in[0, n) a block at a time; a short last block is loaded from a zero-padded copy.
/// visit(i, len, masks) sees each block at offset i with len valid bytes.
template <class Load, class Visit>
inline void forEachBlock(const unsigned char* in, std::size_t n, Load load, Visit visit) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    visit(i, kBlock, load(in + i));
  if (i < n) {
    unsigned char pad[kBlock] = {};
    std::memcpy(pad, in + i, n - i);
    visit(i, n - i, load(pad));
  }
}

/// The classification of a stretch of blocks, as bit masks folded together.
struct Sightings {
  std::uint64_t carry;  ///< The last byte seen was a CR.
  std::uint64_t loneCR = 0, loneLF = 0, pairs = 0;

  /// Notes one block; returns prevCR, whose bit i says byte i - 1 was a CR.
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

template <class Load>
inline void scanBlocks(ScanState* state, const unsigned char* in, std::size_t n, Load load) {
  Sightings seen{static_cast<std::uint64_t>(state->pendingCR)};
  forEachBlock(in, n, load, [&](std::size_t, std::size_t len, BlockMasks m) { seen.note(len, m); });
  seen.store(state);
}

/// Converts to MAC, UNIX or DOS. Within the range a line ending is rewritten as a whole;
/// only at the range's ends does the byte-by-byte rule show: a CR at the end has written its
/// line ending already, so an LF that opens the next range writes nothing.
/// Events are the bytes that do not pass through unchanged: every CR for UNIX, every LF
/// for MAC, every lone CR and lone LF for DOS. Text already in the target form has none.
template <LineEndingKind T, class Load>
inline std::size_t convertBlocks(ScanState* state, const unsigned char* in, std::size_t n,
                                 unsigned char* out, Load load) {
  Sightings seen{static_cast<std::uint64_t>(state->pendingCR)};
  unsigned char* o = out;
  std::size_t runStart = state->pendingCR && n > 0 && in[0] == kLF ? 1 : 0;
  std::uint64_t skip = runStart;
  forEachBlock(in, n, load, [&](std::size_t i, std::size_t len, BlockMasks m) {
    const std::uint64_t prevCR = seen.note(len, m);
    std::uint64_t events;
    if (T == LineEndingKind::UNIX) {
      events = m.cr;
    } else if (T == LineEndingKind::MAC) {
      events = m.lf;
    } else {
      const std::uint64_t nextIsLF = i + kBlock < n && in[i + kBlock] == kLF;
      const std::uint64_t nextLF = (m.lf >> 1) | (nextIsLF << 63);
      events = (m.lf & ~prevCR) | (m.cr & ~nextLF);
    }
    events &= ~skip;
    skip = 0;
    while (events) {
      const std::size_t p = i + lowestBit(events);
      events &= events - 1;
      copyRun(o, in + runStart, p - runStart);
      o += p - runStart;
      runStart = p + 1;
      if (T == LineEndingKind::UNIX) {
        if (p + 1 == n || in[p + 1] != kLF)  // else the LF that follows is copied as the ending
          *o++ = kLF;
      } else if (T == LineEndingKind::MAC) {
        if (p == 0 || in[p - 1] != kCR)  // else the CR before it was copied as the ending
          *o++ = kCR;
      } else {
        o[0] = kCR;
        o[1] = kLF;
        o += 2;
      }
    }
  });
  copyRun(o, in + runStart, n - runStart);
  o += n - runStart;
  seen.store(state);
  return static_cast<std::size_t>(o - out);
}

template <class Load>
inline std::size_t convertWith(ScanState* state, LineEndingKind target, const unsigned char* in,
                               std::size_t n, unsigned char* out, Load load) {
  switch (target) {
    case LineEndingKind::MAC:
      return convertBlocks<LineEndingKind::MAC>(state, in, n, out, load);
    case LineEndingKind::UNIX:
      return convertBlocks<LineEndingKind::UNIX>(state, in, n, out, load);
    case LineEndingKind::DOS:
      return convertBlocks<LineEndingKind::DOS>(state, in, n, out, load);
    default:
      scanBlocks(state, in, n, load);
      std::memcpy(out, in, n);
      return n;
  }
}

}  // namespace

#endif  // EOLMORPH_ENGINE_KERNEL_BLOCKS_H_
