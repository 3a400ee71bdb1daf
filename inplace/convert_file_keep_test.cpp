// What a conversion leaves to a writer that has the file open, and what it does without
// memory for its buffers.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "inplace/convert_file.h"
#include "inplace/scratch_test_support.h"
#include "platform/lease.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeScratchDirectory();
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ / "f", std::ios::binary) << "a\r\nb\r\n";
    std::string name;
    int symlinkOnPath = 0;
    int code = 0;
    ASSERT_TRUE(
        openParentOf((dir_ / "f").string().c_str(), &handle_, &name, &symlinkOnPath, &code));
  }
  void TearDown() override {
    int code = 0;
    closeFile(handle_, &code);
    fs::remove_all(dir_);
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

  fs::path dir_;
  FileHandle handle_ = kNoFile;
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

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/// In a child: the address space limited to what it has taken already and a little, then a
/// conversion with buffers still to be had. Returns 0 when it failed as it should.
int convertWithoutMemory(FileHandle directory, const std::atomic<int>* stop) {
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
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
    return 3;
  ConvertBuffers fresh;
  const FileOutcome o = convertFile(directory, "f", ConvertSettings(), &fresh, stop);
  return o.result == FileResult::FAILED && o.reason == FileReason::MEMORY ? 0 : 1;
}

TEST_F(KeepTest, BuffersThatCannotBeHadAreTheFilesErrorBeforeItIsTaken) {
  EXPECT_EXIT(std::_Exit(convertWithoutMemory(handle_, &stop_)), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(leftAlone());
}
#endif

}  // namespace
