#ifndef EOLMORPH_INPLACE_CONVERT_CONVERT_STEPS_H_
#define EOLMORPH_INPLACE_CONVERT_CONVERT_STEPS_H_

// The steps of converting one file, shared by the units of this room; the other rooms call
// convert_file.h alone. Each step returns a FileOutcome: CONVERTED with NONE to go on, or
// what ended the file.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/scan_state.h"
#include "inplace/convert/convert_file.h"
#include "inplace/convert/line_position.h"
#include "inplace/convert/temp_file.h"
#include "platform/file_ops.h"
#include "platform/metadata.h"

/// Bytes read at a time.
constexpr std::size_t kReadSize = std::size_t{128} * 1024;

inline FileOutcome outcome(FileResult result, FileReason reason, int code = 0) {
  FileOutcome o;
  o.result = result;
  o.reason = reason;
  o.code = code;
  return o;
}

/// One file being worked on: where it is, and what reads and writes it.
struct Job {
  FileOps* ops;
  FileHandle directory;
  const char* name;
  const ConvertSettings* settings;
  const std::atomic<int>* stop;
  int leased = 0;  ///< A write lease is held on the open original.
  int holes = 0;   ///< The original has holes, which the new file keeps.
};

/// Whether the lease, where one is held, still shows no writer that opened the original: one
/// that did is about to change it, and the file is left to it as one that changed.
inline int stillAlone(const Job& job, FileHandle input) {
  return !job.leased || job.ops->leaseKept(input);
}

// Reading and counting (read_count.cpp): reads bounded by the size looked at, and the counts
// and the place of the first line ending out of place.

/// Whether what state has seen already shows that a file needs converting to target. A CR
/// at the end of what was seen is not counted: its successor decides what it is.
int needsConversionSoFar(const ScanState& state, LineEndingKind target);

/// Counts the part of in[0, n), the bytes of the file from offset on, not counted yet.
void countRest(CountingScan* count, const unsigned char* in, std::size_t n, std::uint64_t offset);

/// o with what count found, the column of its first ending out of place, and the target the
/// file was judged by.
FileOutcome withCounts(FileOutcome o, const CountingScan& count, LineEndingKind target);

/// Reads up to size bytes, and no more than *left, the bytes the file held when it was
/// looked at: a file that grows meanwhile is not followed (the check before the replacement
/// notices the change), however fast it grows. Returns the count, 0 at the end, or -1.
long readAtMost(FileOps* ops, FileHandle file, unsigned char* buf, std::size_t size,
                std::uint64_t* left, int* error);

/// Reads into buf until it is full or the input ends; returns the count or -1.
long fill(FileOps* ops, FileHandle file, unsigned char* buf, std::size_t size, std::uint64_t* left,
          int* atEnd, int* error);

/// Finds the first line ending not in target's form, for a file whose target was chosen
/// once it was counted: in its first block when it was whole in it, else reading it again
/// from the start into buf. Returns 0 with *code set on a read error.
int locateFirstOffender(const Job& job, FileHandle input, std::uint64_t size, int wholeInFirst,
                        unsigned char* buf, std::size_t firstLength, LineEndingKind target,
                        CountingScan* count, int* code);

// Writing (write_conversion.cpp): the conversion into the new file, block by block, keeping the
// original's holes.

/// Writes the next n bytes of the new file: with holes for its zero blocks where the
/// original has holes.
int writeOut(const Job& job, HoleWriter* writer, const unsigned char* buf, std::size_t n,
             int* error);

/// Writes the conversion of the open input into temp, from the start of the input, or
/// from the first block already in buffers->in when the input was whole in it. A NUL byte
/// met on the way (the kernels note them as they convert) makes the file binary, unless
/// settings.force.
FileOutcome writeConversion(const Job& job, FileHandle input, std::uint64_t inputSize,
                            std::size_t firstLength, int wholeInFirst, ConvertBuffers* buffers,
                            TempFile* temp, LineEndingKind target, CountingScan* count);

// The threads' glue (parallel_write.cpp): a large file's rest read and converted on several
// threads, checked between parts as the block loop checks between blocks.

/// Whether the rest of a file, from offset on with left bytes in it, is converted on several
/// threads: it is large, and count (which those threads go on with unless it is done) has
/// reached offset and found the first line ending out of place already, where it looks for
/// one. The chunks are the blocks the loop reads, so that a NUL byte ends the reading where
/// it would.
int convertsInParallel(const Job& job, const CountingScan& count, std::uint64_t offset,
                       std::uint64_t left);

/// Converts the rest of the open input, from offset on, on several threads, continuing
/// from *state (and *count, unless it is done), and sets *result. Returns 0, having read
/// and written nothing, when the threads' buffers cannot be had: one thread does it then.
int convertRestInParallel(const Job& job, FileHandle input, std::uint64_t offset,
                          std::uint64_t left, ScanState* state, LineEndingKind target,
                          HoleWriter* writer, CountingScan* count, FileOutcome* result);

// Metadata (keep_metadata.cpp): the owner, mode, access, extended attributes and times the new
// file takes from the original.

/// The permission bits a new file is made with, before it has the original's: its owner's
/// alone; or, where everyone may read the original (which no access list narrows) and it
/// has no set-id or sticky bit, those of the original without the write bits of its group
/// and others, which then most often need no change.
unsigned tempModeFor(const FileIdentity& original, const ExtendedAttributes& attributes);

/// Gives the complete new file what the original had (its attributes as read before the new
/// file was made), flushes it and closes it.
FileOutcome finishTemp(const Job& job, FileHandle input, const FileIdentity& original,
                       const ExtendedAttributes& attributes, TempFile* temp);

// Replacing (replace_original.cpp): the new file made, finished and put in the original's
// place, only while the original is what was read.

/// Converts the open input, which was found to need it, and replaces the original.
FileOutcome replaceByConversion(const Job& job, FileHandle* input, const FileIdentity& original,
                                std::size_t firstLength, int wholeInFirst, ConvertBuffers* buffers,
                                LineEndingKind target, CountingScan* count);

#endif  // EOLMORPH_INPLACE_CONVERT_CONVERT_STEPS_H_
