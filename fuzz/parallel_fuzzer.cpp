// Differential fuzzing of the parallel path against one pass of the byte-at-a-time
// reference: random bytes read in random chunks by up to four workers, from a source that
// may fail, end early or return short reads, into an output that may fill up; the line
// endings counted on the way, or not; as bytes, or as UTF-16 or UTF-32 code units in chunks
// of whole units.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/kernels.h"
#include "engine/parallel_convert.h"

namespace {

struct Source {
  const unsigned char* bytes;
  std::size_t size;      // what it holds while it is read
  std::uint64_t failAt;  // a read reaching this offset fails
  std::size_t most;      // the most one read returns
};

long readSource(void* context, std::uint64_t offset, unsigned char* buf, std::size_t size,
                int* error) {
  const auto* s = static_cast<const Source*>(context);
  if (offset >= s->failAt) {
    *error = EIO;
    return -1;
  }
  if (offset >= s->size)
    return 0;
  std::uint64_t n = std::min<std::uint64_t>({size, s->size - offset, s->most, s->failAt - offset});
  std::memcpy(buf, s->bytes + offset, static_cast<std::size_t>(n));
  return static_cast<long>(n);
}

struct Sink {
  std::vector<unsigned char> got;
  std::size_t room;
};

int take(void* context, const OutputPart* parts, std::size_t count, std::size_t* failed,
         int* error) {
  auto* s = static_cast<Sink*>(context);
  if (count < 1 || count > kMostOutputParts)
    std::abort();
  for (std::size_t i = 0; i < count; ++i) {
    if (s->got.size() + parts[i].size > s->room) {
      *failed = i;
      *error = ENOSPC;
      return 0;
    }
    s->got.insert(s->got.end(), parts[i].data, parts[i].data + parts[i].size);
  }
  return 1;
}

/// One pass of the reference over the whole units of in[0, n) in encoding e.
const unsigned char* convertOnce(TextEncoding e, ScanState* state, LineEndingKind target,
                                 const unsigned char* in, std::size_t n, unsigned char* out,
                                 std::size_t* size) {
  const std::size_t whole = n / unitWidth(e) * unitWidth(e);
  if (e == TextEncoding::BYTES)
    return kReferenceKernel.convert(state, target, in, whole, out, size);
  return kReferenceKernel.convertUnits(e, state, target, in, whole, out, size);
}

void scanOnce(TextEncoding e, ScanState* state, const unsigned char* in, std::size_t n) {
  const std::size_t whole = n / unitWidth(e) * unitWidth(e);
  if (e == TextEncoding::BYTES)
    kReferenceKernel.scan(state, in, whole);
  else
    kReferenceKernel.scanUnits(e, state, in, whole);
}

void countOnce(TextEncoding e, ScanState* state, LineCounts* counts, const unsigned char* in,
               std::size_t n) {
  const std::size_t whole = n / unitWidth(e) * unitWidth(e);
  if (e == TextEncoding::BYTES)
    kReferenceKernel.count(state, counts, in, whole);
  else
    kReferenceKernel.countUnits(e, state, counts, in, whole);
}

[[noreturn]] void differs(const char* what) {
  std::fprintf(stderr, "parallel path: %s differs from one pass\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5)
    return 0;
  // Byte 0: converting or only scanning, the target, the workers and whether NUL bytes
  // are looked for too; byte 1: the chunk size; byte 2: the fault, whether the line endings
  // are counted, and the offset; byte 3: where the fault strikes; byte 4: the encoding; the
  // rest is the file.
  const int convert = data[0] & 1;
  const auto target = static_cast<LineEndingKind>(1 + ((data[0] >> 1) & 3));
  const unsigned workers = ((data[0] >> 3) & 15) % 5;
  const int findNUL = data[0] >> 7;
  const auto encoding = static_cast<TextEncoding>(data[4] % 5);
  const std::size_t w = unitWidth(encoding);
  const std::size_t chunk = (1 + data[1] / w) * w;
  const unsigned char* bytes = data + 5;
  const std::size_t n = size - 5;
  const std::size_t at = n == 0 ? 0 : data[3] * n / 255;
  const int counting = (data[2] >> 2) & 1;
  const std::size_t offset = (data[2] >> 3) % (n / 4 + 1) / w * w;
  Source source{bytes, n, ~std::uint64_t{0}, n + 1};
  Sink sink{{}, ~std::size_t{0}};
  std::size_t end = n;
  switch (data[2] & 3) {
    case 1:
      source.failAt = at;  // a read error
      break;
    case 2:
      source.size = at;  // the file shrank while it was read
      break;
    case 3:
      source.most = 1 + data[3] % 17;  // short reads, and a full output
      sink.room = at;
      break;
    default:
      end = at;  // the file grew past where the range ends
      break;
  }
  ParallelJob job;
  job.convert = convert;
  job.target = target;
  job.encoding = encoding;
  job.readAt = readSource;
  job.source = &source;
  job.offset = offset;
  job.end = end;
  job.take = take;
  job.sink = &sink;
  job.workers = workers;
  job.chunk = chunk;
  LineCounts counts;
  if (counting)
    job.counts = &counts;
  ScanState state;
  state.findNUL = findNUL;
  std::uint64_t reached = 0;
  IoError error;
  const int ok = convertInParallel(job, &state, &reached, &error);

  // One pass over what a single reader would have got: it reads from offset until the
  // range's end, the file's end or the failing offset, and fails only when a read is
  // tried at that offset.
  const std::uint64_t failAt = source.failAt;
  const int readFails = offset < end && failAt < end && failAt <= source.size;
  std::size_t stop = offset;
  if (offset < end)
    stop = std::max<std::size_t>(
        offset, static_cast<std::size_t>(std::min<std::uint64_t>({end, source.size, failAt})));
  ScanState expected;
  expected.findNUL = findNUL;
  std::vector<unsigned char> out(maxConvertedSize(stop - offset));
  std::size_t outSize = 0;
  const unsigned char* outAt = out.data();
  if (convert)
    outAt = convertOnce(encoding, &expected, target, bytes + offset, stop - offset, out.data(),
                        &outSize);
  else
    scanOnce(encoding, &expected, bytes + offset, stop - offset);
  ScanState counted;
  LineCounts expectedCounts;
  countOnce(encoding, &counted, &expectedCounts, bytes + offset, stop - offset);

  if (error.failure == IoFailure::WRITE) {
    // The output stops short, at a chunk, of what would not fit.
    if (ok || !convert || sink.got.size() > sink.room || sink.got.size() > outSize ||
        !std::equal(sink.got.begin(), sink.got.end(), outAt))
      differs("the output before a write failure");
    // The reading and the counts end with the chunk whose output did not fit, as one
    // pass's end with the block it failed to write: the output taken is the conversion of
    // the chunks before it, and that of the chunks through it does not fit.
    if (reached <= offset || reached > stop)
      differs("where the reading ended at a write failure");
    const auto read = static_cast<std::size_t>(reached - offset);
    const std::size_t before = (read - 1) / chunk * chunk;
    std::vector<unsigned char> prefix(maxConvertedSize(read));
    std::size_t beforeSize = 0, throughSize = 0;
    ScanState one;
    one.findNUL = findNUL;
    convertOnce(encoding, &one, target, bytes + offset, before, prefix.data(), &beforeSize);
    one = ScanState();
    one.findNUL = findNUL;
    convertOnce(encoding, &one, target, bytes + offset, read, prefix.data(), &throughSize);
    if (sink.got.size() != beforeSize || throughSize <= sink.room)
      differs("where the reading ended at a write failure");
    ScanState countedThere;
    LineCounts countsThere;
    countOnce(encoding, &countedThere, &countsThere, bytes + offset, read);
    if (counting && (counts.loneCR != countsThere.loneCR || counts.loneLF != countsThere.loneLF ||
                     counts.crlf != countsThere.crlf || counts.bytes != countsThere.bytes))
      differs("the counts at a write failure");
    return 0;
  }
  if (ok != !readFails || reached != stop)
    differs("where the reading ended");
  if (readFails && (error.failure != IoFailure::READ || error.code != EIO))
    differs("the read failure");
  if (sink.got.size() != outSize || !std::equal(sink.got.begin(), sink.got.end(), outAt))
    differs("the output");
  if (!readFails && (state.pendingCR != expected.pendingCR || state.sawCR != expected.sawCR ||
                     state.sawLF != expected.sawLF || state.sawCRLF != expected.sawCRLF ||
                     state.sawNUL != expected.sawNUL))
    differs("the scan state");
  if (counting && !readFails &&
      (counts.loneCR != expectedCounts.loneCR || counts.loneLF != expectedCounts.loneLF ||
       counts.crlf != expectedCounts.crlf || counts.bytes != expectedCounts.bytes))
    differs("the counts");
  return 0;
}
