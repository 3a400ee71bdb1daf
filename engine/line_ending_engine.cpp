#include "engine/line_ending_engine.h"

#include <cerrno>
#include <cstring>

#include "engine/kernels.h"
#include "platform/stream.h"

namespace {

/// Bytes read at a time; the output of one read needs twice as much.
constexpr std::size_t kBlockSize = std::size_t{128} * 1024;

/// Writes at least this large go past a block-buffered output's buffer, which would only
/// split them in two.
constexpr std::size_t kWriteThrough = std::size_t{16} * 1024;

/// Writes what output holds, then all n bytes straight to its descriptor; 1 on success.
int writeThrough(std::FILE* output, const unsigned char* buf, std::size_t n, int* code) {
  if (std::fflush(output) != 0) {
    *code = errno;
    return 0;
  }
  while (n > 0) {
    const long put = writeSome(output, buf, n, code);
    if (put < 0)
      return 0;
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return 1;
}

/// Hands n bytes to output; 0 and error filled when the stream refuses them.
int writeOut(std::FILE* output, const unsigned char* buf, std::size_t n, int inBlocks,
             IoError* error) {
  if (n == 0)
    return 1;
  errno = 0;
  int code = 0;
  if (inBlocks && n >= kWriteThrough) {
    if (writeThrough(output, buf, n, &code))
      return 1;
  } else if (std::fwrite(buf, 1, n, output) == n) {
    return 1;
  } else {
    code = errno;
  }
  error->failure = IoFailure::WRITE;
  error->code = code != 0 ? code : EIO;
  return 0;
}

}  // namespace

void scanRange(ScanState* state, const unsigned char* in, std::size_t n) {
  bestKernel().scan(state, in, n);
}

std::size_t convertRange(ScanState* state, LineEndingKind target, const unsigned char* in,
                         std::size_t n, unsigned char* out) {
  std::size_t size;
  const unsigned char* converted = bestKernel().convert(state, target, in, n, out, &size);
  if (converted != out && size > 0)
    std::memcpy(out, converted, size);
  return size;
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
  return scanAndConvertTo(convert, target, input, stdout, error);
}

LineEndingKind scanAndConvertTo(int convert, LineEndingKind target, std::FILE* input,
                                std::FILE* output, IoError* error) {
  const Kernel& kernel = bestKernel();
  ScanState state;
  unsigned char in[kBlockSize];
  unsigned char out[maxConvertedSize(kBlockSize)];
  const int inBlocks = convert && writesInBlocks(output);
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
      kernel.scan(&state, in, n);
      continue;
    }
    std::size_t size;
    const unsigned char* converted = kernel.convert(&state, target, in, n, out, &size);
    if (!writeOut(output, converted, size, inBlocks, error))
      break;
  }
  return finishScan(&state);
}
