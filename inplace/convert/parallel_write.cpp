#include "inplace/convert/convert_steps.h"

#include "engine/parallel_convert.h"

namespace {

/// What reads a large file on several threads: the open original.
struct ParallelSource {
  FileOps* ops;
  FileHandle file;
};

long readOriginalAt(void* source, std::uint64_t offset, unsigned char* buf, std::size_t size,
                    int* error) {
  const auto* s = static_cast<const ParallelSource*>(source);
  return s->ops->readSomeAt(s->file, offset, buf, size, error);
}

/// Where the conversion of a large file goes, and what ended it short of a write failure.
struct ParallelSink {
  const Job* job;
  FileHandle input;
  HoleWriter* writer;
  const ScanState* state;  ///< The conversion's, covering the input through each call's parts.
  FileOutcome ended = outcome(FileResult::CONVERTED, FileReason::NONE);
};

/// Writes the parts, as the loop of writeConversion writes a block, and checks between them
/// what it checks between its blocks. A part that fails to be written is the last counted,
/// as the block that fails is in that loop. When a NUL byte shows, it is in the last part,
/// which makes the file binary once the parts before it are written: as that loop writes
/// the blocks before the one with the NUL, and fails where one of them fails.
int takeConverted(void* sink, const OutputPart* parts, std::size_t count, std::size_t* failed,
                  int* error) {
  auto* s = static_cast<ParallelSink*>(sink);
  const int binary = s->state->sawNUL;
  for (std::size_t i = 0; i < (binary ? count - 1 : count); ++i) {
    if (!writeOut(*s->job, s->writer, parts[i].data, parts[i].size, error)) {
      *failed = i;
      return 0;
    }
  }
  if (binary) {
    s->ended = outcome(FileResult::SKIPPED, FileReason::BINARY);
    return 0;
  }
  if (s->job->stop->load() != 0)
    s->ended = outcome(FileResult::STOPPED, FileReason::NONE);
  else if (!stillAlone(*s->job, s->input))
    s->ended = outcome(FileResult::FAILED, FileReason::CHANGED);
  return s->ended.result == FileResult::CONVERTED;
}

}  // namespace

int convertsInParallel(const Job& job, const CountingScan& count, std::uint64_t offset,
                       std::uint64_t left) {
  return job.settings->workers > 0 && left >= kParallelMinimum &&
         (count.done || (count.counts.bytes == offset &&
                         (count.counts.firstOffLine != 0 || !isConvention(count.counts.target))));
}

int convertRestInParallel(const Job& job, FileHandle input, std::uint64_t offset,
                          std::uint64_t left, ScanState* state, LineEndingKind target,
                          HoleWriter* writer, CountingScan* count, FileOutcome* result) {
  ParallelSource source{job.ops, input};
  ParallelSink sink{&job, input, writer, state};
  ParallelJob parallel;
  parallel.convert = 1;
  parallel.target = target;
  parallel.encoding = count->encoding;
  parallel.readAt = readOriginalAt;
  parallel.source = &source;
  parallel.offset = offset;
  parallel.end = offset + left;
  parallel.take = takeConverted;
  parallel.sink = &sink;
  parallel.workers = job.settings->workers;
  parallel.chunk = kReadSize;
  parallel.counts = count->done ? nullptr : &count->counts;
  int noBuffers = 0;
  parallel.noBuffers = &noBuffers;
  std::uint64_t reached = offset;
  IoError error;
  const int ok = convertInParallel(parallel, state, &reached, &error);
  // Not a read that failed for want of memory: it is a read error, as on one thread, and
  // one thread reading on would start where positional reads may have moved the file.
  if (!ok && noBuffers)
    return 0;
  // The counting scan has seen what the conversion has.
  if (!count->done)
    count->state = *state;
  if (sink.ended.result != FileResult::CONVERTED)
    *result = sink.ended;
  else if (!ok)
    *result = outcome(FileResult::FAILED,
                      error.failure == IoFailure::WRITE ? FileReason::WRITE : FileReason::READ,
                      error.code);
  else
    *result = outcome(FileResult::CONVERTED, FileReason::NONE);
  return 1;
}
