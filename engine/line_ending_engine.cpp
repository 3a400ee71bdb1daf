#include "engine/line_ending_engine.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "engine/kernels.h"
#include "engine/parallel_convert.h"
#include "platform/page_buffer.h"
#include "platform/process.h"
#include "platform/stream.h"

// Every helper here returns 1 on success, or 0 with *error filled.

namespace {

/// Bytes read at a time: fewer reads cost fewer system calls. On one thread of an AMD EPYC
/// Zen 4, -c went from 1.23 to 1.07 x the time of cat (lower quartile of 40 paired runs)
/// when its reads grew from 128 KiB to 1 MiB.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

/// A read is converted this much at a time, into output room for this much: the range
/// that comes back as itself (already in the target form) is written from the input, as
/// one write with the like ranges beside it, and touches no output room; the room stays
/// small whatever the read.
constexpr std::size_t kConvertSize = std::size_t{128} * 1024;

/// Into a pipe, the most threads. The pipe's copies, the writer's in and its reader's out,
/// one after the other, are what the output waits on: the writing thread converts each
/// chunk itself just before it writes it, so that the bytes it copies are in its own cache
/// rather than another CPU's, and two threads reading ahead keep it fed (more only wait and
/// wake, taking CPU time that a busy machine is short of).
constexpr unsigned kPipeThreads = 3;

constexpr unsigned char kCarriageReturn = 0x0D;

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

/// Where the parallel path writes: output, as writeOut writes.
struct OutputSink {
  std::FILE* output;
  int inBlocks;
};

/// Hands the parts' bytes to output as writeOut would, those of several large parts in as
/// few writes as may be.
int writeOutParts(std::FILE* output, const OutputPart* parts, std::size_t count, int inBlocks,
                  IoError* error) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i)
    total += parts[i].size;
  if (count == 1 || !inBlocks || total < kWriteThrough) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!writeOut(output, parts[i].data, parts[i].size, inBlocks, error))
        return 0;
    }
    return 1;
  }
  errno = 0;
  if (std::fflush(output) != 0)
    return fail(error, IoFailure::WRITE, errno);
  WritePart left[kMostOutputParts];
  count = count < kMostOutputParts ? count : kMostOutputParts;
  for (std::size_t i = 0; i < count; ++i)
    left[i] = WritePart{parts[i].data, parts[i].size};
  for (std::size_t first = 0; total > 0;) {
    int code = 0;
    const long put = writeSomeParts(output, left + first, count - first, &code);
    if (put <= 0)
      return fail(error, IoFailure::WRITE, put < 0 ? code : EIO);
    auto done = static_cast<std::size_t>(put);
    total -= done;
    for (; first < count && done >= left[first].size; ++first)
      done -= left[first].size;
    if (first < count) {
      left[first].data += done;
      left[first].size -= done;
    }
  }
  return 1;
}

int takeOutput(void* sink, const OutputPart* parts, std::size_t count, std::size_t*, int* code) {
  const auto* s = static_cast<const OutputSink*>(sink);
  IoError error;
  if (writeOutParts(s->output, parts, count, s->inBlocks, &error))
    return 1;
  *code = error.code;
  return 0;
}

long readInputAt(void* source, std::uint64_t offset, unsigned char* buf, std::size_t size,
                 int* error) {
  return readAt(static_cast<std::FILE*>(source), offset, buf, size, error);
}

/// When what is left of input is a regular file large enough, reads it on several threads
/// (unless EOLMORPH_THREADS says 1) and leaves input's descriptor where one pass would have.
/// Returns 1 when input is done with (read to its end, or failed: *error says how), 0 when
/// the loop of scanAndConvertTo is to read what is left: all of it (the threads' buffers
/// could not be had, too), or what the file grew by while it was read.
int convertLargeFile(int convert, LineEndingKind target, std::FILE* input, std::FILE* output,
                     ScanState* state, IoError* error) {
  std::uint64_t position = 0, size = 0;
  if (!regularFileSpan(input, &position, &size) || size <= position ||
      size - position < kParallelMinimum)
    return 0;
  ParallelJob job;
  const int toPipe = convert && writesToPipe(output);
  const unsigned cpus = usableCpuCount();
  job.workers = parallelWorkers(std::getenv("EOLMORPH_THREADS"),
                                toPipe && cpus > kPipeThreads ? kPipeThreads : cpus);
  if (job.workers == 0)
    return 0;
  job.readAhead = toPipe;
  OutputSink sink{output, convert && writesInBlocks(output)};
  job.convert = convert;
  job.target = target;
  job.readAt = readInputAt;
  job.source = input;
  job.offset = position;
  job.end = size;
  job.take = takeOutput;
  job.sink = &sink;
  int noBuffers = 0;
  job.noBuffers = &noBuffers;
  std::uint64_t reached = position;
  const int ok = convertInParallel(job, state, &reached, error);
  if (!ok && noBuffers) {
    // The threads' buffers could not be had, and nothing was read: one pass does it all, as
    // it does on one thread (and fails as it does there, should its buffers not be had).
    *error = IoError();
    return 0;
  }
  if (!setReadPosition(input, reached) && ok) {
    fail(error, IoFailure::READ, errno);
    return 1;
  }
  // A file that ended before its size had shrunk: one pass would have met that end too.
  return !ok || reached < size;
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
  if (convertLargeFile(convert, target, input, output, &state, error))
    return finishScan(&state);
  // The buffers are the heap's, as a small stack must do, and start at a page: the read
  // copies into the input buffer at the system's full speed. (Kept line endings leave no
  // output room: the kernels give back the input.)
  const int changing = convert && isConvention(target);
  const std::size_t room =
      kReadSize + (changing ? kOutputSkew + maxConvertedSize(kConvertSize) : 0);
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
    if (!changing) {
      std::size_t size;
      const unsigned char* kept = kernel.convert(&state, target, in, n, out, &size);
      if (!writeOut(output, kept, size, inBlocks, error))
        break;
      continue;
    }
    // in[unwritten, at) came back as itself and is still to be written.
    std::size_t unwritten = 0, at = 0;
    int ok = 1;
    for (std::size_t len = 0; ok && at < n; at += len) {
      len = n - at < kConvertSize ? n - at : kConvertSize;
      // A range that ends in a CR whose LF the read holds leaves the CR to the next: one
      // that ended in it would write its line ending at once, and both ranges, changed,
      // would be copied.
      if (at + len < n && len > 1 && in[at + len - 1] == kCarriageReturn)
        --len;
      std::size_t size;
      const unsigned char* converted = kernel.convert(&state, target, in + at, len, out, &size);
      if (converted == in + at)
        continue;
      ok = writeOut(output, in + unwritten, at - unwritten, inBlocks, error) &&
           writeOut(output, converted, size, inBlocks, error);
      unwritten = at + len;
    }
    if (!ok || !writeOut(output, in + unwritten, n - unwritten, inBlocks, error))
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

void scanTextRange(TextEncoding encoding, ScanState* state, const unsigned char* in,
                   std::size_t n) {
  if (encoding == TextEncoding::BYTES)
    bestKernel().scan(state, in, n);
  else
    bestKernel().scanUnits(encoding, state, in, n);
}

void countTextRange(TextEncoding encoding, ScanState* state, LineCounts* counts,
                    const unsigned char* in, std::size_t n) {
  if (encoding == TextEncoding::BYTES)
    bestKernel().count(state, counts, in, n);
  else
    bestKernel().countUnits(encoding, state, counts, in, n);
}

const unsigned char* convertTextRange(TextEncoding encoding, ScanState* state,
                                      LineEndingKind target, const unsigned char* in, std::size_t n,
                                      unsigned char* out, std::size_t* size) {
  if (encoding == TextEncoding::BYTES)
    return bestKernel().convert(state, target, in, n, out, size);
  return bestKernel().convertUnits(encoding, state, target, in, n, out, size);
}
