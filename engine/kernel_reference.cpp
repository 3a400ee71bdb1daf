#include "engine/kernels.h"

#include <cstdint>

// The byte-at-a-time statement of the conversion rules: each line ending is written the
// moment its CR or lone LF is read, and nothing is held back.

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;

/// Whether target writes every line ending as found (MIXED, or no convention at all).
int keepsLineEndings(LineEndingKind target) { return !isConvention(target); }

/// Writes the line ending for target; under the keep target, the byte that was found.
unsigned char* putEnding(unsigned char* out, LineEndingKind target, unsigned char found) {
  switch (target) {
    case LineEndingKind::MAC:
      *out++ = kCR;
      break;
    case LineEndingKind::UNIX:
      *out++ = kLF;
      break;
    case LineEndingKind::DOS:
      *out++ = kCR;
      *out++ = kLF;
      break;
    default:
      *out++ = found;
      break;
  }
  return out;
}

void scanReference(ScanState* state, const unsigned char* in, std::size_t n) {
  ScanState s = *state;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = in[i];
    if (c == kCR) {
      s.sawCR |= s.pendingCR;
      s.pendingCR = 1;
    } else if (c == kLF) {
      if (s.pendingCR)
        s.sawCRLF = 1;
      else
        s.sawLF = 1;
      s.pendingCR = 0;
    } else {
      s.sawCR |= s.pendingCR;
      s.pendingCR = 0;
      s.sawNUL |= c == 0 && s.findNUL;
    }
  }
  *state = s;
}

std::size_t convertReference(ScanState* state, LineEndingKind target, const unsigned char* in,
                             std::size_t n, unsigned char* out) {
  ScanState s = *state;
  unsigned char* o = out;
  const int keep = keepsLineEndings(target);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = in[i];
    if (c == kCR) {
      s.sawCR |= s.pendingCR;
      s.pendingCR = 1;
      o = putEnding(o, target, kCR);
    } else if (c == kLF) {
      if (s.pendingCR) {
        // The CR already wrote this pair's line ending.
        s.sawCRLF = 1;
        s.pendingCR = 0;
        if (keep)
          *o++ = kLF;
      } else {
        s.sawLF = 1;
        o = putEnding(o, target, kLF);
      }
    } else {
      s.sawCR |= s.pendingCR;
      s.pendingCR = 0;
      s.sawNUL |= c == 0 && s.findNUL;
      *o++ = c;
    }
  }
  *state = s;
  return static_cast<std::size_t>(o - out);
}

/// Whether a line ending of this kind is in target's form; under a target that is no form,
/// every one is.
int inForm(LineEndingKind kind, LineEndingKind target) {
  return keepsLineEndings(target) || kind == target;
}

/// Counts one line ending of kind whose first byte is at offset.
void countEnding(LineCounts* c, LineEndingKind kind, std::uint64_t offset) {
  if (!c->firstOffLine && !inForm(kind, c->target)) {
    c->firstOffLine = c->loneCR + c->loneLF + c->crlf + 1;
    c->firstOffOffset = offset;
  }
  if (kind == LineEndingKind::MAC)
    ++c->loneCR;
  else if (kind == LineEndingKind::UNIX)
    ++c->loneLF;
  else
    ++c->crlf;
}

void countReference(ScanState* state, LineCounts* counts, const unsigned char* in, std::size_t n) {
  int pendingCR = state->pendingCR;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t at = counts->bytes + i;
    if (pendingCR)
      countEnding(counts, in[i] == kLF ? LineEndingKind::DOS : LineEndingKind::MAC, at - 1);
    else if (in[i] == kLF)
      countEnding(counts, LineEndingKind::UNIX, at);
    pendingCR = in[i] == kCR;
  }
  counts->bytes += n;
  scanReference(state, in, n);
}

const unsigned char* convertReferenceInto(ScanState* state, LineEndingKind target,
                                          const unsigned char* in, std::size_t n,
                                          unsigned char* out, std::size_t* size) {
  *size = convertReference(state, target, in, n, out);
  return out;
}

// Text of code units, one unit at a time: each unit's value put together from its bytes,
// its line ending written as the units of the encoding's CR and LF.

/// The value of the unit at p.
std::uint32_t unitAt(TextEncoding e, const unsigned char* p) {
  const std::size_t w = unitWidth(e);
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < w; ++k)
    v |= static_cast<std::uint32_t>(p[bigEndian(e) ? w - 1 - k : k]) << (8 * k);
  return v;
}

/// Writes the unit of value v at o; returns the end of it.
unsigned char* putUnit(TextEncoding e, unsigned char* o, std::uint32_t v) {
  const std::size_t w = unitWidth(e);
  for (std::size_t k = 0; k < w; ++k)
    o[bigEndian(e) ? w - 1 - k : k] = static_cast<unsigned char>(v >> (8 * k));
  return o + w;
}

/// The line ending for target as units; under the keep target, the unit that was found.
unsigned char* putUnitEnding(TextEncoding e, unsigned char* o, LineEndingKind target,
                             std::uint32_t found) {
  if (target == LineEndingKind::MAC || target == LineEndingKind::DOS)
    o = putUnit(e, o, kCR);
  if (target == LineEndingKind::UNIX || target == LineEndingKind::DOS)
    o = putUnit(e, o, kLF);
  if (keepsLineEndings(target))
    o = putUnit(e, o, found);
  return o;
}

/// Scans, and with out converts, the units of in[0, n); returns the end of the output.
unsigned char* stepUnits(TextEncoding e, ScanState* state, LineEndingKind target,
                         const unsigned char* in, std::size_t n, unsigned char* out) {
  ScanState s = *state;
  const std::size_t w = unitWidth(e);
  unsigned char* o = out;
  for (std::size_t i = 0; i + w <= n; i += w) {
    const std::uint32_t u = unitAt(e, in + i);
    if (u == kCR) {
      s.sawCR |= s.pendingCR;
      s.pendingCR = 1;
      if (o)
        o = putUnitEnding(e, o, target, u);
    } else if (u == kLF) {
      const int paired = s.pendingCR;
      s.sawCRLF |= paired;
      s.sawLF |= !paired;
      s.pendingCR = 0;
      if (o && (!paired || keepsLineEndings(target)))
        o = paired ? putUnit(e, o, u) : putUnitEnding(e, o, target, u);
    } else {
      s.sawCR |= s.pendingCR;
      s.pendingCR = 0;
      s.sawNUL |= u == 0 && s.findNUL;
      if (o)
        o = putUnit(e, o, u);
    }
  }
  *state = s;
  return o;
}

void scanUnitsReference(TextEncoding e, ScanState* state, const unsigned char* in, std::size_t n) {
  stepUnits(e, state, LineEndingKind::MIXED, in, n, nullptr);
}

const unsigned char* convertUnitsReference(TextEncoding e, ScanState* state, LineEndingKind target,
                                           const unsigned char* in, std::size_t n,
                                           unsigned char* out, std::size_t* size) {
  *size = static_cast<std::size_t>(stepUnits(e, state, target, in, n, out) - out);
  return out;
}

void countUnitsReference(TextEncoding e, ScanState* state, LineCounts* counts,
                         const unsigned char* in, std::size_t n) {
  const std::size_t w = unitWidth(e);
  int pendingCR = state->pendingCR;
  for (std::size_t i = 0; i + w <= n; i += w) {
    const std::uint32_t u = unitAt(e, in + i);
    const std::uint64_t at = counts->bytes + i;
    if (pendingCR)
      countEnding(counts, u == kLF ? LineEndingKind::DOS : LineEndingKind::MAC, at - w);
    else if (u == kLF)
      countEnding(counts, LineEndingKind::UNIX, at);
    pendingCR = u == kCR;
  }
  counts->bytes += n;
  scanUnitsReference(e, state, in, n);
}

}  // namespace

const Kernel kReferenceKernel = {"reference",           alwaysSupported,    scanReference,
                                 convertReferenceInto,  countReference,     scanUnitsReference,
                                 convertUnitsReference, countUnitsReference};
