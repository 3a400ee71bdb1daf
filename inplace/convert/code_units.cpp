#include "inplace/convert/code_units.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t unitValue(TextEncoding e, const unsigned char* p) {
  if (unitWidth(e) == 2)
    return bigEndian(e) ? std::uint32_t{p[0]} << 8 | p[1] : std::uint32_t{p[1]} << 8 | p[0];
  return bigEndian(e) ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                            std::uint32_t{p[2]} << 8 | p[3]
                      : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[1]} << 8 | p[0];
}

void damage(UnitCheck* check, std::uint64_t at) {
  if (!check->damaged) {
    check->damaged = 1;
    check->at = at;
  }
}

/// Takes R's next unit u (ConversionTrace), of UTF-16BE when be is set.
void traceUnit(ConversionTrace* t, std::uint32_t u, int be) {
  const int high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
  const int lfByte = (u & 0xFFu) == 0x0A || u >> 8 == 0x0A;
  if (u == 0 || (t->highR != low) || (t->crR && u != 0x0A) || (lfByte && u != 0x0A) ||
      (t->latinNext && u > 0xFF)) {
    t->candidate = 0;
    return;
  }
  t->latinNext = 0;
  t->highR = high;
  if (u == 0x0A) {
    ++t->lf;
    t->crlf += static_cast<std::uint64_t>(t->crR);
    t->shifted = static_cast<int>(t->lf & 1);
    t->latinNext = t->shifted && be;
  } else if (u != 0x0D && t->shifted) {
    t->shiftedText = 1;
  }
  t->crR = u == 0x0D;
}

/// Takes R's next byte b.
void traceByte(ConversionTrace* t, TextEncoding e, unsigned char b) {
  t->lastR = b;
  if (!t->halfR) {
    t->firstR = b;
    t->halfR = 1;
    return;
  }
  t->halfR = 0;
  traceUnit(t, bigEndian(e) ? std::uint32_t{t->firstR} << 8 | b : std::uint32_t{b} << 8 | t->firstR,
            bigEndian(e));
}

/// Traces in[0, n), the bytes of the input from offset on, as a conversion's image.
void trace(ConversionTrace* t, TextEncoding e, const unsigned char* in, std::size_t n,
           std::uint64_t offset) {
  const int be = bigEndian(e);
  std::size_t lfAt = 0;  // the next LF byte's offset, from i on (n: none), once looked for
  int lfKnown = 0;
  for (std::size_t i = 0; i < n && t->candidate;) {
    // Where R's units are the input's own (an even count of CR bytes taken out, none held,
    // no unit begun and nothing it must be followed by), the units before the one next to
    // the next LF byte are checked already (whole, paired), and change nothing but at a
    // CR unit, nor end it but at a U+0000 (R holds none): they are skipped up to the first
    // of those.
    if (!t->crHeld && !t->halfR && !t->shifted && !t->crR && !t->latinNext) {
      if (!lfKnown || lfAt < i) {
        const void* lf = std::memchr(in + i, 0x0A, n - i);
        lfAt = lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - in) : n;
        lfKnown = 1;
      }
      const std::size_t withLf = i + ((lfAt - i) & ~std::size_t{1});
      const std::size_t end = withLf >= i + 2 ? withLf - 2 : i;
      std::size_t k = i;
      const std::size_t low = be ? 1 : 0;  // a unit's low byte, then its high byte
      while (k < end && !(in[k + 1 - low] == 0 && (in[k + low] == 0x0D || in[k + low] == 0)))
        k += 2;
      if (k != i) {
        const unsigned char* last = in + k - 2;
        const unsigned char hi = last[be ? 0 : 1];
        t->highR = hi >= 0xD8 && hi <= 0xDB;
        t->lastR = last[1];
        i = k;
        continue;
      }
    }
    const unsigned char b = in[i++];
    if (t->crHeld) {
      t->crHeld = 0;
      if (b == 0x0A) {
        // A CR byte before an LF byte that R has a CR byte before would not be the
        // conversion's: it writes none there.
        if (t->lastR == 0x0D) {
          t->candidate = 0;
          break;
        }
        if (t->crBytes++ == 0)
          t->firstAt = offset + i - 2;
        traceByte(t, e, b);
        continue;
      }
      traceByte(t, e, 0x0D);
    }
    if (b == 0x0D)
      t->crHeld = 1;
    else if (b == 0x0A)
      t->candidate = 0;  // an LF byte without a CR byte before it
    else
      traceByte(t, e, b);
  }
}

}  // namespace

/// Checks the units of in[0, n), whole units. UTF-16 is looked at unit by unit only in the
/// stretches where some surrogate is unpaired, which a test on vectors finds.
void checkUnits(UnitCheck* check, const unsigned char* in, std::size_t n) {
  const TextEncoding e = check->encoding;
  const std::size_t w = unitWidth(e);
  if (w == 2 && check->trace.candidate)
    trace(&check->trace, e, in, n, check->offset);
  constexpr std::size_t kStretch = 4096;
  for (std::size_t from = 0; from < n && !check->damaged; from += kStretch) {
    const std::size_t to = n - from < kStretch ? n : from + kStretch;
    if (w == 2 && to - from >= 2) {
      // Every low surrogate after a high one, every high one before a low one: a test of
      // each unit's high byte against its predecessor's, without a branch.
      const unsigned char* hi = in + (bigEndian(e) ? 0 : 1);
      unsigned bad = ((hi[from] & 0xFC) == 0xDC) != (check->pending != 0);
      for (std::size_t i = from + 2; i < to; i += 2)
        bad |= static_cast<unsigned>((hi[i] & 0xFC) == 0xDC) ^
               static_cast<unsigned>((hi[i - 2] & 0xFC) == 0xD8);
      if (!bad) {
        check->pending = (hi[to - 2] & 0xFC) == 0xD8 ? check->offset + to - 2 + 1 : 0;
        continue;
      }
    }
    for (std::size_t i = from; i < to; i += w) {
      const std::uint32_t u = unitValue(e, in + i);
      const std::uint64_t at = check->offset + i;
      if (w == 4) {
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
          damage(check, at);
        continue;
      }
      const int high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
      if (check->pending && !low)
        damage(check, check->pending - 1);
      else if (!check->pending && low)
        damage(check, at);
      check->pending = high ? at + 1 : 0;
    }
  }
  check->offset += n;
}

/// Ends the check: a high surrogate at the end is unpaired.
void finishUnitCheck(UnitCheck* check) {
  if (check->pending)
    damage(check, check->pending - 1);
  check->pending = 0;
  ConversionTrace* t = &check->trace;
  if (unitWidth(check->encoding) != 2 || check->damaged || !t->candidate)
    return;
  if (t->crHeld)
    traceByte(t, check->encoding, 0x0D);
  if (t->candidate && !t->halfR && !t->highR && !t->crR &&
      t->crBytes >= ConversionTrace::kLeastCrBytes && (t->crlf == 0 || t->crlf == t->lf) &&
      t->shiftedText) {
    damage(check, t->firstAt);
    check->crBeforeLf = t->crBytes;
  }
}
