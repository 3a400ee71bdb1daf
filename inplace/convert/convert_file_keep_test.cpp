// What a conversion leaves to a writer that has the file open, and what it does without
// memory for its buffers.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "inplace/convert/convert_file.h"
#include "platform/file_ops.h"
#include "platform/file_ops_test_support.h"
#include "platform/lease.h"
#include "platform/page_buffer.h"
#include "platform/scratch_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KeepTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    if (HasFatalFailure())
      return;
    std::ofstream(dir_ / "f", std::ios::binary) << "a\r\nb\r\n";
  }
  /// Skips the test where the system gives no leases on the scratch directory's files.
  void needLeases() {
    const int f = open((dir_ / "f").c_str(), O_RDONLY | O_CLOEXEC);
    const Lease lease = takeWriteLease(f);
    close(f);
    if (lease != Lease::HELD)
      GTEST_SKIP() << "no leases on " << dir_;
  }
  FileOutcome convert(ConvertSettings settings) {
    return convertFile(handle_, "f", settings, &buffers_, &stop_);
  }
  /// Whether the directory holds f alone, as it was.
  bool leftAlone() const {
    return readAll(dir_ / "f") == "a\r\nb\r\n" &&
           std::distance(fs::directory_iterator(dir_), fs::directory_iterator()) == 1;
  }

  ConvertBuffers buffers_;
  std::atomic<int> stop_{0};
};

TEST_F(KeepTest, AFileOpenElsewhereIsSkippedEvenWithForce) {
  needLeases();
  const int writer = open((dir_ / "f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  for (const int force : {0, 1}) {
    ConvertSettings settings;
    settings.force = force;
    const FileOutcome o = convert(settings);
    EXPECT_EQ(o.result, FileResult::SKIPPED);
    EXPECT_EQ(o.reason, FileReason::OPEN_ELSEWHERE);
    EXPECT_TRUE(leftAlone());
  }
  // A check replaces nothing: it needs no lease.
  ConvertSettings check;
  check.checkOnly = 1;
  EXPECT_EQ(convert(check).result, FileResult::CONVERTED);
  close(writer);
}

/// Opens the file as another program would, just before the replacement, without waiting
/// on the lease (the open starts its break all the same).
void openMeanwhile(const char* name, void* context) {
  const auto* how = static_cast<const std::pair<const fs::path*, int>*>(context);
  const int f = open((*how->first / name).c_str(), how->second | O_NONBLOCK | O_CLOEXEC);
  if (f >= 0)
    close(f);
}

TEST_F(KeepTest, AWriterThatOpensTheFileMeanwhileGetsItAsItWas) {
  needLeases();
  const std::pair<const fs::path*, int> writer{&dir_, O_WRONLY | O_APPEND};
  ConvertSettings settings;
  settings.beforeReplace = openMeanwhile;
  settings.beforeReplaceContext = const_cast<std::pair<const fs::path*, int>*>(&writer);
  const FileOutcome o = convert(settings);
  EXPECT_EQ(o.result, FileResult::FAILED);
  EXPECT_EQ(o.reason, FileReason::CHANGED);
  EXPECT_TRUE(leftAlone());
  // A reader loses nothing: it is let through, and the file converted.
  const std::pair<const fs::path*, int> reader{&dir_, O_RDONLY};
  settings.beforeReplaceContext = const_cast<std::pair<const fs::path*, int>*>(&reader);
  EXPECT_EQ(convert(settings).result, FileResult::CONVERTED);
  EXPECT_EQ(readAll(dir_ / "f"), "a\nb\n");
}

/// The system's file operations on the scratch files, with a lease that a writer breaks at a
/// chosen moment: while the new file is written (at the read of the given block), or just
/// after the swap; or one refused, as for a file open elsewhere.
class ScriptedLease final : public SystemStepsForTests {
 public:
  Lease lease = Lease::HELD;
  int breakAtRead = 0;      ///< The read (counting from 1) before which a writer opens it.
  int breakAtExchange = 0;  ///< Likewise the swap of names.
  std::atomic<int> reads{0};
  int exchanges = 0;
  int tempsCreated = 0;
  int leaseAsked = 0;

  Lease takeWriteLease(FileHandle) override { return lease; }
  int openedBeforeReplace = 0;  ///< A writer opened it once the new file was complete.
  int leaseKept(FileHandle) override {
    ++leaseAsked;
    return !(breakAtRead && reads >= breakAtRead) &&
           !(breakAtExchange && exchanges >= breakAtExchange) && !openedBeforeReplace;
  }
  long readSome(FileHandle f, unsigned char* b, std::size_t n, int* e) override {
    ++reads;
    return sys_.readSome(f, b, n, e);
  }
  long readSomeAt(FileHandle f, std::uint64_t at, unsigned char* b, std::size_t n,
                  int* e) override {
    ++reads;
    return sys_.readSomeAt(f, at, b, n, e);
  }
  int createTempIn(FileHandle d, unsigned m, std::uint64_t* q, std::string* n, FileHandle* f,
                   int* e) override {
    ++tempsCreated;
    return sys_.createTempIn(d, m, q, n, f, e);
  }
  int failExchangeFrom = 0;  ///< The swap (counting from 1) from which on each fails.
  int exchangeAt(FileHandle d, const char* a, const char* b, int* e) override {
    ++exchanges;
    if (failExchangeFrom && exchanges >= failExchangeFrom) {
      *e = EIO;
      return 0;
    }
    return sys_.exchangeAt(d, a, b, e);
  }
};

TEST_F(KeepTest, AWriterMetAtAnyStepGetsTheFileAsItWas) {
  // Large enough to be read in several blocks after the first.
  const std::string big = "x\r\n" + std::string(std::size_t{600} * 1024, 'y');
  const struct {
    const char* what;
    Lease lease;
    int breakAtRead;
    int breakAtExchange;
    FileResult result;
    FileReason reason;
    int exchanges;  ///< a second puts the original back
    int reads;      ///< reads at most: a writer waits no longer than the conversion goes on
  } cases[] = {
      {"open elsewhere when it is taken", Lease::OPEN_ELSEWHERE, 0, 0, FileResult::SKIPPED,
       FileReason::OPEN_ELSEWHERE, 0, 100},
      {"opened by a writer while the new file is written", Lease::HELD, 4, 0, FileResult::FAILED,
       FileReason::CHANGED, 0, 4},
      {"opened by a writer just before the swap", Lease::HELD, 0, 1, FileResult::FAILED,
       FileReason::CHANGED, 2, 100},
      {"no lease to be had: nothing tells", Lease::UNAVAILABLE, 4, 1, FileResult::CONVERTED,
       FileReason::NONE, 1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_ / "f", std::ios::binary | std::ios::trunc) << big;
    ScriptedLease ops;
    ops.lease = c.lease;
    ops.breakAtRead = c.breakAtRead;
    ops.breakAtExchange = c.breakAtExchange;
    ConvertSettings settings;
    settings.ops = &ops;
    settings.sync = 0;
    const FileOutcome o = convert(settings);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_EQ(ops.exchanges, c.exchanges);
    EXPECT_LE(ops.reads, c.reads);
    EXPECT_EQ(readAll(dir_ / "f").substr(0, 3),
              c.result == FileResult::CONVERTED ? "x\ny" : "x\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(ops.tempsCreated, c.lease == Lease::OPEN_ELSEWHERE ? 0 : 1);
  }
}

TEST_F(KeepTest, TheLeaseOfASmallFileIsAskedBeforeAndAfterTheSwap) {
  // Whatever opened the file just before the swap waits on the lease until it is undone:
  // asked after the swap as well, it tells of a writer met in that instant too.
  for (const int breakAtExchange : {0, 1}) {
    SCOPED_TRACE(breakAtExchange ? "a writer opens it" : "no writer");
    std::ofstream(dir_ / "f", std::ios::binary | std::ios::trunc) << "a\r\nb\r\n";
    ScriptedLease ops;
    ops.breakAtExchange = breakAtExchange;
    ConvertSettings settings;
    settings.ops = &ops;
    settings.sync = 0;
    const FileOutcome o = convert(settings);
    EXPECT_EQ(o.result, breakAtExchange ? FileResult::FAILED : FileResult::CONVERTED);
    EXPECT_EQ(ops.leaseAsked, 2);
    EXPECT_EQ(ops.exchanges, 1 + breakAtExchange);
    EXPECT_EQ(readAll(dir_ / "f"), breakAtExchange ? "a\r\nb\r\n" : "a\nb\n");
  }
}

/// The writer of ScriptedLease that opens the file once the new file is complete.
void writerOpensBeforeReplace(const char*, void* context) {
  static_cast<ScriptedLease*>(context)->openedBeforeReplace = 1;
}

TEST_F(KeepTest, AWriterMetBeforeTheSwapLeavesTheNameAlone) {
  // Anything that opens the name between a swap and its undoing would get the new file and
  // lose it with the temp: the lease is asked before the swap, and a writer met then means
  // no swap at all, for a file of any size, synced or not.
  const std::string big = "x\r\n" + std::string(std::size_t{600} * 1024, 'y');
  const struct {
    const char* what;
    const std::string* text;
    int sync;
    int exchanges;
  } cases[] = {
      {"read in blocks", &big, 0, 0},
      {"synced", nullptr, 1, 0},
      {"small, read whole, not synced", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.text ? *c.text : std::string("a\r\nb\r\n");
    std::ofstream(dir_ / "f", std::ios::binary | std::ios::trunc) << text;
    ScriptedLease ops;
    ConvertSettings settings;
    settings.ops = &ops;
    settings.sync = c.sync;
    settings.beforeReplace = writerOpensBeforeReplace;
    settings.beforeReplaceContext = &ops;
    const FileOutcome o = convert(settings);
    EXPECT_EQ(o.result, FileResult::FAILED);
    EXPECT_EQ(o.reason, FileReason::CHANGED);
    EXPECT_EQ(ops.exchanges, c.exchanges);
    EXPECT_EQ(readAll(dir_ / "f"), text);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(KeepTest, AWriterMetAfterTheSwapKeepsTheOldFileBesideWhereItCannotBePutBack) {
  // The writer waits on the lease for the old file: should the swap not be undone, the old
  // file stays under the new file's name, for it to write to, not removed under it.
  ScriptedLease ops;
  ops.breakAtExchange = 1;
  ops.failExchangeFrom = 2;
  ConvertSettings settings;
  settings.ops = &ops;
  settings.sync = 0;
  convert(settings);
  EXPECT_EQ(ops.exchanges, 2);
  EXPECT_EQ(readAll(dir_ / "f"), "a\nb\n");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename() != "f")
      beside.push_back(readAll(entry.path()));
  }
  EXPECT_EQ(beside, std::vector<std::string>{"a\r\nb\r\n"});
}

TEST_F(KeepTest, AWriterMetWhileALargeFileIsConvertedOnSeveralThreads) {
  const std::string big = "x\r\n" + std::string(std::size_t{10} << 20, 'y');
  std::ofstream(dir_ / "f", std::ios::binary | std::ios::trunc) << big;
  ScriptedLease ops;
  ops.breakAtRead = 25;
  ConvertSettings settings;
  settings.ops = &ops;
  settings.sync = 0;
  settings.workers = 3;
  const FileOutcome o = convert(settings);
  EXPECT_EQ(o.result, FileResult::FAILED);
  EXPECT_EQ(o.reason, FileReason::CHANGED);
  // Soon after: the reads go no further than the chunks converted ahead.
  EXPECT_LT(ops.reads.load(), 50);
  EXPECT_TRUE(readAll(dir_ / "f") == big);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/// Limits the address space to what the process has taken already and a little; returns 0
/// when the limit cannot be set.
int limitAddressSpace() {
  const long page = sysconf(_SC_PAGESIZE);
  long pages = 0;
  if (FILE* statm = fopen("/proc/self/statm", "re")) {
    char line[64] = {};
    if (fgets(line, sizeof line, statm))
      pages = std::strtol(line, nullptr, 10);
    fclose(statm);
  }
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages * page + 64 * 1024);
  return pages != 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

/// Whether a limit on the address space holds for this process: not under an emulator, which
/// takes the limit as its own and lets the program have what it asks for.
bool addressSpaceLimitHolds() {
  const pid_t child = fork();
  if (child == 0) {
    void* p = limitAddressSpace() ? std::malloc(std::size_t{64} << 20) : nullptr;
    std::_Exit(p == nullptr ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

/// In a child: a conversion with buffers still to be had and no room for them. Returns 0
/// when it failed as it should.
int convertWithoutMemory(FileHandle directory, const std::atomic<int>* stop) {
  if (!limitAddressSpace())
    return 3;
  // And none in the heaps either, where earlier tests may have left room free (the threads'
  // heaps lie in address space taken already): taken as the buffers would be, in pieces too
  // small for one, and kept until the child ends.
  while (allocatePages(16 * 1024) != nullptr) {
  }
  ConvertBuffers fresh;
  const FileOutcome o = convertFile(directory, "f", ConvertSettings(), &fresh, stop);
  return o.result == FileResult::FAILED && o.reason == FileReason::MEMORY ? 0 : 1;
}

TEST_F(KeepTest, BuffersThatCannotBeHadAreTheFilesErrorBeforeItIsTaken) {
  if (!addressSpaceLimitHolds())
    GTEST_SKIP() << "the address space limit does not hold here (an emulator?)";
  EXPECT_EXIT(std::_Exit(convertWithoutMemory(handle_, &stop_)), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(leftAlone());
}
#endif

}  // namespace
