/*
 * Checks how parseInplaceOptions turns an argument list into an InplaceOptions, or refuses it with
 * a problem text. Some tests run tables of command lines through the parser, and others parse a
 * single line and look at the fields it leaves. The parser writes into the options it is given, so
 * each call gets a freshly made InplaceOptions, whose defaults show what the arguments did not
 * touch. No file is opened here: names such as "a" or "list" are only strings to the parser.
 */
#include "inplace/inplace_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using K = LineEndingKind;

// One command line and what it must give. target and paths are compared only when valid is 1, so
// in a refused row K::MIXED and {} are mere fillers.
struct Case {
  std::vector<std::string> args;  // after the program name
  int valid;
  K target;
  std::vector<std::string> paths;
};

TEST(ParseInplaceOptions, Targets) {
  const std::vector<Case> table = {
      {{"-u", "a"}, 1, K::UNIX, {"a"}},
      {{"-m", "a"}, 1, K::MAC, {"a"}},
      {{"-d", "a", "b"}, 1, K::DOS, {"a", "b"}},
      {{"-o", "mac", "a"}, 1, K::MAC, {"a"}},
      {{"-o", "auto", "-c", "a"}, 1, K::MIXED, {"a"}},
      {{"-oauto", "-u", "a"}, 1, K::UNIX, {"a"}},
      {{"-ounix", "a"}, 1, K::UNIX, {"a"}},
      {{"-odos", "-u", "a"}, 1, K::UNIX, {"a"}},
      {{"-u", "--", "-d"}, 1, K::UNIX, {"-d"}},
      {{"-u", "a", "-d"}, 1, K::UNIX, {"a", "-d"}},
      // Exactly the names eolmorph takes; the next argument is the name, whatever it is.
      {{"-o", "UNIX", "a"}, 0, K::MIXED, {}},
      {{"-oUnix", "a"}, 0, K::MIXED, {}},
      {{"-o", "", "a"}, 0, K::MIXED, {}},
      {{"-o", "-u", "a"}, 0, K::MIXED, {}},
      {{"-o=mac", "a"}, 0, K::MIXED, {}},
      {{"-o"}, 0, K::MIXED, {}},
      {{"a"}, 0, K::MIXED, {}},
      {{"-o", "Auto", "a"}, 0, K::MIXED, {}},
      // Without a target only a check (an inventory) or a policy run makes sense.
      {{"-c", "a"}, 1, K::MIXED, {"a"}},
      {{"--policy", "a"}, 1, K::MIXED, {"a"}},
      {{"-r", "a"}, 0, K::MIXED, {}},
      {{"-u"}, 0, K::MIXED, {}},
      {{"-u", "--"}, 0, K::MIXED, {}},
      {{"-mac", "a"}, 0, K::MIXED, {}},
      {{"-ur", "a"}, 0, K::MIXED, {}},
      {{"-", "a"}, 0, K::MIXED, {}},
  };
  for (const Case& c : table) {
    // The parser takes args[0] as the program's name, so a row's own arguments have to start at
    // index 1.
    std::vector<std::string> args = {"eolmorph-inplace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    InplaceOptions options;
    std::string problem;
    const int valid = parseInplaceOptions(args, &options, &problem);
    // All rows share the expectations below, so without the trace a failure would not tell which
    // row it came from.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(valid, c.valid);
    if (valid) {
      EXPECT_EQ(options.target, c.target);
      EXPECT_EQ(options.paths, c.paths);
    } else {
      // A refusal must say why, but the wording is left free.
      EXPECT_FALSE(problem.empty());
    }
  }
}

TEST(ParseInplaceOptions, Flags) {
  InplaceOptions o;
  std::string problem;
  ASSERT_TRUE(parseInplaceOptions(
      {"p", "-c", "-r", "-k", "-f", "-q", "-j", "3", "--no-sync", "-d", "x"}, &o, &problem));
  // The total is 5 when each of the five flags is 1; a smaller one shows that a flag was missed,
  // though not which.
  EXPECT_EQ(o.check + o.recursive + o.keepDate + o.force + o.quiet, 5);
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.sync, 0);
  InplaceOptions l;
  ASSERT_TRUE(parseInplaceOptions(
      {"p", "--check", "--recursive", "--keep-date", "--force", "--quiet", "--jobs=7", "-u", "x"},
      &l, &problem));
  EXPECT_EQ(l.check + l.recursive + l.keepDate + l.force + l.quiet, 5);
  EXPECT_EQ(l.jobs, 7);
  // Without --no-sync the default of 1 has to survive the other flags.
  EXPECT_EQ(l.sync, 1);
  // Zero, no number, an empty value, one above kMaxJobs and a negative are all refused. The bare
  // -j is followed by x, which is no number either.
  for (const char* jobs : {"-j0", "-jx", "-j", "--jobs=", "-j1025", "-j-1"}) {
    InplaceOptions bad;
    EXPECT_FALSE(parseInplaceOptions({"p", "-u", jobs, "x"}, &bad, &problem)) << jobs;
  }
  InplaceOptions j;
  // The later count wins over the 12, and 1024, equal to kMaxJobs, is still accepted.
  ASSERT_TRUE(parseInplaceOptions({"p", "-u", "-j12", "--jobs", "1024", "x"}, &j, &problem));
  EXPECT_EQ(j.jobs, 1024);
}

TEST(ParseInplaceOptions, HelpAndVersionNeedNoTarget) {
  const std::vector<std::pair<std::vector<std::string>, InplaceAction>> table = {
      {{"p", "-h"}, InplaceAction::HELP},
      {{"p", "--help", "-u"}, InplaceAction::HELP},
      {{"p", "--version"}, InplaceAction::VERSION},
  };
  for (const auto& row : table) {
    InplaceOptions o;
    std::string problem;
    ASSERT_TRUE(parseInplaceOptions(row.first, &o, &problem));
    EXPECT_EQ(o.action, row.second);
  }
  // Asking for help does not excuse the rest of the line: the unknown -x still makes it invalid.
  InplaceOptions o;
  std::string problem;
  EXPECT_FALSE(parseInplaceOptions({"p", "-h", "-x"}, &o, &problem));
}

TEST(ParseInplaceOptions, MajorityIsALaterChoiceLikeAnyTarget) {
  InplaceOptions a;
  std::string problem;
  ASSERT_TRUE(parseInplaceOptions({"p", "-d", "-o", "auto", "x"}, &a, &problem));
  EXPECT_TRUE(a.majority);
  EXPECT_TRUE(hasTarget(a));
  InplaceOptions b;
  ASSERT_TRUE(parseInplaceOptions({"p", "-o", "auto", "-d", "x"}, &b, &problem));
  // A later -d must clear majority as well as set target, or both choices would stand at once.
  EXPECT_FALSE(b.majority);
  EXPECT_EQ(b.target, K::DOS);
  // -o checkout too: each file's own target, through the policy.
  InplaceOptions c;
  ASSERT_TRUE(parseInplaceOptions({"p", "-u", "-o", "checkout", "--git"}, &c, &problem));
  EXPECT_TRUE(c.checkout && c.policy);
  // The UNIX from the earlier -u must not linger, since hasTarget would then report one target for
  // every file.
  EXPECT_EQ(c.target, K::MIXED);
  InplaceOptions d;
  ASSERT_TRUE(parseInplaceOptions({"p", "-o", "checkout", "-u", "--git"}, &d, &problem));
  // -o checkout switched policy on too, so the later -u has to undo both fields.
  EXPECT_FALSE(d.checkout || d.policy);
  EXPECT_EQ(d.target, K::UNIX);
}

TEST(ParseInplaceOptions, ReportsListsAndGit) {
  InplaceOptions o;
  std::string problem;
  ASSERT_TRUE(
      parseInplaceOptions({"p", "-c", "--policy", "--cached", "--format", "github", "--summary",
                           "--show-skipped", "--exclude", "*.min.js", "--exclude=build", "sub"},
                          &o, &problem))
      << problem;
  EXPECT_EQ(o.policy + o.git + o.cached + o.summary + o.showSkipped, 5);  // --cached: --git
  EXPECT_EQ(o.format, ReportFormat::GITHUB);
  EXPECT_EQ(o.excludes, (std::vector<std::string>{"*.min.js", "build"}));
  EXPECT_EQ(o.paths, std::vector<std::string>{"sub"});

  InplaceOptions f;
  ASSERT_TRUE(
      parseInplaceOptions({"p", "-u", "--files-from=-", "-0", "--format=json"}, &f, &problem))
      << problem;
  EXPECT_EQ(f.hasFilesFrom + f.nulSeparated, 2);
  EXPECT_EQ(f.filesFrom, "-");
  EXPECT_EQ(f.format, ReportFormat::JSON);
  // Valid with no path at all, because the list supplies the files.
  EXPECT_TRUE(f.paths.empty());

  // The file set from git or a list needs no PATH.
  InplaceOptions g;
  ASSERT_TRUE(parseInplaceOptions({"p", "-c", "--git"}, &g, &problem)) << problem;
  InplaceOptions n;
  ASSERT_TRUE(parseInplaceOptions({"p", "-u", "--null", "--files-from", "list"}, &n, &problem));
  EXPECT_EQ(n.filesFrom, "list");

  // Apart from the reasons noted beside them, these rows hold options without their value, empty
  // values, an unknown format, a misspelt option, two sources for the file set, and runs that name
  // no files.
  const std::vector<std::vector<std::string>> refused = {
      {"p", "-u", "--cached", "x"},  // a fix of the staged content
      {"p", "-c", "-0", "x"},        // -0 says nothing without a list
      {"p", "-c", "--git", "--files-from", "l"},
      {"p", "-c", "--files-from", "a", "--files-from", "b"},
      {"p", "-c", "--files-from"},
      {"p", "-c", "--files-from=", "x"},
      {"p", "-c", "--format", "xml", "x"},
      {"p", "-c", "--format"},
      {"p", "-c", "--format=", "x"},
      {"p", "-c", "--formats=json", "x"},
      {"p", "-c", "--exclude"},
      {"p", "-c", "--exclude=", "x"},
      {"p", "-c"},
      {"p", "-u", "--summary"},
  };
  for (const auto& args : refused) {
    InplaceOptions bad;
    // Made anew for each row, so a text left by an earlier refusal cannot satisfy the check below.
    std::string why;
    EXPECT_FALSE(parseInplaceOptions(args, &bad, &why)) << ::testing::PrintToString(args);
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
