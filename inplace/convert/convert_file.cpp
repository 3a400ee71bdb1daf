#include "inplace/convert/convert_file.h"

#include <cstring>
#include <string>

#include "inplace/convert/code_units.h"
#include "inplace/convert/convert_steps.h"
#include "platform/page_buffer.h"

namespace {

/// Has the buffers, unless they are had already.
int haveBuffers(ConvertBuffers* buffers) {
  if (!buffers->in)
    buffers->in = allocatePages(kReadSize);
  if (!buffers->out)
    buffers->out = allocatePages(maxConvertedSize(kReadSize));
  return buffers->in && buffers->out;
}

/// Closes the input and gives o.
FileOutcome closing(FileOps* ops, FileHandle input, FileOutcome o) {
  int ignored = 0;
  ops->closeFile(input, &ignored);
  return o;
}

/// Whether a mark of encoding marked agrees with the encoding settings give by a rule.
int markAgrees(TextEncoding marked, const ConvertSettings& settings) {
  if (marked == settings.encoding)
    return 1;
  return settings.eitherOrder && marked != TextEncoding::BYTES &&
         unitWidth(marked) == unitWidth(settings.encoding);
}

/// A file opened to be converted.
struct Opened {
  FileHandle input = kNoFile;
  FileIdentity original;  ///< As opened: what it is judged by.
  /// A replacement would split a file's hard links in two: such a file is only checked, and
  /// one that is not in its target form is refused, as a check would list it (a check
  /// replaces nothing, and checks it as any other).
  int linked = 0;
  int scanOnly = 0;       ///< Only read: a check, or linked.
  int openElsewhere = 0;  ///< The lease was refused: something else has it open.
};

/// Looks at the file and opens it, as what was looked at: a regular file, not where the
/// program's output goes. Where it is to be replaced, takes a write lease on it, which is
/// refused while anything else has it open and tells later whether a writer opened it since
/// (what such a writer writes would go to the old file once it is replaced, and be lost),
/// and sees whether it has holes. looked, when not null, is the caller's look at the name.
/// Returns CONVERTED to go on, else what ended the file.
FileOutcome openToConvert(Job* job, const FileIdentity* looked, Opened* f) {
  FileOps* ops = job->ops;
  const ConvertSettings& settings = *job->settings;
  FileIdentity seen;
  int code = 0;
  // A name listed that is gone by the time it is looked at (another run's new file, say, or
  // one an editor removed) was deleted meanwhile: nothing is lost by leaving it.
  const int listed = settings.listed;
  if (looked) {
    seen = *looked;
  } else if (!ops->statAt(job->directory, job->name, &seen, &code)) {
    return listed && isMissingError(code) ? outcome(FileResult::SKIPPED, FileReason::DELETED)
                                          : outcome(FileResult::FAILED, FileReason::STAT, code);
  }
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
  f->linked = !settings.checkOnly && seen.nlink > 1;
  f->scanOnly = settings.checkOnly || f->linked;
  for (const auto& output : settings.outputs) {
    if (seen.device == output.first && seen.inode == output.second)
      return outcome(FileResult::SKIPPED, FileReason::OWN_OUTPUT);
  }
  auto notOpened = [listed](int error) {
    return listed && isMissingError(error) ? outcome(FileResult::SKIPPED, FileReason::DELETED)
                                           : outcome(FileResult::FAILED, FileReason::OPEN, error);
  };
  if (!ops->openForReadingAt(job->directory, job->name, &f->input, &code)) {
    // The caller's look may be older than the name's file: a link, or nothing, in its place
    // now is looked at again, as a file found replaced is.
    if (looked && (isSymlinkError(code) || isMissingError(code)))
      return outcome(FileResult::FAILED, FileReason::SWAPPED);
    // Another process holds a lease on it: a check reads it once the holder lets readers
    // in, as any reader would; a conversion leaves it to the holder.
    if (!openWaitsOnLease(code))
      return notOpened(code);
    if (!f->scanOnly)
      return outcome(FileResult::SKIPPED, FileReason::OPEN_ELSEWHERE);
    if (!ops->openForReadingWaitingAt(job->directory, job->name, &f->input, &code))
      return notOpened(code);
  }
  if (!ops->identityOf(f->input, &f->original, &code) || f->original.type != FileType::REGULAR ||
      f->original.device != seen.device || f->original.inode != seen.inode ||
      (!f->scanOnly && f->original.nlink > 1))
    return closing(ops, f->input, outcome(FileResult::FAILED, FileReason::SWAPPED));
  if (!f->scanOnly) {
    const Lease lease = ops->takeWriteLease(f->input);
    job->leased = lease == Lease::HELD;
    f->openElsewhere = lease == Lease::OPEN_ELSEWHERE;
    // A file shorter than a block has no block to leave a hole for.
    job->holes = f->original.size >= kHoleBlock && ops->hasHoles(f->input);
  }
  return outcome(FileResult::CONVERTED, FileReason::NONE);
}

/// What counting an open file found before it is converted.
struct Counted {
  CountingScan count;
  std::size_t firstLength = 0;  ///< The bytes of the first block, in the read buffer.
  int wholeInFirst = 0;
  LineEndingKind target = LineEndingKind::UNIX;
};

/// Reads and counts the open file until it shows that it needs a change: to the end with
/// checkOnly, which tells what each file holds, or with majority, which needs every count
/// to choose. (The rest of a file written is counted and looked at as it is converted: a
/// NUL byte anywhere makes the file binary.) Returns 1 when the file is to be converted,
/// to c->target; else 0 with *done what became of it.
int countUntilDecided(const Job& job, const Opened& f, unsigned char* in, Counted* c,
                      FileOutcome* done) {
  const ConvertSettings& settings = *job.settings;
  int atEnd = 0;
  int code = 0;
  std::uint64_t left = f.original.size;
  const long first = fill(job.ops, f.input, in, kReadSize, &left, &atEnd, &code);
  if (first < 0) {
    *done = outcome(FileResult::FAILED, FileReason::READ, code);
    return 0;
  }
  c->firstLength = static_cast<std::size_t>(first);
  FileOutcome binary = outcome(FileResult::SKIPPED, FileReason::BINARY);

  // How the text is stored: as its mark says, else as the settings (a rule, or the
  // default) say. A mark that says otherwise than a rule is a conflict.
  int utf8Mark = 0;
  const TextEncoding marked = encodingOfMark(in, c->firstLength, &utf8Mark);
  const TextEncoding encoding = marked != TextEncoding::BYTES ? marked : settings.encoding;
  if (settings.encodingByRule && (marked != TextEncoding::BYTES || utf8Mark) &&
      !markAgrees(marked, settings)) {
    *done = outcome(FileResult::REFUSED, FileReason::MARK_CONFLICT);
    done->encoding = marked;
    done->ruleEncoding = settings.encoding;
    return 0;
  }
  binary.encoding = encoding;
  // Code units that are not whole are left as they are, never mended: what made them (a
  // byte-level tool, most often) may have broken more.
  UnitCheck units;
  units.encoding = encoding;
  auto damaged = [&f, &units, encoding]() {
    FileOutcome o = outcome(FileResult::REFUSED, FileReason::DAMAGED);
    o.encoding = encoding;
    o.damagedLength = f.original.size % unitWidth(encoding) != 0;
    o.damagedAt = o.damagedLength ? f.original.size : units.at;
    o.damagedCrBytes = o.damagedLength ? 0 : units.crBeforeLf;
    return o;
  };
  const int wide = encoding != TextEncoding::BYTES;
  if (wide &&
      (f.original.size % unitWidth(encoding) != 0 || c->firstLength % unitWidth(encoding) != 0)) {
    *done = damaged();
    return 0;
  }
  // Code units are all checked before any is converted: such a file is read to its end.
  CountingScan& count = c->count;
  count.encoding = encoding;
  count.state.findNUL = !settings.force;
  count.counts.target = settings.majority ? LineEndingKind::NORC : settings.target;
  countBlock(&count, in, c->firstLength);
  if (wide)
    checkUnits(&units, in, c->firstLength);
  if (count.state.sawNUL) {
    *done = withCounts(binary, count, LineEndingKind::NORC);
    return 0;
  }
  c->wholeInFirst = atEnd;
  while (!atEnd && (f.scanOnly || settings.majority || wide ||
                    !needsConversionSoFar(count.state, settings.target))) {
    if (job.stop->load() != 0) {
      *done = outcome(FileResult::STOPPED, FileReason::NONE);
      return 0;
    }
    const long n = wide ? fill(job.ops, f.input, in, kReadSize, &left, &atEnd, &code)
                        : readAtMost(job.ops, f.input, in, kReadSize, &left, &code);
    if (n < 0) {
      *done = outcome(FileResult::FAILED, FileReason::READ, code);
      return 0;
    }
    if (n == 0)
      atEnd = 1;
    if (wide && static_cast<std::size_t>(n) % unitWidth(encoding) != 0) {
      *done = outcome(FileResult::FAILED, FileReason::CHANGED);
      return 0;
    }
    countBlock(&count, in, static_cast<std::size_t>(n));
    if (wide)
      checkUnits(&units, in, static_cast<std::size_t>(n));
    if (count.state.sawNUL) {
      *done = withCounts(binary, count, LineEndingKind::NORC);
      return 0;
    }
  }
  if (wide) {
    finishUnitCheck(&units);
    if (units.damaged) {
      *done = damaged();
      return 0;
    }
  }
  c->target = settings.target;
  if (!atEnd)
    return 1;
  const LineEndingKind kind = finishCounting(&count);
  if (settings.majority)
    c->target = kind == LineEndingKind::MIXED ? majorityOf(count.counts) : kind;
  FileOutcome o = outcome(FileResult::UNCHANGED, FileReason::NONE);
  if (kind != LineEndingKind::NORC && kind != c->target) {
    if (settings.majority && !locateFirstOffender(job, f.input, f.original.size, c->wholeInFirst,
                                                  in, c->firstLength, c->target, &count, &code)) {
      *done = outcome(FileResult::FAILED, FileReason::READ, code);
      return 0;
    }
    // A check lists it; a conversion converts it, unless it must not replace it.
    o = f.linked ? outcome(FileResult::FAILED, FileReason::HARD_LINKS)
                 : outcome(FileResult::CONVERTED, FileReason::NONE);
  }
  o.kind = kind;
  if (o.result == FileResult::CONVERTED && !settings.checkOnly)
    return 1;
  *done = withCounts(o, count, c->target);
  return 0;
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
  // Memory first: a file is not taken without what converting it needs.
  if (!haveBuffers(buffers))
    return outcome(FileResult::FAILED, FileReason::MEMORY, ENOMEM);
  // A file replaced whole between the look and the open (by an editor, or another run at
  // once) is simply its newer version: it is looked at again from the start. Only one that
  // is replaced under every look stays an error. The caller's look, taken when the walk
  // listed the name, is older than any of the conversion's own: it is not one of them.
  constexpr int kOpenTries = 3;
  Opened file;
  FileOutcome opened;
  const int tries = kOpenTries + (settings.looked != nullptr ? 1 : 0);
  for (int tried = 0; tried < tries; ++tried) {
    file = Opened{};
    opened = openToConvert(&job, tried == 0 ? settings.looked : nullptr, &file);
    if (opened.reason != FileReason::SWAPPED)
      break;
  }
  if (opened.result != FileResult::CONVERTED)
    return opened;
  Counted counted;
  FileOutcome done;
  if (!countUntilDecided(job, file, buffers->in, &counted, &done))
    return closing(job.ops, file.input, done);
  const LineEndingKind target = counted.target;
  if (file.openElsewhere)
    return closing(job.ops, file.input,
                   withCounts(outcome(FileResult::SKIPPED, FileReason::OPEN_ELSEWHERE),
                              counted.count, target));
  FileOutcome o = replaceByConversion(job, &file.input, file.original, counted.firstLength,
                                      counted.wholeInFirst, buffers, target, &counted.count);
  int code = 0;
  if (file.input != kNoFile)
    job.ops->closeFile(file.input, &code);
  return withCounts(o, counted.count, target);
}

LineEndingKind majorityOf(const LineCounts& counts) {
  if (counts.loneLF >= counts.crlf && counts.loneLF >= counts.loneCR)
    return LineEndingKind::UNIX;
  return counts.crlf >= counts.loneCR ? LineEndingKind::DOS : LineEndingKind::MAC;
}
