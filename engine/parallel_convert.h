// Converting a large file on several threads: workers read fixed chunks of it at their own
// offsets and scan or convert each, while the calling thread hands their results on in
// the file's order. The output, the scan state and where the reading ended are exactly
// those of reading the same bytes in one pass.
#ifndef EOLMORPH_ENGINE_PARALLEL_CONVERT_H_
#define EOLMORPH_ENGINE_PARALLEL_CONVERT_H_

#include <cstddef>
#include <cstdint>

#include "engine/line_counts.h"
#include "engine/line_ending_engine.h"

/// Reads up to size bytes of source from offset on into buf, from any thread. Returns the
/// count (it may be short), 0 at the source's end, or -1 with *error set.
using ReadAtFunction = long (*)(void* source, std::uint64_t offset, unsigned char* buf,
                                std::size_t size, int* error);

/// A stretch of output bytes.
struct OutputPart {
  const unsigned char* data;
  std::size_t size;
};

/// The most parts handed on at once.
constexpr std::size_t kMostOutputParts = 8;

/// Takes the next bytes of the output, the parts' one after the other (count is 1 to
/// kMostOutputParts; a part may be empty), on the thread that called convertInParallel.
/// The state (and counts) that convertInParallel carries cover the input through these
/// parts' bytes when it is called; with findNUL, the chunk in which the first NUL byte shows
/// is the last of its parts. Returns 1, or 0 with *error set, which ends the conversion;
/// *failed, count - 1 when it is called, may then be lowered to the part that could not be
/// taken (a write that failed): the reading ends with that part's chunk, as one pass that
/// read it and failed to write it ends, and the counts go no further either.
using TakeOutputFunction = int (*)(void* sink, const OutputPart* parts, std::size_t count,
                                   std::size_t* failed, int* error);

/// Bytes a worker reads and converts at a time.
constexpr std::size_t kParallelChunk = std::size_t{64} * 1024;

/// One range of a source to scan or convert.
struct ParallelJob {
  int convert = 0;  ///< 1: convert and hand the output to take; 0: only scan.
  LineEndingKind target = LineEndingKind::MIXED;
  /// The text's encoding: with code units, offset and chunk are whole units, and a read that
  /// ends part-way through a unit (a source that shrank or failed there) leaves that part
  /// unconverted, as one pass over units does.
  TextEncoding encoding = TextEncoding::BYTES;
  ReadAtFunction readAt = nullptr;
  void* source = nullptr;
  std::uint64_t offset = 0;  ///< Where the range starts.
  std::uint64_t end = 0;     ///< Where it ends, as far as is known when it starts.
  TakeOutputFunction take = nullptr;
  void* sink = nullptr;
  unsigned workers = 0;  ///< Threads to read and convert on; with 0 the caller does it all.
  std::size_t chunk = kParallelChunk;  ///< Bytes read at a time (at least 1).
  /// When set, the range's line endings are added up in it too, continuing from it as
  /// countRange would with the same state. The first one not in its target's form is not
  /// looked for: it must be found already, or its target none of MAC, UNIX and DOS.
  LineCounts* counts = nullptr;
  /// When set, 1 is put here when the buffers could not be had, else 0: then nothing was
  /// read or taken, and one thread can do it all instead (the failure is still a READ
  /// failure with ENOMEM, as a read's own ENOMEM is, which is not told here).
  int* noBuffers = nullptr;
  /// When set, the workers only read chunks ahead, and the calling thread scans or converts
  /// each (and counts it) in order, just before it hands it on: the output is then in the
  /// cache of the thread that takes it. For an output whose writes hold its reader up,
  /// such as a pipe, whose copy out of memory just written by another CPU costs more than
  /// the conversion itself.
  int readAhead = 0;
};

/// The least a range must hold to be worth the threads.
constexpr std::uint64_t kParallelMinimum = std::uint64_t{8} << 20;

/// The most threads that convert one range: the workers and the calling thread.
constexpr unsigned kMostThreads = 8;

/// The most workers a conversion starts.
constexpr unsigned kMostWorkers = kMostThreads - 1;

/// How many workers to convert a large input on, beside the calling thread, which converts
/// too: so many that the threads in all are as many as setting (a decimal count, or null for
/// none) asks for, else 5, and never more than cpus or kMostThreads; 0 when one thread
/// should do it all (setting "1", or a single CPU).
unsigned parallelWorkers(const char* setting, unsigned cpus);

/// Scans or converts job's range, continuing from *state, and sets *reached to where the
/// reading ended: job.end, or before it where the source ended (it shrank) or failed. The
/// output goes to job.take in order, all of it before the reading's end or failure; what
/// lies past job.end (a source that grew) is left to the caller. Returns 1, or 0 with
/// *error filled: a read failure (after the output of everything before it was taken; no
/// memory for the buffers counts as one), or a write failure that job.take reported.
int convertInParallel(const ParallelJob& job, ScanState* state, std::uint64_t* reached,
                      IoError* error);

#endif  // EOLMORPH_ENGINE_PARALLEL_CONVERT_H_
