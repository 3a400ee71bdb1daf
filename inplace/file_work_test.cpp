#include "inplace/file_work.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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
  // A check stays a check, whatever the plan.
  ConvertSettings check;
  check.checkOnly = 1;
  FilePlan plan;
  plan.target = LineEndingKind::DOS;
  int listOnly = -1;
  EXPECT_EQ(fileSettings(check, plan, 0, &listOnly).checkOnly, 1);
  EXPECT_EQ(listOnly, 0);
}

}  // namespace
