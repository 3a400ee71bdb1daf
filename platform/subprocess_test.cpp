#include "platform/subprocess.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

int collect(const unsigned char* data, std::size_t n, void* context) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), n);
  return 1;
}

/// A program that copies its standard input to its standard output as it reads it, and
/// one that ends with a status without reading anything.
#ifdef _WIN32
const std::vector<std::string> kCopy = {EOLMORPH_TOOL};  // eolmorph without a file: a copy
std::vector<std::string> exitWith(int status) {
  return {"cmd", "/c", "exit " + std::to_string(status)};
}
#else
const std::vector<std::string> kCopy = {"cat"};
std::vector<std::string> exitWith(int status) {
  return {"sh", "-c", "exit " + std::to_string(status)};
}
#endif

struct ChildRun {
  int started = 0;
  int exchanged = 0;
  int waited = 0;
  std::string output;
  SubprocessEnd end;
};

ChildRun run(const std::vector<std::string>& argv, const std::string& input) {
  ChildRun r;
  Subprocess child;
  int error = 0;
  r.started = startSubprocess(argv, &child, &error);
  if (!r.started)
    return r;
  r.exchanged = exchangeWithSubprocess(&child, reinterpret_cast<const unsigned char*>(input.data()),
                                       input.size(), collect, &r.output, &error);
  r.waited = waitForSubprocess(&child, &r.end, &error);
  return r;
}

TEST(SubprocessTest, ALargeInputThroughAChildThatAnswersAsItReadsNeverBlocks) {
  // Far more than any pipe holds, both ways at once: writing all first, or reading all
  // first, would block for ever.
  std::string input;
  for (int i = 0; input.size() < (6U << 20); ++i)
    input += "line " + std::to_string(i) + "\n";
  const ChildRun r = run(kCopy, input);
  ASSERT_TRUE(r.started && r.exchanged && r.waited);
  EXPECT_TRUE(r.end.exited);
  EXPECT_EQ(r.end.status, 0);
  EXPECT_EQ(r.output.size(), input.size());
  EXPECT_TRUE(r.output == input);
}

TEST(SubprocessTest, ExitStatusesAndAChildThatReadsNothing) {
  for (const int status : {0, 3}) {
    // Megabytes offered to a child that never reads them: no broken-pipe signal, no error.
    const ChildRun r = run(exitWith(status), std::string(4U << 20, 'x'));
    ASSERT_TRUE(r.started && r.exchanged && r.waited) << status;
    EXPECT_TRUE(r.end.exited);
    EXPECT_EQ(r.end.status, status);
    EXPECT_TRUE(r.output.empty());
  }
}

TEST(SubprocessTest, KeptStandardErrorIsReadAlongsideTheOutput) {
#ifdef _WIN32
  Subprocess child;
  child.keepErrors = 1;
  int error = 0;
  ASSERT_TRUE(startSubprocess({"cmd", "/c", "echo said>&2"}, &child, &error));
  std::string output;
  EXPECT_TRUE(exchangeWithSubprocess(&child, nullptr, 0, collect, &output, &error));
  SubprocessEnd end;
  ASSERT_TRUE(waitForSubprocess(&child, &end, &error));
  EXPECT_EQ(output, "");
  EXPECT_EQ(child.errors.substr(0, 4), "said");
#else
  // More than a pipe holds on each stream at once: neither may wait on the other.
  const std::string input(1U << 20, 'i');
  for (const std::size_t said : {std::size_t{4}, std::size_t{1U << 20}}) {
    Subprocess child;
    child.keepErrors = 1;
    int error = 0;
    const std::string script =
        "head -c " + std::to_string(said) + " /dev/zero | tr '\\0' e >&2; cat";
    ASSERT_TRUE(startSubprocess({"sh", "-c", script}, &child, &error));
    std::string output;
    EXPECT_TRUE(exchangeWithSubprocess(&child, reinterpret_cast<const unsigned char*>(input.data()),
                                       input.size(), collect, &output, &error));
    SubprocessEnd end;
    ASSERT_TRUE(waitForSubprocess(&child, &end, &error));
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(output == input);
    EXPECT_EQ(child.errors, std::string(std::min(said, kSubprocessErrorsKept), 'e'));
  }
#endif
}

TEST(SubprocessTest, AProgramThatIsNotThereIsAnError) {
  Subprocess child;
  int error = 0;
  if (startSubprocess({"eolmorph-no-such-program"}, &child, &error)) {
    // Under an emulator that runs vfork as fork (qemu's user mode) the failed exec is seen
    // only by the child, which ends as a shell would for a command not found.
    SubprocessEnd end;
    ASSERT_TRUE(waitForSubprocess(&child, &end, &error));
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 127);
  } else {
    EXPECT_NE(error, 0);
    EXPECT_FALSE(child.running);
  }
  EXPECT_FALSE(startSubprocess({}, &child, &error));
}

TEST(SubprocessTest, AddedEnvironmentEntriesReachTheChild) {
#ifdef _WIN32
  const std::vector<std::string> show = {"cmd", "/c", "echo [%EOLM_TEST%]"};
#else
  const std::vector<std::string> show = {"sh", "-c", "echo \"[$EOLM_TEST][${PATH:+path}]\""};
#endif
  Subprocess child;
  child.environment = {"EOLM_TEST=a b"};
  int error = 0;
  ASSERT_TRUE(startSubprocess(show, &child, &error));
  std::string out;
  ASSERT_TRUE(exchangeWithSubprocess(&child, nullptr, 0, collect, &out, &error));
  SubprocessEnd end;
  ASSERT_TRUE(waitForSubprocess(&child, &end, &error));
#ifdef _WIN32
  EXPECT_EQ(out, "[a b]\r\n");
#else
  EXPECT_EQ(out, "[a b][path]\n");  // and what it inherits stays
#endif
}

#ifndef _WIN32
TEST(SubprocessTest, AChildStartsWithNoSignalIgnoredThatThisProcessIgnores) {
  // What a process ignores, the programs it starts ignore too unless told otherwise: git's
  // filters and hooks must not start with a broken pipe or a broken lease's signal ignored.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  const int ignored[] = {SIGPIPE, SIGXFSZ, SIGIO};
  struct sigaction before[3];
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(sigaction(ignored[i], &ignore, &before[i]), 0);
  const ChildRun r = run({"grep", "^SigIgn:", "/proc/self/status"}, "");
  for (int i = 0; i < 3; ++i)
    sigaction(ignored[i], &before[i], nullptr);
  ASSERT_TRUE(r.started && r.waited);
  ASSERT_EQ(r.output.rfind("SigIgn:", 0), 0U) << r.output;
  const unsigned long long mask = std::stoull(r.output.substr(7), nullptr, 16);
  for (const int signo : ignored)
    EXPECT_EQ(mask >> (signo - 1) & 1U, 0U) << "signal " << signo;
}
#endif

#ifndef _WIN32
TEST(SubprocessTest, ArgumentsPassAsTheyAreWithoutAShell) {
  const ChildRun r = run({"printf", "[%s]", "a b", "q\"x'", "$HOME", "*", ""}, "");
  ASSERT_TRUE(r.started && r.exchanged && r.waited);
  EXPECT_EQ(r.output, "[a b][q\"x'][$HOME][*][]");
}

int stopAtOnce(const unsigned char*, std::size_t, void* context) {
  ++*static_cast<int*>(context);
  return 0;
}

TEST(SubprocessTest, StoppingTheReadingEndsAnEndlessChild) {
  Subprocess child;
  int error = 0;
  ASSERT_TRUE(startSubprocess({"yes"}, &child, &error));
  int calls = 0;
  EXPECT_FALSE(exchangeWithSubprocess(&child, nullptr, 0, stopAtOnce, &calls, &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(calls, 1);
  SubprocessEnd end;
  ASSERT_TRUE(waitForSubprocess(&child, &end, &error));
  EXPECT_FALSE(end.exited && end.status == 0);  // ended by the closed pipe
}
#endif

}  // namespace
