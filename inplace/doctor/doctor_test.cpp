/*
 * Runs suggestGitattributes over one made-up set of tracked files and checks the text it returns,
 * line by line. The single set mixes ties, majorities, binaries, built-in rules and #! files, so
 * the rules are tested against one another as well as alone.
 */
#include "inplace/doctor/doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// getline drops the newline, and a final newline adds no empty entry at the end.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(DoctorTest, SuggestedRulesFollowEachExtensionsMajority) {
  // Each entry is a path, its work tree form and whether it starts with #!. Two .md files hold
  // crlf against one lf, so CR LF wins there and e.md becomes the exception.
  const std::vector<SuggestedFile> files = {
      {"a.txt", "lf", 0},     {"sub/b.txt", "crlf", 0}, {"c.md", "crlf", 0},
      {"d.md", "crlf", 0},    {"e.md", "lf", 0},        {"x.png", "-text", 0},
      {"y.png", "-text", 0},  {"z.json", "lf", 0},      {"w [1].json", "-text", 0},
      {"run.CMD", "lf", 0},   {"empty.c", "none", 0},   {"bin/tool", "crlf", 1},
      {"bin/ok.sh", "lf", 1}, {"README", "lf", 0},
  };
  const std::vector<std::string> lines = linesOf(suggestGitattributes(files));
  // Compares whole lines, so a rule that is only part of a longer line does not count.
  const auto has = [&](const std::string& line) {
    for (const std::string& l : lines)
      if (l == line)
        return true;
    return false;
  };
  for (const char* rule :
       {"* text=auto", "*.txt eol=lf", "*.md eol=crlf", "*.png binary", "*.json eol=lf",
        "\"/w \\\\[1].json\" binary", "*.CMD eol=crlf", "/bin/tool eol=lf", "*.sh eol=lf",
        "#   sub/b.txt: crlf, not lf", "#   e.md: lf, not crlf", "#   run.CMD: lf, not crlf",
        "#   bin/tool: crlf, where #! needs lf"})
    EXPECT_TRUE(has(rule)) << rule;
  // A tie is LF's; an extension with no line ending anywhere gets no line of its own, and
  // a #! file its extension already wants LF needs none either.
  EXPECT_FALSE(has("*.c eol=lf"));
  EXPECT_FALSE(has("/bin/ok.sh eol=lf"));
  // Exactly the four exceptions looked for above: a fifth would fail here.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("#   ", 0) == 0; }),
            4);
}

}  // namespace
