// The C interface over the engine's entry points (countRange, convertRange, finishCount):
// ranges are made into inputs of their own, a stream carries the engine's state, and
// summaries add up what each span found.
#include "lib/eolmorph.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "engine/line_counts.h"
#include "engine/line_ending_engine.h"
#include "engine/parallel_convert.h"
#include "engine/scan_state.h"
#include "platform/process.h"

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;

int validKind(int kind) { return kind >= EOLMORPH_NORC && kind <= EOLMORPH_MIXED; }

/// Whether a conversion can write target: a convention, or the line endings as found.
int validConversionTarget(int target) { return target >= EOLMORPH_MAC && target <= EOLMORPH_KEEP; }

int validByte(int byte) { return byte == EOLMORPH_NO_BYTE || (byte >= 0 && byte <= 255); }

int kindOfCounts(std::uint64_t loneCR, std::uint64_t loneLF, std::uint64_t crlf) {
  const int seen = (loneCR != 0) + (loneLF != 0) + (crlf != 0);
  if (seen > 1)
    return EOLMORPH_MIXED;
  if (loneCR)
    return EOLMORPH_MAC;
  if (loneLF)
    return EOLMORPH_UNIX;
  if (crlf)
    return EOLMORPH_DOS;
  return EOLMORPH_NORC;
}

std::uint64_t endings(const eolmorph_summary& s) { return s.lone_cr + s.lone_lf + s.crlf; }

/// The bytes a conversion to target writes for `bytes` input bytes holding these endings:
/// each line ending becomes one byte (MAC, UNIX) or two (DOS), or stays as it was.
std::uint64_t convertedBytes(int target, std::uint64_t bytes, const LineCounts& c) {
  switch (target) {
    case EOLMORPH_MAC:
    case EOLMORPH_UNIX:
      return bytes - c.crlf;
    case EOLMORPH_DOS:
      return bytes + c.loneCR + c.loneLF;
    default:
      return bytes;
  }
}

/// The index of the last CR or LF in data[0, end), or end when there is none.
std::size_t lastEnding(const unsigned char* data, std::size_t end) {
  for (std::size_t i = end; i > 0; --i) {
    if (data[i - 1] == kCR || data[i - 1] == kLF)
      return i - 1;
  }
  return end;
}

/// Puts into s the column of the first line ending out of place, at offset `at` of data:
/// counted from the CR or LF before it, else from data's start (and then open).
void setColumn(eolmorph_summary* s, const unsigned char* data, std::size_t at) {
  const std::size_t before = lastEnding(data, at);
  if (before != at) {
    s->first_column = at - before;
    s->first_column_open = 0;
  } else {
    s->first_column = static_cast<std::uint64_t>(at) + 1;
    s->first_column_open = 1;
  }
}

/// The part of a range that the engine sees as an input of its own: the range less an LF
/// whose CR is the range before's, and with the next range's LF when the range's last CR
/// is the first byte of a CR LF.
struct RangeInput {
  const unsigned char* data;
  std::size_t n;
  std::size_t skip;  ///< 1 when data[0] is the LF of the range before's CR LF.
  int takesLF;       ///< The LF after the range ends this range's CR LF.
};

RangeInput rangeInput(const unsigned char* data, std::size_t n, int before, int after) {
  RangeInput r{data, n, 0, 0};
  if (before == kCR && n > 0 && data[0] == kLF)
    r.skip = 1;
  r.takesLF = n > r.skip && data[n - 1] == kCR && after == kLF;
  return r;
}

/// The summary of a range (see eolmorph_scan_range), from the engine's counts of it.
void summarizeRange(int target, const RangeInput& r, int before, eolmorph_summary* s) {
  ScanState state;
  LineCounts counts;
  counts.target = static_cast<LineEndingKind>(target);
  countRange(&state, &counts, r.data + r.skip, r.n - r.skip);
  if (r.takesLF)
    countRange(&state, &counts, &kLF, 1);
  finishCount(&state, &counts);
  eolmorph_summary_init(s, target);
  s->input_bytes = r.n;
  s->output_bytes = convertedBytes(target, counts.bytes, counts);
  s->lone_cr = counts.loneCR;
  s->lone_lf = counts.loneLF;
  s->crlf = counts.crlf;
  s->kind = kindOfCounts(counts.loneCR, counts.loneLF, counts.crlf);
  if (counts.firstOffLine != 0) {
    s->first_line = counts.firstOffLine;
    s->first_offset = counts.firstOffOffset + r.skip;
    setColumn(s, r.data, static_cast<std::size_t>(s->first_offset));
    if (before == EOLMORPH_NO_BYTE)
      s->first_column_open = 0;  // the line began at the input's start
  }
  s->starts_input = before == EOLMORPH_NO_BYTE;
  if (r.takesLF) {
    s->line_start = static_cast<std::uint64_t>(r.n) + 1;
  } else {
    const std::size_t last = lastEnding(r.data + r.skip, r.n - r.skip);
    if (last != r.n - r.skip)
      s->line_start = last + r.skip + 1;
  }
}

/// Converts in[0, n) on from state into out (which holds maxConvertedSize(n) bytes);
/// returns the output's length.
std::size_t convertInto(ScanState* state, LineEndingKind target, const unsigned char* in,
                        std::size_t n, unsigned char* out) {
  std::size_t size = 0;
  const unsigned char* converted = convertRange(state, target, in, n, out, &size);
  if (converted != out && size > 0)
    std::memcpy(out, converted, size);
  return size;
}

/// The least a range must hold to be cut for threads, and the least each thread's part.
constexpr std::size_t kThreadedMinimum = std::size_t{8} << 20;
constexpr std::size_t kThreadPart = std::size_t{2} << 20;

/// Bytes a thread converts at a time, into room of its own, before copying them to their
/// place: the room's overflow never reaches the next thread's part.
constexpr std::size_t kPiece = std::size_t{256} * 1024;

/// The most threads one conversion uses.
constexpr unsigned kMostConversionThreads = 16;

/// One thread's part of a threaded conversion: [start, end) of the input, its summary
/// (phase 1) and where its output goes (phase 2).
struct ThreadPart {
  std::size_t start = 0, end = 0;
  std::uint64_t outAt = 0;
  eolmorph_summary summary{};
  int status = EOLMORPH_OK;
};

struct ThreadedJob {
  int target;
  const unsigned char* data;
  std::size_t n;
  int before, after;
  unsigned char* out;
  ThreadPart* parts;
  int phase;  ///< 1: scan each part; 2: convert it
};

int byteBefore(const ThreadedJob& job, std::size_t at) {
  return at == 0 ? job.before : job.data[at - 1];
}

int byteAfter(const ThreadedJob& job, std::size_t at) {
  return at == job.n ? job.after : job.data[at];
}

void runPart(const ThreadedJob& job, ThreadPart* part) {
  if (job.phase == 1) {
    part->status = eolmorph_scan_range(job.target, job.data + part->start, part->end - part->start,
                                       byteBefore(job, part->start), byteAfter(job, part->end),
                                       &part->summary);
    return;
  }
  auto* room = new (std::nothrow) unsigned char[maxConvertedSize(kPiece)];
  if (!room) {
    part->status = EOLMORPH_ENOMEM;
    return;
  }
  std::uint64_t at = part->outAt;
  for (std::size_t start = part->start; start < part->end && part->status == EOLMORPH_OK;) {
    const std::size_t end = part->end - start < kPiece ? part->end : start + kPiece;
    std::size_t length = 0;
    part->status = eolmorph_convert_range(job.target, job.data + start, end - start,
                                          byteBefore(job, start), byteAfter(job, end), room,
                                          maxConvertedSize(kPiece), &length, nullptr);
    std::memcpy(job.out + at, room, length);
    at += length;
    start = end;
  }
  delete[] room;
}

/// Runs job's phase over count parts, each on a thread of its own but the first, which
/// runs on the calling thread with those whose thread could not be started.
void runThreads(const ThreadedJob& job, unsigned count) {
  std::thread threads[kMostConversionThreads];
  unsigned started[kMostConversionThreads] = {};
  for (unsigned i = 1; i < count; ++i) {
    try {
      threads[i] = std::thread(runPart, std::cref(job), &job.parts[i]);
      started[i] = 1;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  for (unsigned i = 0; i < count; ++i) {
    if (!started[i])
      runPart(job, &job.parts[i]);
  }
  for (unsigned i = 1; i < count; ++i) {
    if (started[i])
      threads[i].join();
  }
}

}  // namespace

/// A stream: the engine's states for counting and converting, and where the current line
/// began, for the column of the first line ending out of place.
struct eolmorph_stream {
  int target = EOLMORPH_KEEP;
  int convert = 0;
  int finished = 0;
  ScanState countState;
  ScanState convertState;
  LineCounts counts;
  std::uint64_t lineStart = 0;      ///< The offset just after the last CR or LF fed.
  std::uint64_t beforeLastCR = 0;   ///< The same, less a CR that ended the last feed.
  std::uint64_t lastEndingEnd = 0;  ///< The offset after the last line ending (see summary).
  eolmorph_summary summary{};
};

extern "C" {

#define EOLMORPH_TEXT(x) #x
#define EOLMORPH_VERSION_TEXT(major, minor, patch) \
  EOLMORPH_TEXT(major) "." EOLMORPH_TEXT(minor) "." EOLMORPH_TEXT(patch)

const char* eolmorph_version(void) {
  return EOLMORPH_VERSION_TEXT(EOLMORPH_VERSION_MAJOR, EOLMORPH_VERSION_MINOR,
                               EOLMORPH_VERSION_PATCH);
}

const char* eolmorph_strerror(int code) {
  switch (code) {
    case EOLMORPH_OK:
      return "success";
    case EOLMORPH_EINVAL:
      return "invalid argument";
    case EOLMORPH_ENOMEM:
      return "out of memory";
    case EOLMORPH_ESPACE:
      return "output buffer too small";
    case EOLMORPH_ESTATE:
      return "stream already finished";
    case EOLMORPH_EMERGE:
      return "summaries of different targets";
    default:
      return "unknown error";
  }
}

const char* eolmorph_kind_name(int kind) {
  static const char* const kNames[] = {"NORC", "MAC", "UNIX", "DOS", "MIXED"};
  return validKind(kind) ? kNames[kind] : nullptr;
}

size_t eolmorph_output_bound(size_t n) {
  if (n > (static_cast<size_t>(-1) - maxConvertedSize(0)) / 2)
    return 0;
  return maxConvertedSize(n);
}

int eolmorph_summary_init(eolmorph_summary* summary, int target) {
  if (!summary || !validKind(target))
    return EOLMORPH_EINVAL;
  *summary = eolmorph_summary{};
  summary->target = target;
  summary->kind = EOLMORPH_NORC;
  return EOLMORPH_OK;
}

int eolmorph_summary_merge(const eolmorph_summary* a, const eolmorph_summary* b,
                           eolmorph_summary* out) {
  if (!a || !b || !out)
    return EOLMORPH_EINVAL;
  if (a->target != b->target)
    return EOLMORPH_EMERGE;
  eolmorph_summary m = *a;
  m.input_bytes = a->input_bytes + b->input_bytes;
  m.output_bytes = a->output_bytes + b->output_bytes;
  m.lone_cr = a->lone_cr + b->lone_cr;
  m.lone_lf = a->lone_lf + b->lone_lf;
  m.crlf = a->crlf + b->crlf;
  m.kind = kindOfCounts(m.lone_cr, m.lone_lf, m.crlf);
  if (endings(*b) != 0)
    m.line_start = a->input_bytes + b->line_start;
  if (a->first_line == 0 && b->first_line != 0) {
    m.first_line = endings(*a) + b->first_line;
    m.first_offset = a->input_bytes + b->first_offset;
    m.first_column = b->first_column;
    m.first_column_open = b->first_column_open;
    if (b->first_column_open) {
      // The line began in a, after a's last line ending, else before a too.
      const int aEnds = endings(*a) != 0;
      m.first_column += a->input_bytes - (aEnds ? a->line_start : 0);
      m.first_column_open = !aEnds && !a->starts_input;
    }
  }
  // An empty span before b is no span: b's start is the merged one's.
  m.starts_input = a->starts_input || (a->input_bytes == 0 && b->starts_input);
  *out = m;
  return EOLMORPH_OK;
}

int eolmorph_scan_range(int target, const void* data, size_t n, int before, int after,
                        eolmorph_summary* summary) {
  if (!validKind(target) || (!data && n > 0) || !validByte(before) || !validByte(after) || !summary)
    return EOLMORPH_EINVAL;
  const RangeInput r = rangeInput(static_cast<const unsigned char*>(data), n, before, after);
  summarizeRange(target, r, before, summary);
  return EOLMORPH_OK;
}

int eolmorph_convert_range(int target, const void* data, size_t n, int before, int after, void* out,
                           size_t out_size, size_t* out_len, eolmorph_summary* summary) {
  if (!validConversionTarget(target) || (!data && n > 0) || !validByte(before) ||
      !validByte(after) || !out || !out_len)
    return EOLMORPH_EINVAL;
  const size_t bound = eolmorph_output_bound(n);
  if (bound == 0 || out_size < bound)
    return EOLMORPH_ESPACE;
  const RangeInput r = rangeInput(static_cast<const unsigned char*>(data), n, before, after);
  const auto kind = static_cast<LineEndingKind>(target);
  auto* o = static_cast<unsigned char*>(out);
  ScanState state;
  std::size_t length = convertInto(&state, kind, r.data + r.skip, r.n - r.skip, o);
  if (r.takesLF) {
    unsigned char room[maxConvertedSize(1)];
    const std::size_t more = convertInto(&state, kind, &kLF, 1, room);
    std::memcpy(o + length, room, more);
    length += more;
  }
  if (summary)
    summarizeRange(target, r, before, summary);
  *out_len = length;
  return EOLMORPH_OK;
}

int eolmorph_convert_threads(int target, const void* data, size_t n, int before, int after,
                             void* out, size_t out_size, size_t* out_len, eolmorph_summary* summary,
                             unsigned threads) {
  if (threads == 0)
    threads = parallelWorkers(std::getenv("EOLMORPH_THREADS"), usableCpuCount()) + 1;
  threads = threads < kMostConversionThreads ? threads : kMostConversionThreads;
  const size_t most = n / kThreadPart;
  threads = most < threads ? static_cast<unsigned>(most) : threads;
  if (threads <= 1 || n < kThreadedMinimum || !validConversionTarget(target) ||
      !validByte(before) || !validByte(after) || !out || !out_len || !data)
    return eolmorph_convert_range(target, data, n, before, after, out, out_size, out_len, summary);
  const size_t bound = eolmorph_output_bound(n);
  if (bound == 0 || out_size < bound)
    return EOLMORPH_ESPACE;
  ThreadPart parts[kMostConversionThreads];
  for (unsigned i = 0; i < threads; ++i) {
    parts[i].start = n / threads * i;
    parts[i].end = i + 1 == threads ? n : n / threads * (i + 1);
  }
  ThreadedJob job{target, static_cast<const unsigned char*>(data), n,     before,
                  after,  static_cast<unsigned char*>(out),        parts, 1};
  runThreads(job, threads);
  eolmorph_summary total = parts[0].summary;
  for (unsigned i = 1; i < threads; ++i) {
    parts[i].outAt = parts[i - 1].outAt + parts[i - 1].summary.output_bytes;
    eolmorph_summary_merge(&total, &parts[i].summary, &total);
  }
  job.phase = 2;
  runThreads(job, threads);
  for (unsigned i = 0; i < threads; ++i) {
    if (parts[i].status != EOLMORPH_OK)
      return parts[i].status;
  }
  if (summary)
    *summary = total;
  *out_len = static_cast<size_t>(total.output_bytes);
  return EOLMORPH_OK;
}

int eolmorph_stream_new(int target, int flags, eolmorph_stream** stream) {
  if (!stream || !validKind(target) || (flags & ~EOLMORPH_STREAM_CONVERT) != 0 ||
      ((flags & EOLMORPH_STREAM_CONVERT) && !validConversionTarget(target)))
    return EOLMORPH_EINVAL;
  auto* s = new (std::nothrow) eolmorph_stream;
  if (!s)
    return EOLMORPH_ENOMEM;
  s->target = target;
  s->convert = (flags & EOLMORPH_STREAM_CONVERT) != 0;
  s->counts.target = static_cast<LineEndingKind>(target);
  *stream = s;
  return EOLMORPH_OK;
}

void eolmorph_stream_free(eolmorph_stream* stream) { delete stream; }

int eolmorph_stream_feed(eolmorph_stream* stream, const void* data, size_t n, void* out,
                         size_t out_size, size_t* out_len) {
  if (!stream || (!data && n > 0))
    return EOLMORPH_EINVAL;
  if (stream->convert ? (!out || !out_len) : (out || out_len))
    return EOLMORPH_EINVAL;
  if (stream->finished)
    return EOLMORPH_ESTATE;
  if (stream->convert) {
    const size_t bound = eolmorph_output_bound(n);
    if (bound == 0 || out_size < bound)
      return EOLMORPH_ESPACE;
  }
  const auto* in = static_cast<const unsigned char*>(data);
  const std::uint64_t feedStart = stream->counts.bytes;
  const std::uint64_t foundBefore = stream->counts.firstOffLine;
  countRange(&stream->countState, &stream->counts, in, n);
  if (foundBefore == 0 && stream->counts.firstOffLine != 0) {
    const std::uint64_t at = stream->counts.firstOffOffset;
    if (at < feedStart) {
      // The CR that ended the feed before.
      stream->summary.first_column = at - stream->beforeLastCR + 1;
    } else {
      const auto local = static_cast<std::size_t>(at - feedStart);
      setColumn(&stream->summary, in, local);
      if (stream->summary.first_column_open)
        stream->summary.first_column = at - stream->lineStart + 1;
    }
    stream->summary.first_column_open = 0;
  }
  const std::size_t last = lastEnding(in, n);
  if (last != n) {
    if (last + 1 == n && in[last] == kCR) {
      const std::size_t earlier = lastEnding(in, last);
      stream->beforeLastCR = earlier == last ? stream->lineStart : feedStart + earlier + 1;
    } else {
      stream->beforeLastCR = feedStart + last + 1;
    }
    stream->lineStart = feedStart + last + 1;
  }
  if (stream->convert)
    *out_len = convertInto(&stream->convertState, static_cast<LineEndingKind>(stream->target), in,
                           n, static_cast<unsigned char*>(out));
  return EOLMORPH_OK;
}

int eolmorph_stream_finish(eolmorph_stream* stream, eolmorph_summary* summary) {
  if (!stream || !summary)
    return EOLMORPH_EINVAL;
  if (!stream->finished) {
    const std::uint64_t foundBefore = stream->counts.firstOffLine;
    finishCount(&stream->countState, &stream->counts);
    finishScan(&stream->convertState);
    eolmorph_summary& s = stream->summary;
    const LineCounts& c = stream->counts;
    if (foundBefore == 0 && c.firstOffLine != 0) {
      // The CR that ended the input.
      s.first_column = c.firstOffOffset - stream->beforeLastCR + 1;
      s.first_column_open = 0;
    }
    s.target = stream->target;
    s.input_bytes = c.bytes;
    s.output_bytes = convertedBytes(stream->target, c.bytes, c);
    s.lone_cr = c.loneCR;
    s.lone_lf = c.loneLF;
    s.crlf = c.crlf;
    s.kind = kindOfCounts(c.loneCR, c.loneLF, c.crlf);
    s.first_line = c.firstOffLine;
    s.first_offset = c.firstOffLine != 0 ? c.firstOffOffset : 0;
    if (c.firstOffLine == 0)
      s.first_column = 0;
    // A whole input's last line ending ends where its last CR or LF is.
    s.line_start = endings(s) != 0 ? stream->lineStart : 0;
    s.starts_input = 1;
    stream->finished = 1;
  }
  *summary = stream->summary;
  return EOLMORPH_OK;
}

}  // extern "C"
