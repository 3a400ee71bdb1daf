/*
 * Reads an open input within a byte budget and keeps its counting scan level with what was read.
 * Short reads are joined into full blocks, and the count takes only bytes it has not had, so
 * reading the file a second time adds nothing twice. The search for the first offending line
 * ending runs a scan of its own and copies just its place into the caller's count.
 */
#include "inplace/convert/convert_steps.h"

#include "engine/line_ending_engine.h"

int needsConversionSoFar(const ScanState& state, LineEndingKind target) {
  ScanState seen = state;
  // A CR at the end may be half of a CRLF: with a CRLF target, counting it alone would ask for a
  // needless conversion. The copy leaves the running scan its pending CR.
  seen.pendingCR = 0;
  const LineEndingKind kind = finishScan(&seen);
  return kind != LineEndingKind::NORC && kind != target;
}

void countRest(CountingScan* count, const unsigned char* in, std::size_t n, std::uint64_t offset) {
  if (count->done || offset + n <= count->counts.bytes)
    return;
  // With 100 bytes counted, a block of 64 at offset 64 skips 36 and counts 28. The offset must not
  // lie past the counted bytes, or the subtraction wraps.
  const auto skip = static_cast<std::size_t>(count->counts.bytes - offset);
  countBlock(count, in + skip, n - skip);
}

FileOutcome withCounts(FileOutcome o, const CountingScan& count, LineEndingKind target) {
  o.counted = count.done;
  o.counts = count.counts;
  o.firstColumn = count.column;
  o.target = target;
  o.encoding = count.encoding;
  return o;
}

long readAtMost(FileOps* ops, FileHandle file, unsigned char* buf, std::size_t size,
                std::uint64_t* left, int* error) {
  if (*left == 0)
    return 0;
  const long n =
      ops->readSome(file, buf, *left < size ? static_cast<std::size_t>(*left) : size, error);
  if (n > 0)
    *left -= static_cast<std::uint64_t>(n);
  return n;
}

long fill(FileOps* ops, FileHandle file, unsigned char* buf, std::size_t size, std::uint64_t* left,
          int* atEnd, int* error) {
  std::size_t got = 0;
  *atEnd = 0;
  while (got < size) {
    const long n = readAtMost(ops, file, buf + got, size - got, left, error);
    if (n < 0)
      return -1;
    if (n == 0) {
      *atEnd = 1;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // A file that gave all it held has ended: no read to confirm it.
  if (*left == 0)
    *atEnd = 1;
  return static_cast<long>(got);
}

int locateFirstOffender(const Job& job, FileHandle input, std::uint64_t size, int wholeInFirst,
                        unsigned char* buf, std::size_t firstLength, LineEndingKind target,
                        CountingScan* count, int* code) {
  CountingScan again;
  again.encoding = count->encoding;
  again.counts.target = target;
  if (wholeInFirst) {
    countBlock(&again, buf, firstLength);
  } else {
    if (!job.ops->rewindFile(input, code))
      return 0;
    std::uint64_t left = size;
    while (again.counts.firstOffLine == 0) {
      int atEnd = 0;  // code units are read whole: a block is full unless the file ends
      const long n = fill(job.ops, input, buf, kReadSize, &left, &atEnd, code);
      if (n < 0)
        return 0;
      if (n == 0)
        break;
      countBlock(&again, buf, static_cast<std::size_t>(n));
    }
  }
  // A CR that ends the input is judged only here, and may be the first offender.
  if (again.counts.firstOffLine == 0)
    finishCounting(&again);
  count->counts.target = target;
  count->counts.firstOffLine = again.counts.firstOffLine;
  count->counts.firstOffOffset = again.counts.firstOffOffset;
  count->column = again.column;
  return 1;
}
