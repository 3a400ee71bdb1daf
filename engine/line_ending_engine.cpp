#include "engine/line_ending_engine.h"

#include <cerrno>

#include "platform/stream.h"

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;

/// Bytes read at a time; the output of one read needs twice as much.
constexpr std::size_t kBlockSize = 64 * 1024;

/// Whether target writes line endings as found rather than rewriting them.
inline int keepsEndings(LineEndingKind target) {
  return target != LineEndingKind::MAC && target != LineEndingKind::UNIX &&
         target != LineEndingKind::DOS;
}

/// Writes the line ending for target; under the keep target, the byte that was found.
inline unsigned char* putEnding(unsigned char* out, LineEndingKind target, unsigned char found) {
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

/// Hands n bytes to stdout; 0 and error filled when the stream refuses them.
int writeOut(const unsigned char* buf, std::size_t n, IoError* error) {
  errno = 0;
  if (n == 0 || std::fwrite(buf, 1, n, stdout) == n)
    return 1;
  error->failure = IoFailure::WRITE;
  error->code = errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace

void scanRange(ScanState* state, const unsigned char* in, std::size_t n) {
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
    }
  }
  *state = s;
}

std::size_t convertRange(ScanState* state, LineEndingKind target, const unsigned char* in,
                         std::size_t n, unsigned char* out) {
  ScanState s = *state;
  unsigned char* o = out;
  const int keep = keepsEndings(target);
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
      *o++ = c;
    }
  }
  *state = s;
  return static_cast<std::size_t>(o - out);
}

LineEndingKind finishScan(ScanState* state) {
  state->sawCR |= state->pendingCR;
  state->pendingCR = 0;
  const int seen = state->sawCR + state->sawLF + state->sawCRLF;
  if (seen > 1)
    return LineEndingKind::MIXED;
  if (state->sawCR)
    return LineEndingKind::MAC;
  if (state->sawLF)
    return LineEndingKind::UNIX;
  if (state->sawCRLF)
    return LineEndingKind::DOS;
  return LineEndingKind::NORC;
}

LineEndingKind scanAndConvert(int convert, LineEndingKind target, std::FILE* input,
                              IoError* error) {
  ScanState state;
  unsigned char in[kBlockSize];
  unsigned char out[maxConvertedSize(kBlockSize)];
  const int keep = keepsEndings(target);
  *error = IoError();
  for (;;) {
    int readError = 0;
    long got = readAvailable(input, in, sizeof in, &readError);
    if (got < 0) {
      error->failure = IoFailure::READ;
      error->code = readError;
      break;
    }
    if (got == 0)
      break;
    const std::size_t n = static_cast<std::size_t>(got);
    if (!convert) {
      scanRange(&state, in, n);
    } else if (keep) {
      scanRange(&state, in, n);
      if (!writeOut(in, n, error))
        break;
    } else {
      if (!writeOut(out, convertRange(&state, target, in, n, out), error))
        break;
    }
  }
  return finishScan(&state);
}
