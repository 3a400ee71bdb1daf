#include "inplace/convert/convert_file.h"

#include <cstring>
#include <string>

#include "engine/parallel_convert.h"
#include "inplace/convert/line_position.h"
#include "inplace/convert/temp_file.h"
#include "platform/page_buffer.h"

namespace {

/// Bytes read at a time.
constexpr std::size_t kReadSize = std::size_t{128} * 1024;

/// The new file is its owner's alone until it is complete and has the original's mode.
constexpr unsigned kTempMode = 0600;

FileOutcome outcome(FileResult result, FileReason reason, int code = 0) {
  FileOutcome o;
  o.result = result;
  o.reason = reason;
  o.code = code;
  return o;
}

/// Whether what state has seen already shows that a file needs converting to target. A CR
/// at the end of what was seen is not counted: its successor decides what it is.
int needsConversionSoFar(const ScanState& state, LineEndingKind target) {
  ScanState seen = state;
  seen.pendingCR = 0;
  const LineEndingKind kind = finishScan(&seen);
  return kind != LineEndingKind::NORC && kind != target;
}

/// Counts the part of in[0, n), the bytes of the file from offset on, not counted yet.
void countRest(CountingScan* count, const unsigned char* in, std::size_t n, std::uint64_t offset) {
  if (count->done || offset + n <= count->counts.bytes)
    return;
  const auto skip = static_cast<std::size_t>(count->counts.bytes - offset);
  countBlock(count, in + skip, n - skip);
}

/// Whether the code units of a file are whole: no unpaired UTF-16 surrogate, and no UTF-32
/// unit that is a surrogate or past U+10FFFF. Carried from one block to the next.
struct UnitCheck {
  TextEncoding encoding = TextEncoding::BYTES;
  std::uint64_t offset = 0;   ///< Of the next block's first byte.
  std::uint64_t pending = 0;  ///< 1 + the offset of a high surrogate whose partner is not seen.
  int damaged = 0;
  std::uint64_t at = 0;  ///< The offset of the first unit that is not whole, when damaged.
};

std::uint32_t unitValue(TextEncoding e, const unsigned char* p) {
  if (unitWidth(e) == 2)
    return bigEndian(e) ? std::uint32_t{p[0]} << 8 | p[1] : std::uint32_t{p[1]} << 8 | p[0];
  return bigEndian(e) ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                            std::uint32_t{p[2]} << 8 | p[3]
                      : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[1]} << 8 | p[0];
}

void damage(UnitCheck* check, std::uint64_t at) {
  if (!check->damaged) {
    check->damaged = 1;
    check->at = at;
  }
}

/// Checks the units of in[0, n), whole units. UTF-16 is looked at unit by unit only in the
/// stretches where some byte could be a surrogate's high one (D8 to DF): text outside the
/// Basic Multilingual Plane is rare, and the test of every byte runs on vectors.
void checkUnits(UnitCheck* check, const unsigned char* in, std::size_t n) {
  const TextEncoding e = check->encoding;
  const std::size_t w = unitWidth(e);
  constexpr std::size_t kStretch = 4096;
  for (std::size_t from = 0; from < n && !check->damaged; from += kStretch) {
    const std::size_t to = n - from < kStretch ? n : from + kStretch;
    if (w == 2) {
      unsigned char maybe = 0;
      for (std::size_t i = from; i < to; ++i)
        maybe |= static_cast<unsigned char>((in[i] & 0xF8) == 0xD8);
      if (!maybe && !check->pending)
        continue;
    }
    for (std::size_t i = from; i < to; i += w) {
      const std::uint32_t u = unitValue(e, in + i);
      const std::uint64_t at = check->offset + i;
      if (w == 4) {
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
          damage(check, at);
        continue;
      }
      const int high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
      if (check->pending && !low)
        damage(check, check->pending - 1);
      else if (!check->pending && low)
        damage(check, at);
      check->pending = high ? at + 1 : 0;
    }
  }
  check->offset += n;
}

/// Ends the check: a high surrogate at the end is unpaired.
void finishUnitCheck(UnitCheck* check) {
  if (check->pending)
    damage(check, check->pending - 1);
  check->pending = 0;
}

/// Whether a mark of encoding marked agrees with the encoding settings give by a rule.
int markAgrees(TextEncoding marked, const ConvertSettings& settings) {
  if (marked == settings.encoding)
    return 1;
  return settings.eitherOrder && marked != TextEncoding::BYTES &&
         unitWidth(marked) == unitWidth(settings.encoding);
}

/// Gives o what count found.
FileOutcome withCounts(FileOutcome o, const CountingScan& count, LineEndingKind target) {
  o.counted = count.done;
  o.counts = count.counts;
  o.firstColumn = count.column;
  o.target = target;
  o.encoding = count.encoding;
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
int stillAlone(const Job& job, FileHandle input) {
  return !job.leased || job.ops->leaseKept(input);
}

/// Has the buffers, unless they are had already.
int haveBuffers(ConvertBuffers* buffers) {
  if (!buffers->in)
    buffers->in = allocatePages(kReadSize);
  if (!buffers->out)
    buffers->out = allocatePages(maxConvertedSize(kReadSize));
  return buffers->in && buffers->out;
}

/// Writes the next n bytes of the new file: with holes for its zero blocks where the
/// original has holes.
int writeOut(const Job& job, HoleWriter* writer, const unsigned char* buf, std::size_t n,
             int* error) {
  return writer->holes ? writeKeepingHoles(writer, buf, n, error)
                       : job.ops->writeAll(writer->file, buf, n, error);
}

/// Reads up to size bytes, and no more than *left, the bytes the file held when it was
/// looked at: a file that grows meanwhile is not followed (the check before the replacement
/// notices the change), however fast it grows. Returns the count, 0 at the end, or -1.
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

/// Reads into buf until it is full or the input ends; returns the count or -1.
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

/// Whether the rest of a file, from offset on with left bytes in it, is converted on several
/// threads: it is large, and count (which those threads go on with unless it is done) has
/// reached offset and found the first line ending out of place already, where it looks for
/// one. The chunks are the blocks the loop reads, so that a NUL byte ends the reading where
/// it would.
int convertsInParallel(const Job& job, const CountingScan& count, std::uint64_t offset,
                       std::uint64_t left) {
  return job.settings->workers > 0 && left >= kParallelMinimum &&
         (count.done || (count.counts.bytes == offset &&
                         (count.counts.firstOffLine != 0 || !isConvention(count.counts.target))));
}

/// Converts the rest of the open input, from offset on, on several threads, continuing
/// from *state (and *count, unless it is done), and sets *result. Returns 0, having read
/// and written nothing, when the threads' buffers cannot be had: one thread does it then.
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

/// Writes the conversion of the open input into temp, from the start of the input, or
/// from the first block already in buffers->in when the input was whole in it. A NUL byte
/// met on the way (the kernels note them as they convert) makes the file binary, unless
/// settings.force.
FileOutcome writeConversion(const Job& job, FileHandle input, std::uint64_t inputSize,
                            std::size_t firstLength, int wholeInFirst, ConvertBuffers* buffers,
                            TempFile* temp, LineEndingKind target, CountingScan* count) {
  const TextEncoding encoding = count->encoding;
  ScanState state;
  state.findNUL = !job.settings->force;
  unsigned char* in = buffers->in;
  unsigned char* out = buffers->out;
  HoleWriter writer;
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
      if (static_cast<std::size_t>(n) % unitWidth(encoding) != 0)
        return outcome(FileResult::FAILED, FileReason::CHANGED);
      countRest(count, in, static_cast<std::size_t>(n), offset);
      offset += static_cast<std::uint64_t>(n);
      std::size_t size = 0;
      const unsigned char* converted =
          convertTextRange(encoding, &state, target, in, static_cast<std::size_t>(n), out, &size);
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
  if (!count->done)
    finishCounting(count);
  return done;
}

/// Gives file the owner, group and permission bits of original, and checks that it has
/// them: the system may refuse one silently (a setgid bit for a group the process is not
/// in is dropped without an error).
FileOutcome keepOwnerAndMode(FileOps* ops, FileHandle file, const FileIdentity& original) {
  FileIdentity now;
  int code = 0;
  if (!ops->identityOf(file, &now, &code))
    return outcome(FileResult::FAILED, FileReason::OWNER, code);
  if ((now.uid != original.uid || now.gid != original.gid) &&
      !ops->setOwner(file, original.uid, original.gid, &code))
    return outcome(FileResult::FAILED, FileReason::OWNER, code);
  // After the owner: changing it clears the setuid and setgid bits.
  if (!ops->setMode(file, original.mode, &code))
    return outcome(FileResult::FAILED, FileReason::MODE, code);
  if (!ops->identityOf(file, &now, &code))
    return outcome(FileResult::FAILED, FileReason::MODE, code);
  if (now.uid != original.uid || now.gid != original.gid)
    return outcome(FileResult::FAILED, FileReason::OWNER, kNotPermitted);
  if (now.mode != original.mode)
    return outcome(FileResult::FAILED, FileReason::MODE, kNotPermitted);
  return outcome(FileResult::CONVERTED, FileReason::NONE);
}

/// Gives the complete new file what the original, open as input, had, flushes it and
/// closes it.
FileOutcome finishTemp(const Job& job, FileHandle input, const FileIdentity& original,
                       TempFile* temp) {
  int code = 0;
  if (!job.ops->keepAccessOf(input, temp->file(), &code))
    return outcome(FileResult::FAILED, FileReason::MODE, code);
  FileOutcome kept = keepOwnerAndMode(job.ops, temp->file(), original);
  if (kept.result != FileResult::CONVERTED)
    return kept;
  // The extended attributes after the permission bits: an ACL sets the group bits from its
  // mask, which chmod would set the other way round, making the mask the group's rights.
  ExtendedAttributes attributes;
  if (!job.ops->readAttributes(input, &attributes, &code))
    return outcome(FileResult::FAILED, FileReason::ATTRIBUTES, code);
  std::string failed;
  if (!job.ops->keepAttributes(temp->file(), attributes, &failed, &code)) {
    FileOutcome o = outcome(FileResult::FAILED, FileReason::ATTRIBUTES, code);
    o.attribute = failed.empty() ? std::string("?") : failed;
    return o;
  }
  if (job.settings->keepDate && !job.ops->setTimes(temp->file(), original, &code))
    return outcome(FileResult::FAILED, FileReason::TIMES, code);
  if (job.settings->sync && !job.ops->syncFile(temp->file(), &code))
    return outcome(FileResult::FAILED, FileReason::SYNC, code);
  if (!temp->close(&code))
    return outcome(FileResult::FAILED, FileReason::CLOSE, code);
  return outcome(FileResult::CONVERTED, FileReason::NONE);
}

/// Puts the complete temp in the original's place, if the original is still what original
/// describes: looked at just before, and, where names can be swapped, once more in what
/// the swap took out, put back should it have changed in between.
FileOutcome replaceOriginal(const Job& job, FileHandle input, const FileIdentity& original,
                            TempFile* temp) {
  FileIdentity now;
  int code = 0;
  if (!job.ops->statAt(job.directory, job.name, &now, &code) || !sameFile(original, now))
    return outcome(FileResult::FAILED, FileReason::CHANGED);
  if (!stillAlone(job, input))
    return outcome(FileResult::FAILED, FileReason::CHANGED);
  const int exchanged = job.ops->exchangeAt(job.directory, temp->name().c_str(), job.name, &code);
  if (exchanged == 0)
    return outcome(FileResult::FAILED, FileReason::REPLACE, code);
  if (exchanged > 0) {
    // (A swap and a removal is as atomic as a rename over the file, and a plain rename over
    // a file makes some file systems start writing the new file out at once, which costs
    // more than the conversion of a small file.)
    FileIdentity swapped;
    if (job.ops->statAt(job.directory, temp->name().c_str(), &swapped, &code) &&
        !sameFile(original, swapped)) {
      // Changed at the last moment: put it back, and should that fail, keep it beside.
      if (job.ops->exchangeAt(job.directory, temp->name().c_str(), job.name, &code) == 1)
        return outcome(FileResult::FAILED, FileReason::CHANGED);
      temp->commit();
      return outcome(FileResult::CONVERTED, FileReason::NONE);
    }
    // A writer that opened the original by its name just before the swap waits on the
    // lease to get the old file: it gets it back under its name.
    if (!stillAlone(job, input) &&
        job.ops->exchangeAt(job.directory, temp->name().c_str(), job.name, &code) == 1)
      return outcome(FileResult::FAILED, FileReason::CHANGED);
    // The temp's name now holds the original's old data: it goes with the temp. Should it
    // not go, the conversion still took place.
    temp->discard();
  } else {
    if (!job.ops->renameAt(job.directory, temp->name().c_str(), job.name, &code))
      return outcome(FileResult::FAILED, FileReason::REPLACE, code);
    temp->commit();
  }
  if (job.settings->sync && !job.ops->syncDirectory(job.directory, &code))
    return outcome(FileResult::FAILED, FileReason::SYNC_DIRECTORY, code);
  return outcome(FileResult::CONVERTED, FileReason::NONE);
}

/// Converts the open input, which was found to need it, and replaces the original.
FileOutcome replaceByConversion(const Job& job, FileHandle* input, const FileIdentity& original,
                                std::size_t firstLength, int wholeInFirst, ConvertBuffers* buffers,
                                LineEndingKind target, CountingScan* count) {
  TempFile temp(job.ops, job.directory);
  int code = 0;
  if (!temp.create(kTempMode, &code))
    return outcome(FileResult::FAILED, FileReason::CREATE_TEMP, code);
  FileOutcome converted = writeConversion(job, *input, original.size, firstLength, wholeInFirst,
                                          buffers, &temp, target, count);
  if (converted.result != FileResult::CONVERTED)
    return converted;
  FileOutcome finished = finishTemp(job, *input, original, &temp);
  // The lease lasts while the original is open: until it is replaced, where one is held.
  if (!job.leased) {
    job.ops->closeFile(*input, &code);
    *input = kNoFile;
  }
  if (finished.result == FileResult::CONVERTED) {
    if (job.settings->beforeReplace)
      job.settings->beforeReplace(job.name, job.settings->beforeReplaceContext);
    finished = job.stop->load() != 0 ? outcome(FileResult::STOPPED, FileReason::NONE)
                                     : replaceOriginal(job, *input, original, &temp);
  }
  finished.kind = converted.kind;
  return finished;
}

/// Finds the first line ending not in target's form, for a file whose target was chosen
/// once it was counted: in its first block when it was whole in it, else reading it again
/// from the start into buf. Returns 0 with *code set on a read error.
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
      int atEnd = 0;
      const long n = fill(job.ops, input, buf, kReadSize, &left, &atEnd, code);
      if (n < 0)
        return 0;
      if (n == 0)
        break;
      countBlock(&again, buf, static_cast<std::size_t>(n));
    }
  }
  if (again.counts.firstOffLine == 0)
    finishCounting(&again);
  count->counts.target = target;
  count->counts.firstOffLine = again.counts.firstOffLine;
  count->counts.firstOffOffset = again.counts.firstOffOffset;
  count->column = again.column;
  return 1;
}

/// Closes the input and gives o.
FileOutcome closing(FileOps* ops, FileHandle input, FileOutcome o) {
  int ignored = 0;
  ops->closeFile(input, &ignored);
  return o;
}

}  // namespace

int startsWithWideTextMark(const unsigned char* data, std::size_t n) {
  return encodingOfMark(data, n) != TextEncoding::BYTES;
}

TextEncoding encodingOfMark(const unsigned char* data, std::size_t n, int* utf8) {
  if (utf8)
    *utf8 = n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
  if (n >= 2 && data[0] == 0xFF && data[1] == 0xFE)
    return n >= 4 && data[2] == 0 && data[3] == 0 ? TextEncoding::UTF32LE : TextEncoding::UTF16LE;
  if (n >= 2 && data[0] == 0xFE && data[1] == 0xFF)
    return TextEncoding::UTF16BE;
  if (n >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0xFE && data[3] == 0xFF)
    return TextEncoding::UTF32BE;
  return TextEncoding::BYTES;
}

ConvertBuffers::~ConvertBuffers() {
  freePages(in);
  freePages(out);
}

std::size_t convertBufferBytes() { return kReadSize + maxConvertedSize(kReadSize); }

FileOutcome convertFile(FileHandle directory, const char* name, const ConvertSettings& settings,
                        ConvertBuffers* buffers, const std::atomic<int>* stop) {
  Job job{settings.ops ? settings.ops : &systemFileOps(), directory, name, &settings, stop};
  FileOps* ops = job.ops;
  // Memory first: a file is not taken without what converting it needs.
  if (!haveBuffers(buffers))
    return outcome(FileResult::FAILED, FileReason::MEMORY, ENOMEM);
  FileIdentity seen;
  int code = 0;
  if (!ops->statAt(directory, name, &seen, &code))
    return outcome(FileResult::FAILED, FileReason::STAT, code);
  switch (seen.type) {
    case FileType::SYMLINK:
      return outcome(FileResult::SKIPPED, FileReason::SYMLINK);
    case FileType::DIRECTORY:
      return outcome(FileResult::SKIPPED, FileReason::DIRECTORY);
    case FileType::OTHER:
      return outcome(FileResult::SKIPPED, FileReason::NOT_REGULAR);
    case FileType::REGULAR:
      break;
  }
  // A replacement would split a file's hard links in two: such a file is only checked, and
  // one that is not in its target form is refused, as a check would list it (a check
  // replaces nothing, and checks it as any other).
  const int linked = !settings.checkOnly && seen.nlink > 1;
  const int scanOnly = settings.checkOnly || linked;
  for (const auto& output : settings.outputs) {
    if (seen.device == output.first && seen.inode == output.second)
      return outcome(FileResult::SKIPPED, FileReason::OWN_OUTPUT);
  }

  FileHandle input = kNoFile;
  if (!ops->openForReadingAt(directory, name, &input, &code)) {
    // Another process holds a lease on it: a check reads it once the holder lets readers
    // in, as any reader would; a conversion leaves it to the holder.
    if (!openWaitsOnLease(code))
      return outcome(FileResult::FAILED, FileReason::OPEN, code);
    if (!scanOnly)
      return outcome(FileResult::SKIPPED, FileReason::OPEN_ELSEWHERE);
    if (!ops->openForReadingWaitingAt(directory, name, &input, &code))
      return outcome(FileResult::FAILED, FileReason::OPEN, code);
  }
  // What was opened is what was looked at; from here on it is judged by what was opened.
  FileIdentity original;
  if (!ops->identityOf(input, &original, &code) || original.type != FileType::REGULAR ||
      original.device != seen.device || original.inode != seen.inode ||
      (!scanOnly && original.nlink > 1))
    return closing(ops, input, outcome(FileResult::FAILED, FileReason::SWAPPED));
  // A write lease, taken before the file is read, is refused while anything else has the
  // file open, and tells later whether a writer opened it since: what such a writer writes
  // would go to the old file once it is replaced, and be lost.
  int openElsewhere = 0;
  if (!scanOnly) {
    const Lease lease = ops->takeWriteLease(input);
    job.leased = lease == Lease::HELD;
    openElsewhere = lease == Lease::OPEN_ELSEWHERE;
    job.holes = ops->hasHoles(input);
  }

  unsigned char* in = buffers->in;
  int atEnd = 0;
  std::uint64_t left = original.size;
  const long first = fill(ops, input, in, kReadSize, &left, &atEnd, &code);
  if (first < 0)
    return closing(ops, input, outcome(FileResult::FAILED, FileReason::READ, code));
  const std::size_t firstLength = static_cast<std::size_t>(first);
  FileOutcome binary = outcome(FileResult::SKIPPED, FileReason::BINARY);

  // How the text is stored: as its mark says, else as the settings (a rule, or the
  // default) say. A mark that says otherwise than a rule is a conflict.
  int utf8Mark = 0;
  const TextEncoding marked = encodingOfMark(in, firstLength, &utf8Mark);
  TextEncoding encoding = marked != TextEncoding::BYTES ? marked : settings.encoding;
  if (settings.encodingByRule && (marked != TextEncoding::BYTES || utf8Mark) &&
      !markAgrees(marked, settings)) {
    FileOutcome o = outcome(FileResult::REFUSED, FileReason::MARK_CONFLICT);
    o.encoding = marked;
    o.ruleEncoding = settings.encoding;
    return closing(ops, input, o);
  }
  binary.encoding = encoding;
  // Code units that are not whole are left as they are, never mended: what made them
  // (a byte-level tool, most often) may have broken more.
  UnitCheck units;
  units.encoding = encoding;
  auto damaged = [&original, &units, encoding]() {
    FileOutcome o = outcome(FileResult::REFUSED, FileReason::DAMAGED);
    o.encoding = encoding;
    o.damagedLength = original.size % unitWidth(encoding) != 0;
    o.damagedAt = o.damagedLength ? original.size : units.at;
    return o;
  };
  const int wide = encoding != TextEncoding::BYTES;
  if (wide && (original.size % unitWidth(encoding) != 0 || firstLength % unitWidth(encoding) != 0))
    return closing(ops, input, damaged());

  // Only a file that needs a change is written: count until one shows, to the end with
  // checkOnly, which tells what each file holds, or with majority, which needs every count
  // to choose, or in code units, which are all checked before any is converted. The rest of
  // a file written is counted and looked at as it is converted: a NUL byte (a NUL unit)
  // anywhere makes the file binary.
  CountingScan count;
  count.encoding = encoding;
  count.state.findNUL = !settings.force;
  count.counts.target = settings.majority ? LineEndingKind::NORC : settings.target;
  countBlock(&count, in, firstLength);
  if (wide)
    checkUnits(&units, in, firstLength);
  if (count.state.sawNUL)
    return closing(ops, input, withCounts(binary, count, LineEndingKind::NORC));
  const int wholeInFirst = atEnd;
  while (!atEnd && (scanOnly || settings.majority || wide ||
                    !needsConversionSoFar(count.state, settings.target))) {
    if (stop->load() != 0)
      return closing(ops, input, outcome(FileResult::STOPPED, FileReason::NONE));
    const long n = wide ? fill(ops, input, in, kReadSize, &left, &atEnd, &code)
                        : readAtMost(ops, input, in, kReadSize, &left, &code);
    if (n < 0)
      return closing(ops, input, outcome(FileResult::FAILED, FileReason::READ, code));
    if (n == 0)
      atEnd = 1;
    if (wide && static_cast<std::size_t>(n) % unitWidth(encoding) != 0)
      return closing(ops, input, outcome(FileResult::FAILED, FileReason::CHANGED));
    countBlock(&count, in, static_cast<std::size_t>(n));
    if (wide)
      checkUnits(&units, in, static_cast<std::size_t>(n));
    if (count.state.sawNUL)
      return closing(ops, input, withCounts(binary, count, LineEndingKind::NORC));
  }
  if (wide) {
    finishUnitCheck(&units);
    if (units.damaged)
      return closing(ops, input, damaged());
  }
  LineEndingKind target = settings.target;
  if (atEnd) {
    const LineEndingKind kind = finishCounting(&count);
    if (settings.majority)
      target = kind == LineEndingKind::MIXED ? majorityOf(count.counts) : kind;
    FileOutcome o = outcome(FileResult::UNCHANGED, FileReason::NONE);
    if (kind != LineEndingKind::NORC && kind != target) {
      if (settings.majority && !locateFirstOffender(job, input, original.size, wholeInFirst, in,
                                                    firstLength, target, &count, &code))
        return closing(ops, input, outcome(FileResult::FAILED, FileReason::READ, code));
      // A check lists it; a conversion converts it, below, unless it must not replace it.
      o = linked ? outcome(FileResult::FAILED, FileReason::HARD_LINKS)
                 : outcome(FileResult::CONVERTED, FileReason::NONE);
    }
    o.kind = kind;
    if (o.result != FileResult::CONVERTED || settings.checkOnly)
      return closing(ops, input, withCounts(o, count, target));
  }
  if (openElsewhere)
    return closing(
        ops, input,
        withCounts(outcome(FileResult::SKIPPED, FileReason::OPEN_ELSEWHERE), count, target));
  FileOutcome o = replaceByConversion(job, &input, original, firstLength, wholeInFirst, buffers,
                                      target, &count);
  if (input != kNoFile)
    ops->closeFile(input, &code);
  return withCounts(o, count, target);
}

LineEndingKind majorityOf(const LineCounts& counts) {
  if (counts.loneLF >= counts.crlf && counts.loneLF >= counts.loneCR)
    return LineEndingKind::UNIX;
  return counts.crlf >= counts.loneCR ? LineEndingKind::DOS : LineEndingKind::MAC;
}
