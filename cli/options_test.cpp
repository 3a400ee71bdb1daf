/*
 * Drives parseOptions with a table of argument lists, then checks separately that the count passed
 * in bounds what it reads. Each row becomes an argv with a program name in front and a null
 * behind, and is parsed into fresh Options, so defaults show wherever an argument sets nothing.
 */
#include "cli/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using K = LineEndingKind;

struct Case {
  std::vector<const char*> args;  // after the program name
  // When this is 0 the fields after it are placeholders and are not compared.
  int valid;
  int firstFile;  // index into the full vector; argc when no file is named
  int convert, check;
  K target;
};

TEST(ParseOptions, Table) {
  // The program name and two arguments: with no file among them, the index stays at this count.
  const int argcOf2 = 3;
  // Rows also pin down order: -odos then -m ends as MAC, and an empty argument counts as a file
  // name, so the -d after it is not read and the target stays UNIX.
  const std::vector<Case> table = {
      {{}, 1, 1, 1, 0, K::MIXED},
      {{"a.txt"}, 1, 1, 1, 0, K::MIXED},
      {{"--"}, 1, 2, 1, 0, K::MIXED},
      {{"-u", "a"}, 1, 2, 1, 0, K::UNIX},
      {{"-m"}, 1, 2, 1, 0, K::MAC},
      {{"-d"}, 1, 2, 1, 0, K::DOS},
      {{"-u", "-d"}, 1, argcOf2, 1, 0, K::DOS},
      {{"-omac"}, 1, 2, 1, 0, K::MAC},
      {{"-o", "mac"}, 1, argcOf2, 1, 0, K::MAC},
      {{"-o", "unix"}, 1, argcOf2, 1, 0, K::UNIX},
      {{"-odos", "-m"}, 1, argcOf2, 1, 0, K::MAC},
      {{"-v"}, 1, 2, 1, 1, K::MIXED},
      {{"-c"}, 1, 2, 0, 1, K::MIXED},
      {{"-v", "-c"}, 1, argcOf2, 0, 1, K::MIXED},
      {{"-c", "-h"}, 1, argcOf2, 0, 0, K::MIXED},
      {{"--help", "-c"}, 1, argcOf2, 0, 0, K::MIXED},
      {{"--", "-c"}, 1, 2, 1, 0, K::MIXED},
      {{"a", "-u"}, 1, 1, 1, 0, K::MIXED},
      {{"-u", "", "-d"}, 1, 2, 1, 0, K::UNIX},
      {{"-o", "--"}, 0, 0, 0, 0, K::MIXED},
      {{"-o"}, 0, 0, 0, 0, K::MIXED},
      {{"-o", "-u"}, 0, 0, 0, 0, K::MIXED},
      {{"-oMAC"}, 0, 0, 0, 0, K::MIXED},
      {{"-o", "Unix"}, 0, 0, 0, 0, K::MIXED},
      {{"-h", "-x"}, 0, 0, 0, 0, K::MIXED},
      {{"-"}, 0, 0, 0, 0, K::MIXED},
      {{"-cv"}, 0, 0, 0, 0, K::MIXED},
      {{"-mac"}, 0, 0, 0, 0, K::MIXED},
      {{"--x"}, 0, 0, 0, 0, K::MIXED},
      {{"-U"}, 0, 0, 0, 0, K::MIXED},
  };
  for (const Case& c : table) {
    std::vector<const char*> argv = {"eolmorph"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const char* a : c.args)
      line += std::string(" '") + a + "'";
    SCOPED_TRACE("arguments:" + line);
    const int argc = static_cast<int>(argv.size());
    // Added after argc is taken, so the null is not counted as an argument.
    argv.push_back(nullptr);
    Options options;
    int firstFile = argc;
    // A wrong return value ends the whole test here, with the trace naming the row's arguments.
    ASSERT_EQ(parseOptions(&firstFile, argv.data(), &options), c.valid);
    if (!c.valid)
      continue;
    EXPECT_EQ(firstFile, c.firstFile);
    EXPECT_EQ(options.convert, c.convert);
    EXPECT_EQ(options.check, c.check);
    EXPECT_EQ(options.target, c.target);
  }
}

TEST(ParseOptions, ExaminesOnlyUpToTheGivenCount) {
  // Arguments past the count are not looked at, even when they would be errors.
  const char* argv[] = {"eolmorph", "-u", "-x", nullptr};
  Options options;
  // Covers the program name and -u only; reading -x would make the result 0.
  int firstFile = 2;
  EXPECT_EQ(parseOptions(&firstFile, argv, &options), 1);
  EXPECT_EQ(firstFile, 2);
  EXPECT_EQ(options.target, K::UNIX);
}

}  // namespace
