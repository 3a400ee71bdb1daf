#include "inplace/policy/editorconfig_rules.h"

#include <string>

#include <gtest/gtest.h>

#include "inplace/git/git_test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace test_support;

TEST(EditorconfigRulesTest, NestedFilesUnsetRootAndTheFileThatSetIt) {
  const fs::path top = freshFolder("editorconfig");
  // Above the root: never read.
  writeBytes(top / ".editorconfig", "[*]\nend_of_line = cr\n");
  const fs::path root = top / "root";
  writeBytes(root / ".editorconfig",
             "root = true\n[*]\nend_of_line = lf\n[*.bat]\nend_of_line = CRLF\n"
             "[{a,b}/*.txt]\nend_of_line = crlf\n");
  writeBytes(root / "sub/.editorconfig",
             "[*.md]\nend_of_line = unset\n[*.mac]\nend_of_line = cr\n");
  writeBytes(root / "indent/.editorconfig", "[*]\nindent_style = tab\n");
  struct Case {
    const char* path;
    int found;
    LineEndingKind target;
    const char* value;
    const char* source;  ///< Relative to root.
  };
  const Case cases[] = {
      {"x.c", 1, LineEndingKind::UNIX, "lf", ".editorconfig"},
      {"run.bat", 1, LineEndingKind::DOS, "crlf", ".editorconfig"},
      {"a/with space [1].txt", 1, LineEndingKind::DOS, "crlf", ".editorconfig"},
      {"c/n.txt", 1, LineEndingKind::UNIX, "lf", ".editorconfig"},
      // The nearer file wins, and says so; unset takes the rule away.
      {"sub/old.mac", 1, LineEndingKind::MAC, "cr", "sub/.editorconfig"},
      {"sub/deeper/t.bat", 1, LineEndingKind::DOS, "crlf", ".editorconfig"},
      {"sub/notes.md", 0, LineEndingKind::MIXED, "unset", ""},
      // A file that names no end_of_line changes nothing.
      {"indent/i.c", 1, LineEndingKind::UNIX, "lf", ".editorconfig"},
  };
  EditorconfigCache cache;
  for (const Case& c : cases) {
    EditorconfigRule rule;
    std::string problem;
    const int ok = editorconfigRuleFor((root / c.path).generic_string(), &cache, &rule, &problem);
    if (!editorconfigSupported()) {
      // A build without the library refuses to guess, naming the file it cannot read.
      EXPECT_FALSE(ok);
      EXPECT_NE(problem.find(".editorconfig: this build cannot read"), std::string::npos)
          << problem;
      continue;
    }
    ASSERT_TRUE(ok) << c.path << ": " << problem;
    EXPECT_EQ(rule.found, c.found) << c.path;
    EXPECT_EQ(rule.value, c.value) << c.path;
    if (c.found) {
      EXPECT_EQ(rule.target, c.target) << c.path;
      EXPECT_EQ(rule.source, (root / c.source).generic_string()) << c.path;
    }
  }
  const std::string scratch = cache.scratch;
  clearEditorconfigCache(&cache);
  if (!scratch.empty()) {
    EXPECT_FALSE(fs::exists(scratch));  // the copies made to tell the files apart are gone
  }
  fs::remove_all(top);
}

TEST(EditorconfigRulesTest, CharsetOfCodeUnitsOrBytesAndTheFileThatSetIt) {
  if (!editorconfigSupported())
    GTEST_SKIP() << "this build reads no .editorconfig files";
  const fs::path top = freshFolder("editorconfig-charset");
  // The top file sets both; a nearer one only charset, which a file naming no end_of_line
  // still sets; unset takes it away.
  writeBytes(
      top / ".editorconfig",
      "root = true\n[*]\ncharset = utf-8\nend_of_line = crlf\n[*.reg]\ncharset = UTF-16LE\n");
  writeBytes(top / "sql/.editorconfig", "[*.sql]\ncharset = utf-16be\n[*.txt]\ncharset = unset\n");
  struct Case {
    const char* path;
    int found;
    TextEncoding units;
    const char* charset;
    const char* source;  ///< Relative to top.
  };
  const Case cases[] = {
      {"a.c", 1, TextEncoding::BYTES, "utf-8", ".editorconfig"},
      {"export.reg", 1, TextEncoding::UTF16LE, "utf-16le", ".editorconfig"},
      {"sql/q.sql", 1, TextEncoding::UTF16BE, "utf-16be", "sql/.editorconfig"},
      {"sql/q.reg", 1, TextEncoding::UTF16LE, "utf-16le", ".editorconfig"},
      {"sql/notes.txt", 0, TextEncoding::BYTES, "unset", ""},
  };
  EditorconfigCache cache;
  for (const Case& c : cases) {
    EditorconfigRule rule;
    std::string problem;
    ASSERT_TRUE(editorconfigRuleFor((top / c.path).generic_string(), &cache, &rule, &problem))
        << c.path << ": " << problem;
    EXPECT_EQ(rule.charsetFound, c.found) << c.path;
    EXPECT_EQ(rule.charset, c.charset) << c.path;
    EXPECT_EQ(rule.units, c.units) << c.path;
    EXPECT_EQ(rule.charsetSource, c.found ? (top / c.source).generic_string() : "") << c.path;
    EXPECT_EQ(rule.target, LineEndingKind::DOS) << c.path;  // end_of_line read as before
  }
  clearEditorconfigCache(&cache);
  fs::remove_all(top);
}

TEST(EditorconfigRulesTest, NoFilesNoRuleAndAFileThatCannotBeParsedIsNamed) {
  const fs::path top = freshFolder("editorconfig-bad");
  EditorconfigCache cache;
  EditorconfigRule rule;
  std::string problem;
  writeBytes(top / "fine/.editorconfig", "root = true\n[*]\nindent_size = 2\n");
  EXPECT_TRUE(editorconfigRuleFor((top / "fine/x").generic_string(), &cache, &rule, &problem));
  EXPECT_FALSE(rule.found);
  writeBytes(top / "bad/.editorconfig", "root = true\n[*]\nend_of_line = lf\n[broken\n");
  if (editorconfigSupported()) {
    EXPECT_FALSE(editorconfigRuleFor((top / "bad/x").generic_string(), &cache, &rule, &problem));
    EXPECT_EQ(problem, (top / "bad/.editorconfig").generic_string() + ":4: cannot be parsed");
  }
  clearEditorconfigCache(&cache);
  fs::remove_all(top);
}

TEST(EditorconfigRulesTest, TheLibraryIsGivenOnlyTheSectionsThatNameEndOfLineOrCharset) {
  struct Case {
    const char* text;
    const char* kept;
    int leftOut;
  };
  const Case cases[] = {
      // What comes before the first section stays (root = true), and any section that
      // names end_of_line, in any case, unset too, with its header.
      {"root = true\n[*.c]\nindent_size = 4\n[*]\nEnd_Of_Line = lf\n[*.md]\n"
       "end_of_line = unset\n",
       "root = true\n[*]\nEnd_Of_Line = lf\n[*.md]\nend_of_line = unset\n", 1},
      // A header after blanks starts a section; a comment or a value with '[' does not.
      {"[*]\n  [*.h]\nx = 1\n# [*.c]\nend_of_line = crlf\n[a]\nv = [b]\n",
       "  [*.h]\nx = 1\n# [*.c]\nend_of_line = crlf\n", 2},
      // Without a last line end, and with CR LF endings.
      {"[*]\r\nend_of_line = cr", "[*]\r\nend_of_line = cr", 0},
      {"[*.x]\r\nindent_size = 2\r\n", "", 1},
      // charset is asked for too.
      {"[*]\nindent_size = 2\n[*.reg]\nCharset = utf-16le\n", "[*.reg]\nCharset = utf-16le\n", 1},
  };
  for (const Case& c : cases) {
    int leftOut = -1;
    EXPECT_EQ(onlyEndOfLineAndCharsetSections(c.text, &leftOut), c.kept) << c.text;
    EXPECT_EQ(leftOut, c.leftOut) << c.text;
  }
}

TEST(EditorconfigRulesTest, ManySectionsLeftOutGiveTheSameRulesAndFaults) {
  if (!editorconfigSupported())
    GTEST_SKIP() << "this build reads no .editorconfig files";
  const fs::path top = freshFolder("editorconfig-many");
  std::string filler;
  for (int i = 0; i < 100; ++i)
    filler += "[*.x" + std::to_string(i) + "]\nindent_size = 2\n";
  writeBytes(top / ".editorconfig", "root = true\n[*]\nend_of_line = lf\n" + filler);
  writeBytes(top / "sub/.editorconfig",
             filler + "[*.bat]\nend_of_line = crlf\n" + filler + "[*.reg]\ncharset = utf-16le\n");
  // A fault among the sections left out is still the library's to find, at its line.
  writeBytes(top / "bad/.editorconfig", filler + "[broken\n" + filler);
  EditorconfigCache cache;
  EditorconfigRule rule;
  std::string problem;
  ASSERT_TRUE(editorconfigRuleFor((top / "sub/a.bat").generic_string(), &cache, &rule, &problem))
      << problem;
  EXPECT_EQ(rule.target, LineEndingKind::DOS);
  EXPECT_EQ(rule.source, (top / "sub/.editorconfig").generic_string());
  ASSERT_TRUE(editorconfigRuleFor((top / "sub/a.c").generic_string(), &cache, &rule, &problem));
  EXPECT_EQ(rule.target, LineEndingKind::UNIX);
  EXPECT_EQ(rule.source, (top / ".editorconfig").generic_string());
  ASSERT_TRUE(editorconfigRuleFor((top / "sub/a.reg").generic_string(), &cache, &rule, &problem));
  EXPECT_EQ(rule.units, TextEncoding::UTF16LE);
  EXPECT_EQ(rule.charsetSource, (top / "sub/.editorconfig").generic_string());
  EXPECT_FALSE(editorconfigRuleFor((top / "bad/a.c").generic_string(), &cache, &rule, &problem));
  EXPECT_EQ(problem, (top / "bad/.editorconfig").generic_string() + ":201: cannot be parsed");
  clearEditorconfigCache(&cache);
  fs::remove_all(top);
}

#ifdef _WIN32
// The library opens files by narrow names, in the ANSI code page: a folder that the code
// page can spell has its rules read, and one it cannot is refused rather than passed over.
TEST(EditorconfigRulesTest, NamesOutsideAsciiOnWindows) {
  if (!editorconfigSupported())
    GTEST_SKIP() << "this build reads no .editorconfig files";
  const UINT acp = GetACP();
  if (acp != 1252 && acp != CP_UTF8)
    GTEST_SKIP() << "the cases are written for code page 1252 or UTF-8, not " << acp;
  const fs::path top = freshFolder("editorconfig-names");
  struct Case {
    const char* folder;  ///< UTF-8
    int spelt;           ///< The code page has every character of it.
  };
  const Case cases[] = {{"caf\xc3\xa9", 1}, {"\xd0\xb6\xd1\x83\xd0\xba", acp == CP_UTF8}};
  for (const Case& c : cases) {
    const fs::path folder = top / fs::u8path(c.folder);
    writeBytes(folder / ".editorconfig", "root = true\n[*.md]\nend_of_line = crlf\n");
    EditorconfigCache cache;
    EditorconfigRule rule;
    std::string problem;
    const std::string path = (folder / "n.md").generic_u8string();
    const int ok = editorconfigRuleFor(path, &cache, &rule, &problem);
    EXPECT_EQ(ok, c.spelt) << c.folder << ": " << problem;
    if (c.spelt) {
      EXPECT_TRUE(rule.found) << c.folder;
      EXPECT_EQ(rule.source, (folder / ".editorconfig").generic_u8string());
    } else {
      EXPECT_NE(problem.find(path + ": the EditorConfig library cannot open this name"),
                std::string::npos)
          << problem;
    }
    clearEditorconfigCache(&cache);
  }
  fs::remove_all(top);
}
#endif

}  // namespace
