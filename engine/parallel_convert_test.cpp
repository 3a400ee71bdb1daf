#include "engine/parallel_convert.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/kernels.h"

namespace {

using K = LineEndingKind;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

/// A file in memory, with the faults a real one may show.
struct Source {
  std::vector<unsigned char> bytes;  ///< What the file holds while it is read.
  std::uint64_t failAt = kNever;     ///< A read reaching this offset fails there, with code.
  int code = EIO;
  std::size_t most = std::numeric_limits<std::size_t>::max();  ///< The most one read returns.
};

long readSource(void* context, std::uint64_t offset, unsigned char* buf, std::size_t size,
                int* error) {
  const auto* source = static_cast<const Source*>(context);
  if (offset >= source->failAt) {
    *error = source->code;
    return -1;
  }
  if (offset >= source->bytes.size())
    return 0;
  std::uint64_t n = std::min<std::uint64_t>(size, source->bytes.size() - offset);
  n = std::min<std::uint64_t>(n, source->most);
  n = std::min<std::uint64_t>(n, source->failAt - offset);
  std::memcpy(buf, source->bytes.data() + offset, static_cast<std::size_t>(n));
  return static_cast<long>(n);
}

/// Collects the output; fails, as a full disk would, once it would hold more than room.
struct Sink {
  std::vector<unsigned char> got;
  std::size_t room = std::numeric_limits<std::size_t>::max();
  int slow = 0;                ///< Each take waits a little first, as a slow disk would.
  std::size_t partsTaken = 0;  ///< The parts taken whole, over every take.
  std::size_t largestTake = 0;
  std::size_t failedPart = 0;  ///< The part, counted over every take, that did not fit.
};

int takeIntoSink(void* context, const OutputPart* parts, std::size_t count, std::size_t* failed,
                 int* error) {
  auto* sink = static_cast<Sink*>(context);
  EXPECT_TRUE(count >= 1 && count <= kMostOutputParts) << count;
  if (sink->slow)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  sink->largestTake = std::max(sink->largestTake, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (sink->got.size() + parts[i].size > sink->room) {
      sink->failedPart = sink->partsTaken;
      *failed = i;
      *error = ENOSPC;
      return 0;
    }
    sink->got.insert(sink->got.end(), parts[i].data, parts[i].data + parts[i].size);
    ++sink->partsTaken;
  }
  return 1;
}

/// What one pass over bytes[from, to) with the reference gives.
struct Pass {
  std::vector<unsigned char> out;
  ScanState state;
  LineCounts counts;  ///< From a counting scan of the same bytes.
};

Pass onePass(int convert, K target, const std::vector<unsigned char>& bytes, std::uint64_t from,
             std::uint64_t to, int findNUL = 0) {
  Pass pass;
  pass.state.findNUL = findNUL;
  const auto n = static_cast<std::size_t>(to - from);
  const unsigned char* in = bytes.data() + from;
  ScanState counting = pass.state;
  kReferenceKernel.count(&counting, &pass.counts, in, n);
  if (!convert) {
    kReferenceKernel.scan(&pass.state, in, n);
    return pass;
  }
  pass.out.resize(maxConvertedSize(n));
  std::size_t size = 0;
  const unsigned char* at =
      kReferenceKernel.convert(&pass.state, target, in, n, pass.out.data(), &size);
  pass.out.assign(at, at + size);
  return pass;
}

/// One run of convertInParallel and what it gave.
struct Outcome {
  int ok = 0;
  IoError error;
  std::uint64_t reached = 0;
  ScanState state;
  LineCounts counts;
  std::vector<unsigned char> out;
};

Outcome runJob(int convert, K target, Source* source, std::uint64_t offset, std::uint64_t end,
               unsigned workers, std::size_t chunk, Sink* sink, int findNUL = 0, int counting = 0,
               int readAhead = 0) {
  ParallelJob job;
  job.readAhead = readAhead;
  job.convert = convert;
  job.target = target;
  job.readAt = readSource;
  job.source = source;
  job.offset = offset;
  job.end = end;
  job.take = takeIntoSink;
  job.sink = sink;
  job.workers = workers;
  job.chunk = chunk;
  Outcome run;
  if (counting)
    job.counts = &run.counts;
  run.state.findNUL = findNUL;
  run.ok = convertInParallel(job, &run.state, &run.reached, &run.error);
  run.out = sink->got;
  return run;
}

std::string describe(int convert, K target, unsigned workers, std::size_t chunk,
                     std::uint64_t offset, std::size_t size, int readAhead = 0) {
  return "convert " + std::to_string(convert) + ", target " + std::to_string(int(target)) +
         ", workers " + std::to_string(workers) + ", chunk " + std::to_string(chunk) + ", offset " +
         std::to_string(offset) + ", size " + std::to_string(size) +
         (readAhead ? ", reading ahead" : "");
}

void expectSameState(const ScanState& a, const ScanState& b, const std::string& where) {
  EXPECT_EQ(a.pendingCR, b.pendingCR) << where;
  EXPECT_EQ(a.sawCR, b.sawCR) << where;
  EXPECT_EQ(a.sawLF, b.sawLF) << where;
  EXPECT_EQ(a.sawCRLF, b.sawCRLF) << where;
  EXPECT_EQ(a.sawNUL, b.sawNUL) << where;
}

/// Every mode over bytes[offset, size) agrees with one pass, on a source without faults;
/// with findNUL, NUL bytes are looked for too.
void expectSameCounts(const LineCounts& a, const LineCounts& b, const std::string& where) {
  EXPECT_EQ(a.loneCR, b.loneCR) << where;
  EXPECT_EQ(a.loneLF, b.loneLF) << where;
  EXPECT_EQ(a.crlf, b.crlf) << where;
  EXPECT_EQ(a.bytes, b.bytes) << where;
}

/// Every mode over bytes[offset, size) agrees with one pass, on a source without faults;
/// with findNUL, NUL bytes are looked for too. Every other run counts the line endings too.
void expectLikeOnePass(const std::vector<unsigned char>& bytes, std::uint64_t offset,
                       unsigned workers, std::size_t chunk, int findNUL = 0, int readAhead = 0) {
  int counting = 0;
  for (int convert : {0, 1}) {
    for (K target : {K::MAC, K::UNIX, K::DOS, K::MIXED}) {
      if (!convert && target != K::MIXED)
        continue;
      counting = !counting;
      const std::string where =
          describe(convert, target, workers, chunk, offset, bytes.size(), readAhead) +
          ", findNUL " + std::to_string(findNUL) + ", counting " + std::to_string(counting);
      Source source{bytes};
      Sink sink;
      const Outcome run = runJob(convert, target, &source, offset, bytes.size(), workers, chunk,
                                 &sink, findNUL, counting, readAhead);
      const Pass pass = onePass(convert, target, bytes, offset, bytes.size(), findNUL);
      ASSERT_EQ(run.ok, 1) << where;
      EXPECT_EQ(run.reached, bytes.size()) << where;
      expectSameState(run.state, pass.state, where);
      if (counting)
        expectSameCounts(run.counts, pass.counts, where);
      ASSERT_EQ(run.out, pass.out) << where;
    }
  }
}

std::vector<unsigned char> repeated(const std::string& unit, std::size_t n) {
  std::vector<unsigned char> v;
  while (v.size() < n)
    v.insert(v.end(), unit.begin(), unit.end());
  v.resize(n);
  return v;
}

TEST(ParallelConvert, LineEndingsAtEveryChunkBoundary) {
  // Chunks of 1, 2, 3 and 5 bytes over units of 1 to 3 bytes put CR, LF and other bytes on
  // both sides of some boundary in every combination: a CR ending one chunk and an LF
  // starting the next is one CR LF pair. The calling thread alone meets every boundary in
  // the same order as with workers; workers take some of the chunks in the last runs
  // (few: starting a thread under an emulator takes milliseconds). Reading ahead, the
  // calling thread converts every chunk whole, from the state the one before left.
  const std::string units[] = {"\r\n", "\r", "\n", "a\r", "\r\r\n", "\n\r", "ab\r\n", "\r\na"};
  for (const std::string& unit : units) {
    for (std::size_t chunk : {1u, 2u, 3u, 5u}) {
      const std::vector<unsigned char> bytes = repeated(unit, 200 + chunk);
      for (int readAhead : {0, 1}) {
        expectLikeOnePass(bytes, 0, 0, chunk, 0, readAhead);
        expectLikeOnePass(bytes, 1, 0, chunk, 0, readAhead);
        if (chunk % 2)
          expectLikeOnePass(bytes, 0, 3, chunk, 0, readAhead);
      }
    }
  }
}

TEST(ParallelConvert, RandomInputsAgreeWithOnePass) {
  std::mt19937 rng(20261220);
  const std::string alphabet(
      "\r\n\r\n\0\x1a"
      "ab",
      8);
  for (int i = 0; i < 60; ++i) {
    std::vector<unsigned char> bytes(rng() % 6000);
    for (auto& b : bytes)
      b = static_cast<unsigned char>(i % 3 == 0 ? rng() : alphabet[rng() % alphabet.size()]);
    const std::uint64_t offset = bytes.empty() ? 0 : rng() % (bytes.size() / 3 + 1);
    expectLikeOnePass(bytes, offset, i % 4 == 0 ? 1 + rng() % 5 : 0, 1 + rng() % 700, i % 2,
                      i / 2 % 2);
  }
  // Full-size chunks of a large input, the vector kernels' long paths included.
  std::vector<unsigned char> large = repeated("some text\r\nmore\n", 3 * kParallelChunk + 99);
  large[kParallelChunk - 1] = '\r';
  large[2 * kParallelChunk] = '\r';
  expectLikeOnePass(large, 5, 4, kParallelChunk);
  expectLikeOnePass(large, 5, 2, kParallelChunk, 0, 1);
}

/// A source whose reads from any thread but the one that asked for the job are slow, as
/// on a busy machine where a worker waits for a CPU.
struct SlowWorkers {
  Source source;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<std::size_t> slowReads{0};
};

long readSlowly(void* context, std::uint64_t offset, unsigned char* buf, std::size_t size,
                int* error) {
  auto* slow = static_cast<SlowWorkers*>(context);
  if (std::this_thread::get_id() != slow->caller) {
    slow->slowReads.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return readSource(&slow->source, offset, buf, size, error);
}

TEST(ParallelConvert, ASlowWorkerHoldsUpNeitherAScanNorAConversion) {
  // The calling thread claims chunks while it waits for a worker's: it reads most of the
  // chunks itself, where fixed stretches left half of them to the slow worker.
  constexpr std::size_t kChunks = 64, kChunk = 1024;
  const std::vector<unsigned char> text = repeated("one\r\ntwo\n", kChunks * kChunk);
  for (int convert : {0, 1}) {
    SlowWorkers slow;
    slow.source.bytes = text;
    Sink sink;
    ParallelJob job;
    job.convert = convert;
    job.target = K::UNIX;
    job.readAt = readSlowly;
    job.source = &slow;
    job.end = text.size();
    job.take = takeIntoSink;
    job.sink = &sink;
    job.workers = 1;
    job.chunk = kChunk;
    ScanState state;
    std::uint64_t reached = 0;
    IoError error;
    ASSERT_EQ(convertInParallel(job, &state, &reached, &error), 1);
    const Pass pass = onePass(convert, K::UNIX, text, 0, text.size());
    EXPECT_EQ(reached, text.size());
    expectSameState(state, pass.state, "convert " + std::to_string(convert));
    EXPECT_EQ(sink.got, pass.out);
    EXPECT_LT(slow.slowReads.load(), kChunks / 3) << "convert " << convert;
  }
}

TEST(ParallelConvert, FaultsEndTheReadingWhereOnePassWould) {
  // 9 chunks of 64 bytes; each case gives where reading should end and how.
  const std::vector<unsigned char> text = repeated("line\r\nx\r\r\n\n", 9 * 64);
  struct Case {
    const char* what;
    std::uint64_t failAt;  // a read error from here on
    std::size_t size;      // what the file holds while it is read
    std::uint64_t end;     // its size when the reading started
    std::size_t most;      // the most one read gives
    std::uint64_t reached;
    int ok;
  };
  const std::size_t all = text.size();
  const Case cases[] = {
      {"read error inside a chunk", 300, all, all, all, 300, 0},
      {"read error at a chunk's start", 330, all, all, all, 330, 0},
      {"read error at the first byte", 10, all, all, all, 10, 0},
      {"shrank inside a chunk", kNever, 333, all, all, 333, 1},
      {"shrank to where it starts", kNever, 10, all, all, 10, 1},
      {"grew: what lies past the end is left", kNever, all, all - 50, all, all - 50, 1},
      {"short reads", kNever, all, all, 7, all, 1},
      {"short reads, then an error", 299, all, all, 5, 299, 0},
  };
  for (const Case& c : cases) {
    for (unsigned workers : {0u, 3u}) {
      for (int mode = 0; mode < 4; ++mode) {
        const int convert = mode % 2, readAhead = mode / 2;
        const K target = convert ? K::UNIX : K::MIXED;
        const std::string where =
            std::string(c.what) + ", " + describe(convert, target, workers, 64, 10, all, readAhead);
        Source source{std::vector<unsigned char>(text.begin(), text.begin() + c.size), c.failAt,
                      EIO, c.most};
        Sink sink;
        const Outcome run =
            runJob(convert, target, &source, 10, c.end, workers, 64, &sink, 0, 0, readAhead);
        const Pass pass = onePass(convert, target, text, 10, c.reached);
        EXPECT_EQ(run.ok, c.ok) << where;
        EXPECT_EQ(run.reached, c.reached) << where;
        EXPECT_EQ(run.error.failure, c.ok ? IoFailure::NONE : IoFailure::READ) << where;
        if (!c.ok)
          EXPECT_EQ(run.error.code, EIO) << where;
        else
          expectSameState(run.state, pass.state, where);
        EXPECT_EQ(run.out, pass.out) << where;
      }
    }
  }
}

TEST(ParallelConvert, OutputFailureStopsEverything) {
  const std::vector<unsigned char> text = repeated("a\nbb\n", 40 * 64);
  const Pass pass = onePass(1, K::DOS, text, 0, text.size());
  for (unsigned workers : {0u, 3u}) {
    for (std::size_t room : {std::size_t{0}, std::size_t{100}, pass.out.size() - 1}) {
      for (int readAhead : {0, 1}) {
        Source source{text};
        Sink sink;
        sink.room = room;
        const Outcome run =
            runJob(1, K::DOS, &source, 0, text.size(), workers, 64, &sink, 0, 0, readAhead);
        EXPECT_EQ(run.ok, 0);
        EXPECT_EQ(run.error.failure, IoFailure::WRITE);
        EXPECT_EQ(run.error.code, ENOSPC);
        ASSERT_LE(run.out.size(), room);
        EXPECT_TRUE(std::equal(run.out.begin(), run.out.end(), pass.out.begin()))
            << "workers " << workers << ", room " << room << ", reading ahead " << readAhead;
      }
    }
  }
}

TEST(ParallelConvert, OutputFailureEndsTheCountsWithItsChunk) {
  // A take of several chunks' parts that fails on one of them: the reading and the counts
  // end with that chunk, as one pass ends with the block it could not write, whatever
  // chunks after it were converted already. (Slow takes let the workers get ahead.)
  const std::vector<unsigned char> text = repeated("a\nbb\r\nc\r", 40 * 64);
  const Pass whole = onePass(1, K::DOS, text, 0, text.size());
  for (int readAhead : {0, 1}) {
    std::size_t largestTake = 0;
    for (std::size_t room : {std::size_t{100}, whole.out.size() / 3, whole.out.size() - 1}) {
      Source source{text};
      Sink sink;
      sink.room = room;
      sink.slow = 1;
      const Outcome run = runJob(1, K::DOS, &source, 0, text.size(), 3, 64, &sink, 0, 1, readAhead);
      largestTake = std::max(largestTake, sink.largestTake);
      const std::string where =
          "room " + std::to_string(room) + ", reading ahead " + std::to_string(readAhead);
      EXPECT_EQ(run.error.failure, IoFailure::WRITE) << where;
      const std::uint64_t through = (sink.failedPart + 1) * 64;
      const Pass pass = onePass(1, K::DOS, text, 0, through);
      EXPECT_EQ(run.reached, through) << where;
      EXPECT_EQ(run.counts.bytes, pass.counts.bytes) << where;
      EXPECT_EQ(run.counts.loneCR, pass.counts.loneCR) << where;
      EXPECT_EQ(run.counts.loneLF, pass.counts.loneLF) << where;
      EXPECT_EQ(run.counts.crlf, pass.counts.crlf) << where;
    }
    EXPECT_GT(largestTake, 1U) << "no take of several parts: nothing shown";
  }
}

/// A conversion to UNIX of all of source in chunks of 64 bytes, on the calling thread.
ParallelJob unixJob(Source* source, TakeOutputFunction take, void* sink) {
  ParallelJob job;
  job.convert = 1;
  job.target = K::UNIX;
  job.readAt = readSource;
  job.source = source;
  job.end = source->bytes.size();
  job.take = take;
  job.sink = sink;
  job.chunk = 64;
  return job;
}

/// Takes the output until the state shows a NUL byte, as the in-place converter does; notes
/// what the counts held then.
struct NULSink {
  Sink sink;
  const ScanState* state = nullptr;
  const LineCounts* counts = nullptr;
  std::uint64_t countedAtNUL = 0;
};

int takeUntilNUL(void* context, const OutputPart* parts, std::size_t count, std::size_t* failed,
                 int* error) {
  auto* s = static_cast<NULSink*>(context);
  if (s->state->sawNUL) {
    s->countedAtNUL = s->counts->bytes;
    *error = EILSEQ;
    return 0;
  }
  return takeIntoSink(&s->sink, parts, count, failed, error);
}

TEST(ParallelConvert, FirstNULEndsItsChunksParts) {
  // Wherever the NUL is in its chunk (the first byte, which the calling thread steps over,
  // included), the sink meets it with the counts through that chunk and no further.
  const std::vector<unsigned char> text = repeated("ab\r\ncd\n", 64 * 64);
  for (std::size_t at : {std::size_t{0}, std::size_t{64 * 10}, std::size_t{64 * 10 + 63},
                         std::size_t{64 * 63 + 5}}) {
    for (unsigned mode = 0; mode < 4; ++mode) {
      const unsigned workers = mode % 2 * 3;
      Source source{text};
      source.bytes[at] = 0;
      NULSink s;
      ScanState state;
      state.findNUL = 1;
      LineCounts counts;
      s.state = &state;
      s.counts = &counts;
      ParallelJob job = unixJob(&source, takeUntilNUL, &s);
      job.workers = workers;
      job.readAhead = static_cast<int>(mode / 2);
      job.counts = &counts;
      std::uint64_t reached = 0;
      IoError error;
      EXPECT_EQ(convertInParallel(job, &state, &reached, &error), 0);
      EXPECT_EQ(error.code, EILSEQ);
      EXPECT_EQ(s.countedAtNUL, (at / 64 + 1) * 64)
          << "NUL at " << at << ", workers " << workers << ", reading ahead " << job.readAhead;
    }
  }
}

TEST(ParallelConvert, CountsRefuseAnUnsettledFirstOffender) {
  const std::vector<unsigned char> text = repeated("a\r\n", 640);
  Source source{text};
  Sink sink;
  ParallelJob job = unixJob(&source, takeIntoSink, &sink);
  LineCounts counts;
  counts.target = K::UNIX;
  job.counts = &counts;
  ScanState state;
  std::uint64_t reached = 0;
  IoError error;
  EXPECT_EQ(convertInParallel(job, &state, &reached, &error), 0);
  EXPECT_EQ(error.code, EINVAL);
  EXPECT_TRUE(sink.got.empty());
}

TEST(ParallelConvert, WorkerCount) {
  struct Case {
    const char* setting;
    unsigned cpus;
    unsigned workers;
  };
  // The setting counts the calling thread, which converts too; so do the CPUs.
  const Case cases[] = {
      {nullptr, 15, 4}, {nullptr, 3, 2}, {nullptr, 2, 1}, {nullptr, 1, 0}, {"1", 15, 0},
      {"2", 15, 1},     {"6", 15, 5},    {"6", 4, 3},     {"100", 15, 7},  {"0", 15, 4},
      {"", 15, 4},      {"two", 15, 4},  {"2x", 15, 4},   {"-3", 15, 4},   {" 2", 15, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parallelWorkers(c.setting, c.cpus), c.workers)
        << (c.setting ? c.setting : "(unset)") << " with " << c.cpus << " CPUs";
}

}  // namespace

namespace {

TEST(ParallelConvert, CodeUnitsInChunksOfWholeUnits) {
  // UTF-16 and UTF-32 text whose CR LF pairs fall on every side of chunks of one, two and
  // three units, and whose other units hold the bytes 0D and 0A: the same output, state and
  // counts as one pass of the reference over the units.
  std::mt19937 rng(23);
  for (TextEncoding e : {TextEncoding::UTF16LE, TextEncoding::UTF16BE, TextEncoding::UTF32LE,
                         TextEncoding::UTF32BE}) {
    const std::size_t w = unitWidth(e);
    static const std::uint32_t kUnits[] = {0x0D, 0x0A, 0x0D0A, 0x0A0D, 'a', 0xD83D};
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 3000; ++i) {
      const std::uint32_t u = kUnits[rng() % 6];
      for (std::size_t k = 0; k < w; ++k)
        bytes.push_back(static_cast<unsigned char>(u >> (8 * (bigEndian(e) ? w - 1 - k : k))));
    }
    for (std::size_t units : {1u, 2u, 3u}) {
      for (int mode = 0; mode < 8; ++mode) {
        static const K kTargets[] = {K::MAC, K::UNIX, K::DOS, K::MIXED};
        const K target = kTargets[mode % 4];
        Source source{bytes};
        Sink sink;
        LineCounts counts;
        ParallelJob job;
        job.convert = 1;
        job.target = target;
        job.encoding = e;
        job.readAt = readSource;
        job.source = &source;
        job.end = bytes.size();
        job.take = takeIntoSink;
        job.sink = &sink;
        job.workers = 3;
        job.chunk = units * w;
        job.counts = &counts;
        job.readAhead = mode / 4;
        ScanState state, once;
        std::uint64_t reached = 0;
        IoError error;
        ASSERT_EQ(convertInParallel(job, &state, &reached, &error), 1);
        std::vector<unsigned char> out(maxConvertedSize(bytes.size()));
        std::size_t size = 0;
        const unsigned char* at = kReferenceKernel.convertUnits(e, &once, target, bytes.data(),
                                                                bytes.size(), out.data(), &size);
        const std::string where =
            "width " + std::to_string(w) + ", chunk " + std::to_string(job.chunk) + ", target " +
            std::to_string(int(target)) + ", reading ahead " + std::to_string(job.readAhead);
        EXPECT_EQ(sink.got, std::vector<unsigned char>(at, at + size)) << where;
        expectSameState(state, once, where);
        ScanState counted;
        LineCounts expected;
        kReferenceKernel.countUnits(e, &counted, &expected, bytes.data(), bytes.size());
        expectSameCounts(counts, expected, where);
      }
    }
    ParallelJob odd;
    odd.encoding = e;
    odd.chunk = w + 1;
    odd.end = 8;
    ScanState state;
    std::uint64_t reached = 0;
    IoError error;
    EXPECT_EQ(convertInParallel(odd, &state, &reached, &error), 0) << "chunks of part units";
  }
}

}  // namespace
