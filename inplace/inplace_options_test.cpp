#include "inplace/inplace_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using K = LineEndingKind;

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
      {{"-c", "a"}, 0, K::MIXED, {}},
      {{"-u"}, 0, K::MIXED, {}},
      {{"-u", "--"}, 0, K::MIXED, {}},
      {{"-mac", "a"}, 0, K::MIXED, {}},
      {{"-ur", "a"}, 0, K::MIXED, {}},
      {{"-", "a"}, 0, K::MIXED, {}},
  };
  for (const Case& c : table) {
    std::vector<std::string> args = {"eolmorph-inplace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    InplaceOptions options;
    std::string problem;
    const int valid = parseInplaceOptions(args, &options, &problem);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(valid, c.valid);
    if (valid) {
      EXPECT_EQ(options.target, c.target);
      EXPECT_EQ(options.paths, c.paths);
    } else {
      EXPECT_FALSE(problem.empty());
    }
  }
}

TEST(ParseInplaceOptions, Flags) {
  InplaceOptions o;
  std::string problem;
  ASSERT_TRUE(parseInplaceOptions(
      {"p", "-c", "-r", "-k", "-f", "-q", "-j", "3", "--no-sync", "-d", "x"}, &o, &problem));
  EXPECT_EQ(o.check + o.recursive + o.keepDate + o.force + o.quiet, 5);
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.sync, 0);
  InplaceOptions l;
  ASSERT_TRUE(parseInplaceOptions(
      {"p", "--check", "--recursive", "--keep-date", "--force", "--quiet", "--jobs=7", "-u", "x"},
      &l, &problem));
  EXPECT_EQ(l.check + l.recursive + l.keepDate + l.force + l.quiet, 5);
  EXPECT_EQ(l.jobs, 7);
  EXPECT_EQ(l.sync, 1);
  for (const char* jobs : {"-j0", "-jx", "-j", "--jobs=", "-j1025", "-j-1"}) {
    InplaceOptions bad;
    EXPECT_FALSE(parseInplaceOptions({"p", "-u", jobs, "x"}, &bad, &problem)) << jobs;
  }
  InplaceOptions j;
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
  InplaceOptions o;
  std::string problem;
  EXPECT_FALSE(parseInplaceOptions({"p", "-h", "-x"}, &o, &problem));
}

}  // namespace
