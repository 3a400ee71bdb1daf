#include "inplace/file_work.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "inplace/work_window.h"

namespace {

struct SizeCase {
  const char* what;
  int jobsAsked;
  int recursive;
  std::size_t arguments;
  MachineLimits limits;
};

// Whatever the limits, the jobs and the walk fit in them: each job's three files, the
// walk's directories and five besides within the open files; each job's thread and buffers
// but the first within three quarters of the address space left.
TEST(FileWork, SizeOfWorkStaysWithinTheLimits) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const SizeCase cases[] = {
      {"no limits", 0, 1, 1, {12, 12, 0, 0, 40 * kMiB, nullptr}},
      {"-j 6, no limits", 6, 1, 1, {12, 12, 0, 0, 40 * kMiB, nullptr}},
      {"few open files", 0, 1, 1, {64, 64, 20, 0, 40 * kMiB, nullptr}},
      {"barely any open files", 8, 1, 1, {8, 8, 9, 0, 40 * kMiB, nullptr}},
      {"open files by the thousand", 500, 1, 1, {64, 64, 1024, 0, 40 * kMiB, nullptr}},
      {"a tight address space", 16, 1, 1, {16, 16, 0, 200 * kMiB, 40 * kMiB, nullptr}},
      {"both tight", 16, 1, 1, {16, 16, 30, 100 * kMiB, 40 * kMiB, nullptr}},
      {"fewer paths than jobs", 8, 0, 3, {8, 8, 0, 0, 40 * kMiB, nullptr}},
      {"no paths at all", 8, 0, 0, {8, 8, 0, 0, 40 * kMiB, nullptr}},
      {"processors not known", 0, 1, 1, {0, 1, 0, 0, 40 * kMiB, nullptr}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkSize size = sizeOfWork(c.jobsAsked, c.recursive, c.arguments, c.limits);
    ASSERT_GE(size.jobs, 1U);
    EXPECT_LE(size.jobs, c.jobsAsked > 0 ? std::size_t(c.jobsAsked)
                                         : std::max<std::size_t>(1, c.limits.processors));
    EXPECT_GE(size.levelsHeldOpen, 1U);
    EXPECT_LE(size.levelsHeldOpen, kLevelsHeldOpen);
    if (c.limits.openFiles > 0) {
      EXPECT_LE(5 + size.levelsHeldOpen + 3 * size.jobs, std::size_t(c.limits.openFiles));
    }
    if (c.limits.addressSpaceLeft > 0) {
      EXPECT_LE((size.jobs - 1) * c.limits.bytesPerJob, c.limits.addressSpaceLeft / 4 * 3);
    }
    if (!c.recursive) {
      EXPECT_LE(size.jobs, std::max<std::size_t>(1, c.arguments));
    }
    // Room for every worker's batch, and bounded by the jobs, not by the files.
    EXPECT_GE(size.slots, kTakenAtOnce * size.jobs);
    EXPECT_LE(size.slots, 64 * size.jobs);
  }
}

TEST(FileWork, SizeOfWorkTakesWhatTheLimitsLeave) {
  const MachineLimits none{12, 12, 0, 0, std::uint64_t{40} << 20, nullptr};
  EXPECT_EQ(sizeOfWork(0, 1, 1, none).jobs, 12U);
  EXPECT_EQ(sizeOfWork(5, 1, 1, none).jobs, 5U);
  EXPECT_EQ(sizeOfWork(0, 1, 1, none).levelsHeldOpen, kLevelsHeldOpen);
  EXPECT_EQ(sizeOfWork(8, 0, 3, none).jobs, 3U);
  // A file named alone is converted on several threads; EOLMORPH_THREADS=1 keeps it on one.
  EXPECT_GT(sizeOfWork(1, 0, 1, none).fileWorkers, 0U);
  MachineLimits one = none;
  one.threadsSetting = "1";
  EXPECT_EQ(sizeOfWork(1, 0, 1, one).fileWorkers, 0U);
  // The processors the jobs take are not given to each file's threads as well.
  EXPECT_EQ(sizeOfWork(12, 1, 1, none).fileWorkers, 0U);
}

// Each file gets its own target and encoding from its plan; one without a target is only
// looked at, unless -o auto chooses one for it.
TEST(FileWork, FileSettingsFollowThePlan) {
  struct Case {
    const char* what;
    int majority;
    LineEndingKind planned;
    TextEncoding encoding;
    int listOnly;
    int checkOnly;
    int majorityAfter;
  };
  const Case cases[] = {
      {"a target", 0, LineEndingKind::DOS, TextEncoding::BYTES, 0, 0, 0},
      {"no target", 0, LineEndingKind::MIXED, TextEncoding::BYTES, 1, 1, 0},
      {"-o auto, no rule", 1, LineEndingKind::MIXED, TextEncoding::BYTES, 0, 0, 1},
      {"-o auto, a rule's target", 1, LineEndingKind::UNIX, TextEncoding::BYTES, 0, 0, 0},
      {"a rule's encoding", 0, LineEndingKind::DOS, TextEncoding::UTF16LE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConvertSettings run;
    run.majority = c.majority;
    run.encoding = TextEncoding::UTF32BE;
    run.keepDate = 1;
    FilePlan plan;
    plan.target = c.planned;
    plan.encoding = c.encoding;
    plan.eitherOrder = 1;
    int listOnly = -1;
    const ConvertSettings s = fileSettings(run, plan, 1, &listOnly);
    EXPECT_EQ(s.target, c.planned);
    EXPECT_EQ(listOnly, c.listOnly);
    EXPECT_EQ(s.checkOnly, c.checkOnly);
    EXPECT_EQ(s.majority, c.majorityAfter);
    EXPECT_EQ(s.listed, 1);
    EXPECT_EQ(s.keepDate, 1);
    const int byRule = c.encoding != TextEncoding::BYTES;
    EXPECT_EQ(s.encoding, byRule ? c.encoding : TextEncoding::UTF32BE);
    EXPECT_EQ(s.encodingByRule, byRule);
    EXPECT_EQ(s.eitherOrder, byRule);
  }
  // A rule's bytes (charset = utf-8) outrank --encoding; a mark still says what it is.
  {
    ConvertSettings run;
    run.encoding = TextEncoding::UTF16LE;
    FilePlan plan;
    plan.bytesByRule = 1;
    int listOnly = -1;
    const ConvertSettings s = fileSettings(run, plan, 0, &listOnly);
    EXPECT_EQ(s.encoding, TextEncoding::BYTES);
    EXPECT_EQ(s.encodingByRule, 0);
  }
  // A check stays a check, whatever the plan.
  ConvertSettings check;
  check.checkOnly = 1;
  FilePlan plan;
  plan.target = LineEndingKind::DOS;
  int listOnly = -1;
  EXPECT_EQ(fileSettings(check, plan, 0, &listOnly).checkOnly, 1);
  EXPECT_EQ(listOnly, 0);
}

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A run to LF over the files named, with jobs workers; what each item handed back was.
struct LfRun {
  std::vector<std::string> paths;
  std::size_t jobs = 1;
  std::atomic<int> stop{0};
  int stopAfterFirst = 0;  ///< The first item handed back asks the run to stop.
  FileWork work;
  std::vector<std::pair<std::string, FileResult>> handedBack;
};

void handBack(void* context, std::size_t slot) {
  LfRun* r = static_cast<LfRun*>(context);
  WindowItem* w = &r->work.window[slot];
  r->handedBack.emplace_back(w->item.path, w->outcome.result);
  w->item.directory.reset();
  if (r->stopAfterFirst)
    r->stop = 1;
}

void runToLf(LfRun* r) {
  InplaceOptions options;
  options.target = LineEndingKind::UNIX;
  options.paths = r->paths;
  options.sync = 0;
  RunPlan plan;
  std::string problem;
  ASSERT_TRUE(planRun(options, &r->stop, &plan, &problem)) << problem;
  const MachineLimits limits{8, 8, 0, 0, 1, nullptr};
  WorkSize size = sizeOfWork(static_cast<int>(r->jobs), 0, plan.arguments.size(), limits);
  size.slots = 4;  // fewer than the files, so that slots are reused
  const ConvertSettings settings = runSettings(options);
  startFileWork(&r->work, &plan, &settings, {}, size, &r->stop);
  runFileWork(&r->work, size.jobs, handBack, r);
}

// The files come back in the order named, whichever worker took each; one that fails is
// reported in its place and the others are converted all the same.
TEST(FileWork, ItemsComeBackInOrderAFailureInItsPlace) {
  const fs::path dir = fs::temp_directory_path() / "eolm-test-file-work-order";
  for (const std::size_t jobs : {1, 3}) {
    SCOPED_TRACE(testing::Message() << jobs << " jobs");
    fs::remove_all(dir);
    fs::create_directories(dir);
    LfRun r;
    for (int i = 0; i < 12; ++i) {
      const fs::path file = dir / ("f" + std::to_string(i));
      r.paths.push_back(file.string());
      if (i != 5)  // named, not there: the one that fails
        std::ofstream(file, std::ios::binary) << (i % 3 == 0 ? "a\nb\n" : "a\r\nb\r\n");
    }
    r.jobs = jobs;
    runToLf(&r);
    ASSERT_EQ(r.handedBack.size(), r.paths.size());
    for (std::size_t i = 0; i < r.paths.size(); ++i) {
      EXPECT_EQ(r.handedBack[i].first, r.paths[i]);
      const FileResult expected = i == 5       ? FileResult::FAILED
                                  : i % 3 == 0 ? FileResult::UNCHANGED
                                               : FileResult::CONVERTED;
      EXPECT_EQ(r.handedBack[i].second, expected) << r.paths[i];
      if (i != 5) {
        EXPECT_EQ(contentOf(r.paths[i]), "a\nb\n") << r.paths[i];
      }
    }
  }
  fs::remove_all(dir);
}

// A stop ends the taking: what was taken is handed back, a file converted is whole, and one
// not reported as converted is as it was.
TEST(FileWork, AStopLeavesEachFileWholeOrAsItWas) {
  const fs::path dir = fs::temp_directory_path() / "eolm-test-file-work-stop";
  fs::remove_all(dir);
  fs::create_directories(dir);
  LfRun r;
  for (int i = 0; i < 40; ++i) {
    const fs::path file = dir / ("f" + std::to_string(i));
    r.paths.push_back(file.string());
    std::ofstream(file, std::ios::binary) << "a\r\nb\r\n";
  }
  r.jobs = 2;
  r.stopAfterFirst = 1;
  runToLf(&r);
  ASSERT_GE(r.handedBack.size(), 1U);
  EXPECT_LT(r.handedBack.size(), r.paths.size()) << "taken on past the stop";
  for (std::size_t i = 0; i < r.paths.size(); ++i) {
    const int converted =
        i < r.handedBack.size() && r.handedBack[i].second == FileResult::CONVERTED;
    if (i < r.handedBack.size()) {
      EXPECT_EQ(r.handedBack[i].first, r.paths[i]);
    }
    EXPECT_EQ(contentOf(r.paths[i]), converted ? "a\nb\n" : "a\r\nb\r\n") << r.paths[i];
  }
  fs::remove_all(dir);
}

}  // namespace
