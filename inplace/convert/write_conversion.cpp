/*
 * Streams an input through the converter into the temp file and returns the outcome that ended it.
 * An input whole in the first block is converted from the buffer; a longer one is rewound and
 * reread in blocks, the rest of it on several threads where that is allowed. One scan state runs
 * through all of it, so a CRLF split between blocks stays one line ending. On failure the temp is
 * left as it is for the caller to discard.
 */
#include "inplace/convert/convert_steps.h"

#include "engine/line_ending_engine.h"

int writeOut(const Job& job, HoleWriter* writer, const unsigned char* buf, std::size_t n,
             int* error) {
  return writer->holes ? writeKeepingHoles(writer, buf, n, error)
                       : job.ops->writeAll(writer->file, buf, n, error);
}

FileOutcome writeConversion(const Job& job, FileHandle input, std::uint64_t inputSize,
                            std::size_t firstLength, int wholeInFirst, ConvertBuffers* buffers,
                            TempFile* temp, LineEndingKind target, CountingScan* count) {
  const TextEncoding encoding = count->encoding;
  ScanState state;
  state.findNUL = !job.settings->force;
  unsigned char* in = buffers->in;
  unsigned char* out = buffers->out;
  HoleWriter writer;
  writer.ops = job.ops;
  writer.file = temp->file();
  writer.holes = job.holes;
  int code = 0;
  if (wholeInFirst) {
    std::size_t size = 0;
    const unsigned char* converted =
        convertTextRange(encoding, &state, target, in, firstLength, out, &size);
    if (!writeOut(job, &writer, converted, size, &code))
      return outcome(FileResult::FAILED, FileReason::WRITE, code);
  } else {
    if (!job.ops->rewindFile(input, &code))
      return outcome(FileResult::FAILED, FileReason::READ, code);
    std::uint64_t left = inputSize;
    std::uint64_t offset = 0;
    int triedThreads = 0;
    for (;;) {
      if (job.stop->load() != 0)
        return outcome(FileResult::STOPPED, FileReason::NONE);
      if (!stillAlone(job, input))
        return outcome(FileResult::FAILED, FileReason::CHANGED);
      FileOutcome rest;
      // Asked before each block until it holds: a count that stopped unfinished at byte 300000
      // must first be caught up with. A return of 0 means no buffers were had, and this loop goes
      // on from the same offset without trying again.
      if (!triedThreads && convertsInParallel(job, *count, offset, left)) {
        triedThreads = 1;
        if (convertRestInParallel(job, input, offset, left, &state, target, &writer, count,
                                  &rest)) {
          if (rest.result != FileResult::CONVERTED)
            return rest;
          break;
        }
      }
      int atEnd = 0;
      // Code units are read whole: a block is full unless the file ends.
      const long n = encoding == TextEncoding::BYTES
                         ? readAtMost(job.ops, input, in, kReadSize, &left, &code)
                         : fill(job.ops, input, in, kReadSize, &left, &atEnd, &code);
      if (n < 0)
        return outcome(FileResult::FAILED, FileReason::READ, code);
      if (n == 0)
        break;
      // Blocks are full unless the file ends, so a remainder means it ended inside a unit: 4097
      // bytes in two-byte units leave 1.
      if (static_cast<std::size_t>(n) % unitWidth(encoding) != 0)
        return outcome(FileResult::FAILED, FileReason::CHANGED);
      // Needs the offset where this block starts, so it comes before the advance.
      countRest(count, in, static_cast<std::size_t>(n), offset);
      offset += static_cast<std::uint64_t>(n);
      std::size_t size = 0;
      const unsigned char* converted =
          convertTextRange(encoding, &state, target, in, static_cast<std::size_t>(n), out, &size);
      // Tested before the write: the block with the NUL is not written, though earlier ones were.
      if (state.sawNUL)
        return outcome(FileResult::SKIPPED, FileReason::BINARY);
      if (!writeOut(job, &writer, converted, size, &code))
        return outcome(FileResult::FAILED, FileReason::WRITE, code);
    }
  }
  if (!finishKeepingHoles(&writer, &code))
    return outcome(FileResult::FAILED, FileReason::WRITE, code);
  FileOutcome done = outcome(FileResult::CONVERTED, FileReason::NONE);
  done.kind = finishScan(&state);
  // A count that reached the end earlier is already finished and must not be ended twice.
  if (!count->done)
    finishCounting(count);
  return done;
}
