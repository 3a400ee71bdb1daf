// Text of 16- or 32-bit code units, 64 units at a time: a kernel's Ops gives
// unitMasks<E, kFindNUL>(p), the masks of the 64 units at p (64 * unitWidth(E) bytes), a bit
// for each unit, made with comparisons of 16- or 32-bit lanes where the kernel has them.
// In these masks a block is 64 units, so that the scan and the count of blocks of bytes
// serve for them unchanged (scanBlocksWith, countBlocksWith, on blocks of units); only
// places become units, and offsets bytes again. The store step copies the units between
// edits and writes the edited ones: a UTF-16 line ending is rarely within a few units of the
// next.
#ifndef EOLMORPH_ENGINE_BLOCK_UNITS_H_
#define EOLMORPH_ENGINE_BLOCK_UNITS_H_

#include <cstring>

#include "engine/block_convert.h"
#include "engine/block_count.h"

namespace {

/// The masks of the 64 units of E at p, from plain loads of the units: the way of a kernel
/// without lanes of the unit's width.
template <TextEncoding E, bool kFindNUL>
inline BlockMasks unitMasksOneByOne(const unsigned char* p) {
  constexpr std::size_t kW = unitWidth(E);
  BlockMasks m{0, 0};
  for (unsigned k = 0; k < kBlock; ++k) {
    std::uint32_t v = 0;
    std::memcpy(&v, p + k * kW, kW);  // the bytes as they lie, as unitPattern gives them
    if (kW == 2)
      v &= 0xFFFFu;
    m.cr |= static_cast<std::uint64_t>(v == unitPattern(E, kCR)) << k;
    m.lf |= static_cast<std::uint64_t>(v == unitPattern(E, kLF)) << k;
    if (kFindNUL)
      m.nul |= static_cast<std::uint64_t>(v == 0) << k;
  }
  return m;
}

/// The bytes of the units of E of value v, repeated to fill 4 bytes.
template <TextEncoding E>
struct UnitBytes {
  unsigned char byte[4];
  explicit UnitBytes(std::uint32_t v) {
    const std::uint32_t p = unitPattern(E, v) | (unitWidth(E) == 2 ? unitPattern(E, v) << 16 : 0);
    std::memcpy(byte, &p, sizeof byte);
  }
};

/// Writes the len units of E at src with edits e made (see Edits; for DOS each unit that
/// grows becomes CR LF); returns the end of what it wrote.
template <LineEndingKind T, TextEncoding E>
inline unsigned char* storeUnits(unsigned char* o, const unsigned char* src, std::size_t len,
                                 Edits e) {
  constexpr std::size_t kW = unitWidth(E);
  const UnitBytes<E> cr(kCR), lf(kLF);
  std::uint64_t at = e.drop | e.change | e.grow;
  std::size_t from = 0;
  while (at) {
    const unsigned b = lowestBit(at);
    at &= at - 1;
    std::memcpy(o, src + from * kW, (b - from) * kW);
    o += (b - from) * kW;
    from = b + 1;
    if ((e.drop >> b) & 1)
      continue;
    if (T == LineEndingKind::MAC || T == LineEndingKind::DOS) {
      std::memcpy(o, cr.byte, kW);
      o += kW;
    }
    if (T == LineEndingKind::UNIX || T == LineEndingKind::DOS) {
      std::memcpy(o, lf.byte, kW);
      o += kW;
    }
  }
  std::memcpy(o, src + from * kW, (len - from) * kW);
  return o + (len - from) * kW;
}

/// Converts to MAC, UNIX or DOS as convertBlocks does bytes: blocks already in the target
/// form are left where they are until one needs a change, and a range wholly in the form is
/// its own conversion.
template <LineEndingKind T, class Ops, TextEncoding E, bool kFindNUL>
inline const unsigned char* convertUnitsAs(ScanState* state, const unsigned char* in, std::size_t n,
                                           unsigned char* out, std::size_t* size) {
  constexpr std::size_t kW = unitWidth(E), kSpan = kBlock * kW;
  const UnitBytes<E> lfUnit(kLF);
  auto isLF = [&lfUnit](const unsigned char* p) { return std::memcmp(p, lfUnit.byte, kW) == 0; };
  Sightings seen{static_cast<std::uint64_t>(state->pendingCR)};
  std::size_t i = 0;
  if (state->pendingCR && n >= kW && isLF(in)) {
    // The CR that ended the range before wrote this pair's line ending.
    seen.note(1, BlockMasks{0, 1});
    i = kW;
  }
  const std::size_t start = i;
  unsigned char* o = nullptr;  // set once the first change is met
  auto visit = [&](const unsigned char* src, std::size_t len, bool nextIsLF)
                   EOLMORPH_ALWAYS_INLINE {
                     const BlockMasks m = BlockOf<Ops, E, kFindNUL>::masks(src);
                     const std::uint64_t prevCR = seen.note(len, m);
                     const Edits e = editsOf<T>(m, prevCR, nextIsLF, len);
                     if (!o) {
                       if (!e.any())
                         return;
                       std::memcpy(out, in + start, i - start);
                       o = out + (i - start);
                     }
                     o = storeUnits<T, E>(o, src, len, e);
                   };
  for (; i + kSpan <= n; i += kSpan)
    visit(in + i, kBlock, i + kSpan + kW <= n && isLF(in + i + kSpan));
  if (i + kW <= n) {
    unsigned char pad[kSpan] = {};
    std::memcpy(pad, in + i, n - i);
    visit(pad, (n - i) / kW, false);
  }
  seen.store(state);
  return convertedAt(in, n, start, out, o, size);
}

/// Kernel::scanUnits, convertUnits and countUnits for a kernel whose block operations are
/// Ops: the encoding and the NUL pass chosen once for the range.
template <class Ops>
struct UnitKernel {
  template <TextEncoding E>
  static void scanAs(ScanState* state, const unsigned char* in, std::size_t n) {
    if (state->findNUL)
      scanBlocksWith<Ops, true, E>(state, in, n);
    else
      scanBlocksWith<Ops, false, E>(state, in, n);
  }
  static void scan(TextEncoding e, ScanState* state, const unsigned char* in, std::size_t n) {
    switch (e) {
      case TextEncoding::UTF16LE:
        return scanAs<TextEncoding::UTF16LE>(state, in, n);
      case TextEncoding::UTF16BE:
        return scanAs<TextEncoding::UTF16BE>(state, in, n);
      case TextEncoding::UTF32LE:
        return scanAs<TextEncoding::UTF32LE>(state, in, n);
      default:
        return scanAs<TextEncoding::UTF32BE>(state, in, n);
    }
  }

  template <TextEncoding E>
  static void countAs(ScanState* state, LineCounts* counts, const unsigned char* in,
                      std::size_t n) {
    if (state->findNUL)
      countBlocksWith<Ops, true, E>(state, counts, in, n);
    else
      countBlocksWith<Ops, false, E>(state, counts, in, n);
  }
  static void count(TextEncoding e, ScanState* state, LineCounts* counts, const unsigned char* in,
                    std::size_t n) {
    switch (e) {
      case TextEncoding::UTF16LE:
        return countAs<TextEncoding::UTF16LE>(state, counts, in, n);
      case TextEncoding::UTF16BE:
        return countAs<TextEncoding::UTF16BE>(state, counts, in, n);
      case TextEncoding::UTF32LE:
        return countAs<TextEncoding::UTF32LE>(state, counts, in, n);
      default:
        return countAs<TextEncoding::UTF32BE>(state, counts, in, n);
    }
  }

  template <TextEncoding E, bool kFindNUL>
  static const unsigned char* convertTo(ScanState* state, LineEndingKind target,
                                        const unsigned char* in, std::size_t n, unsigned char* out,
                                        std::size_t* size) {
    switch (target) {
      case LineEndingKind::MAC:
        return convertUnitsAs<LineEndingKind::MAC, Ops, E, kFindNUL>(state, in, n, out, size);
      case LineEndingKind::UNIX:
        return convertUnitsAs<LineEndingKind::UNIX, Ops, E, kFindNUL>(state, in, n, out, size);
      case LineEndingKind::DOS:
        return convertUnitsAs<LineEndingKind::DOS, Ops, E, kFindNUL>(state, in, n, out, size);
      default:
        scanAs<E>(state, in, n);
        *size = n;
        return in;
    }
  }
  template <TextEncoding E>
  static const unsigned char* convertAs(ScanState* state, LineEndingKind target,
                                        const unsigned char* in, std::size_t n, unsigned char* out,
                                        std::size_t* size) {
    if (state->findNUL)
      return convertTo<E, true>(state, target, in, n, out, size);
    return convertTo<E, false>(state, target, in, n, out, size);
  }
  static const unsigned char* convert(TextEncoding e, ScanState* state, LineEndingKind target,
                                      const unsigned char* in, std::size_t n, unsigned char* out,
                                      std::size_t* size) {
    switch (e) {
      case TextEncoding::UTF16LE:
        return convertAs<TextEncoding::UTF16LE>(state, target, in, n, out, size);
      case TextEncoding::UTF16BE:
        return convertAs<TextEncoding::UTF16BE>(state, target, in, n, out, size);
      case TextEncoding::UTF32LE:
        return convertAs<TextEncoding::UTF32LE>(state, target, in, n, out, size);
      default:
        return convertAs<TextEncoding::UTF32BE>(state, target, in, n, out, size);
    }
  }
};

}  // namespace

#endif  // EOLMORPH_ENGINE_BLOCK_UNITS_H_
