#include "engine/line_ending_engine.h"

#include <cerrno>
#include "engine/kernels.h"
#include "platform/page_buffer.h"
#include "platform/stream.h"

// Every helper here returns 1 on success, or 0 with *error filled.

namespace {

/// Bytes read at a time; the output of one read needs twice as much.
constexpr std::size_t kReadSize = std::size_t{128} * 1024;

/// Writes at least this large go past a block-buffered output's buffer, which would only
/// split them in two.
constexpr std::size_t kWriteThrough = std::size_t{16} * 1024;

/// The output buffer starts this far past the input's end, so that a kernel's stores do not
/// fall a whole number of pages after the loads that follow them, which the CPU would take
/// for the same address and wait on.
constexpr std::size_t kOutputSkew = 2048;

int fail(IoError* error, IoFailure failure, int code) {
  error->failure = failure;
  error->code = code != 0 ? code : EIO;
  return 0;
}

/// Writes what output holds, then all n bytes straight to its descriptor.
int writeThrough(std::FILE* output, const unsigned char* buf, std::size_t n, IoError* error) {
  errno = 0;
  if (std::fflush(output) != 0)
    return fail(error, IoFailure::WRITE, errno);
  while (n > 0) {
    int code = 0;
    const long put = writeSome(output, buf, n, &code);
    if (put < 0)
      return fail(error, IoFailure::WRITE, code);
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return 1;
}

/// Hands n bytes to output.
int writeOut(std::FILE* output, const unsigned char* buf, std::size_t n, int inBlocks,
             IoError* error) {
  if (n == 0)
    return 1;
  if (inBlocks && n >= kWriteThrough)
    return writeThrough(output, buf, n, error);
  errno = 0;
  if (std::fwrite(buf, 1, n, output) != n)
    return fail(error, IoFailure::WRITE, errno);
  return 1;
}

/// Reads what input has available into buf; *got is 0 at its end.
int readIn(std::FILE* input, unsigned char* buf, std::size_t size, std::size_t* got,
           IoError* error) {
  int code = 0;
  const long n = readAvailable(input, buf, size, &code);
  if (n < 0)
    return fail(error, IoFailure::READ, code);
  *got = static_cast<std::size_t>(n);
  return 1;
}

}  // namespace

LineEndingKind scanAndConvert(int convert, LineEndingKind target, std::FILE* input,
                              IoError* error) {
  return scanAndConvertTo(convert, target, input, stdout, error);
}

LineEndingKind scanAndConvertTo(int convert, LineEndingKind target, std::FILE* input,
                                std::FILE* output, IoError* error) {
  const Kernel& kernel = bestKernel();
  ScanState state;
  *error = IoError();
  // The buffers are the heap's, as a small stack must do, and start at a page: the read
  // copies into the input buffer at the system's full speed.
  const std::size_t room = kReadSize + (convert ? kOutputSkew + maxConvertedSize(kReadSize) : 0);
  unsigned char* const in = allocatePages(room);
  if (!in) {
    fail(error, IoFailure::READ, ENOMEM);
    return finishScan(&state);
  }
  unsigned char* out = in + kReadSize + kOutputSkew;
  const int inBlocks = convert && writesInBlocks(output);
  std::size_t n = 0;
  while (readIn(input, in, kReadSize, &n, error) && n > 0) {
    if (!convert) {
      kernel.scan(&state, in, n);
      continue;
    }
    std::size_t size;
    const unsigned char* converted = kernel.convert(&state, target, in, n, out, &size);
    if (!writeOut(output, converted, size, inBlocks, error))
      break;
  }
  freePages(in);
  return finishScan(&state);
}

void scanRange(ScanState* state, const unsigned char* in, std::size_t n) {
  bestKernel().scan(state, in, n);
}

void countRange(ScanState* state, LineCounts* counts, const unsigned char* in, std::size_t n) {
  bestKernel().count(state, counts, in, n);
}

const unsigned char* convertRange(ScanState* state, LineEndingKind target, const unsigned char* in,
                                  std::size_t n, unsigned char* out, std::size_t* size) {
  return bestKernel().convert(state, target, in, n, out, size);
}
