#include "inplace/choose/exclude.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace {

const std::vector<std::string> kPatterns = {
    "*",          "*.txt", "a?c",  "a*c",   "*a*b*c*", "[abc]x",       "[!abc]x",
    "[^a-c]x",    "[a-]x", "[]]x", "[!]]x", "[a-c-e]", "[[:digit:]]*", "[[:alpha:][:digit:]]",
    "[[:nope:]]", "[",     "[a",   "a]",    "\\*",     "a\\?c",        "\\[a]",
    "a\\",        "*/b",   "a/*",  "a*b",   "a/?/c",   "a[/]c",        "**",
    "*.min.js",   ".*",    "",     "[z-a]", "a*/b*c",  "*\\",          "[\\]]x",
    "[a\\-c]",    "build", "x*y*",
};

const std::vector<std::string> kNames = {
    "",       "a", "abc",   "axc",  "a/c",      "ac",       "ax",     "bx",   "dx",  "-x",
    "]x",     "*", "a?c",   "[a]",  "[",        "a]",       "a\\",    "x/b",  "a/b", "a/x/c",
    "9lives", "Q", "a.txt", ".txt", "x.min.js", ".hidden",  "ab/bxc", "ab/c", "-",   "e",
    "\\x",    "b", "build", "xay",  "xyyy",     "\xff\xfe", "a\\b",
};

#ifndef _WIN32
TEST(GlobMatches, AsFnmatchDoes) {
  for (const int pathname : {0, 1}) {
    for (const std::string& p : kPatterns) {
      for (const std::string& n : kNames) {
        const int expected =
            fnmatch(p.c_str(), n.c_str(), pathname ? FNM_PATHNAME : 0) == 0 ? 1 : 0;
        EXPECT_EQ(globMatches(p, n, pathname), expected)
            << "pattern '" << p << "' name '" << n << "' pathname " << pathname;
      }
    }
  }
}

/// Every pattern of up to four bytes from a small alphabet of the bytes that matter, against
/// every name of up to three bytes from another. (Under FNM_PATHNAME glibc does not let a
/// '*' end at an escaped '/'; here "\/" is a '/' like any other.)
TEST(GlobMatches, AsFnmatchDoesForEveryShortPattern) {
  const std::string pats = "a*?[]!/\\-";
  const std::string chars = "ab/-]";
  std::vector<std::string> patterns = {""};
  for (std::size_t from = 0, length = 0; length < 4; ++length) {
    const std::size_t to = patterns.size();
    for (std::size_t i = from; i < to; ++i)
      for (const char c : pats)
        patterns.push_back(patterns[i] + c);
    from = to;
  }
  std::vector<std::string> names = {""};
  for (std::size_t from = 0, length = 0; length < 3; ++length) {
    const std::size_t to = names.size();
    for (std::size_t i = from; i < to; ++i)
      for (const char c : chars)
        names.push_back(names[i] + c);
    from = to;
  }
  int failures = 0;
  for (const int pathname : {0, 1}) {
    for (const std::string& p : patterns) {
      for (const std::string& n : names) {
        const int expected =
            fnmatch(p.c_str(), n.c_str(), pathname ? FNM_PATHNAME : 0) == 0 ? 1 : 0;
        // (glibc's '*' does not see an escaped '/' as the '/' that ends it.)
        if (pathname && p.find("\\/") != std::string::npos)
          continue;
        if (globMatches(p, n, pathname) != expected && ++failures <= 20)
          ADD_FAILURE() << "pattern '" << p << "' name '" << n << "' pathname " << pathname;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}
#endif

TEST(GlobMatches, Basics) {
  // The same on every system: nothing here depends on a locale or on the C library.
  EXPECT_TRUE(globMatches("*.txt", ".txt", 0));  // no special leading period
  EXPECT_TRUE(globMatches("a*", "a/b", 0));
  EXPECT_FALSE(globMatches("a*", "a/b", 1));
  EXPECT_TRUE(globMatches("[[:digit:]]x", "7x", 0));
  EXPECT_FALSE(globMatches("a?c", "ac", 0));
}

TEST(IsExcluded, NamesAndPaths) {
  struct Row {
    std::vector<std::string> patterns;
    std::string path;
    int excluded;
  };
  const std::vector<Row> table = {
      {{"build"}, "build", 1},
      {{"build"}, "./src/build", 1},  // a name anywhere in the tree
      {{"build"}, "src/builder", 0},
      {{"*.min.js"}, "web/app.min.js", 1},
      {{"*.min.js"}, "web/app.js", 0},
      {{"build/"}, "x/build", 1},     // a trailing slash is not special
      {{"src/gen"}, "./src/gen", 1},  // a path, from the top
      {{"src/gen"}, "lib/src/gen", 0},
      {{"src/*.c"}, "src/a/b.c", 0},  // '*' stops at '/'
      // A path in a directory left out is left out, whoever named it: the walk, git or a list.
      {{"src/*"}, "src/a/b", 1},
      {{"gen"}, "src/gen/deep/out.c", 1},
      {{"src/gen"}, "./src/gen/out.c", 1},
      {{"sub"}, "../sub-not/x", 0},
      {{".*"}, "../a/./b", 0},  // "." and ".." are not directories' names
      {{".*"}, "/x/.hidden/b", 1},
      {{"src/*/b"}, "src/a/b", 1},
      {{"./src/gen"}, "src/gen", 1},
      {{"none", "*.bak"}, "a.bak", 1},
      {{}, "a", 0},
      {{"a b [1]"}, "dir/a b [1]", 0},    // brackets are a set...
      {{"a b \\[1]"}, "dir/a b [1]", 1},  // ...unless escaped
  };
  for (const Row& row : table)
    EXPECT_EQ(isExcluded(row.patterns, row.path), row.excluded) << row.path;
}

}  // namespace
