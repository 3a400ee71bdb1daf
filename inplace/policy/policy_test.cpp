/*
 * Checks how a file's line-ending and encoding policy is worked out from git's attributes, an
 * .editorconfig, a built-in rule and the command line. Most tests are tables: each row builds the
 * rule structs in memory, passes them through decidePolicy (and decideEncoding where encodings
 * matter), and compares the verdict, the target and the text naming the rule that decided. Two
 * tests run real git in fresh folders instead, one to hold the attribute reading against git's own
 * listing, the other to send a list of paths through decidePolicies. Both skip when git is not
 * installed.
 */
#include "inplace/policy/policy.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inplace/git/git_test_support.h"

namespace {

using namespace test_support;

// Fills in only the end_of_line half of a rule, so the charset fields keep their defaults. The
// fixed source is what the expected texts below quote, as in "end_of_line = crlf from
// /t/.editorconfig".
EditorconfigRule editorconfig(LineEndingKind target, const std::string& value) {
  EditorconfigRule r;
  r.found = 1;
  r.target = target;
  r.value = value;
  r.source = "/t/.editorconfig";
  return r;
}

// The inputs are the words git check-attr answers with for text, eol and binary: "set", "unset",
// "unspecified" or the attribute's value. text is looked at first, and eol matters only when text
// is not unset.
TEST(PolicyTest, GitAnswersMakeRules) {
  struct Case {
    const char* text;
    const char* eol;
    const char* binary;
    GitEol want;
    // MIXED stands for "no target" here, since git's attributes never ask for mixed endings.
    LineEndingKind target;
    // The spelling later quoted to the user. An unset text is called "binary" when the macro set
    // it and "-text" otherwise.
    const char* rule;
    // 1 where git turns line endings into LF when it stores the file: a text of set or auto, or an
    // eol without a text.
    int normalized;
  };
  // Two rows show the order: {"unset", "crlf"} is left alone in spite of its eol, while
  // {"unspecified", "lf"} gets the target UNIX because an eol alone makes a file text.
  const Case cases[] = {
      {"unspecified", "unspecified", "unspecified", GitEol::NONE, LineEndingKind::MIXED, "", 0},
      {"unset", "unspecified", "set", GitEol::LEAVE_ALONE, LineEndingKind::MIXED, "binary", 0},
      {"unset", "crlf", "unspecified", GitEol::LEAVE_ALONE, LineEndingKind::MIXED, "-text", 0},
      {"set", "crlf", "unspecified", GitEol::TARGET, LineEndingKind::DOS, "eol=crlf", 1},
      {"unspecified", "lf", "unspecified", GitEol::TARGET, LineEndingKind::UNIX, "eol=lf", 1},
      {"auto", "unspecified", "unspecified", GitEol::TEXT, LineEndingKind::MIXED, "text=auto", 1},
      {"set", "unspecified", "unspecified", GitEol::TEXT, LineEndingKind::MIXED, "text", 1},
      // A binary macro undone by a later "text": git's answer for text is what counts.
      {"set", "unspecified", "set", GitEol::TEXT, LineEndingKind::MIXED, "text", 1},
  };
  for (const Case& c : cases) {
    const GitEolRule r = gitEolRule(c.text, c.eol, c.binary);
    EXPECT_EQ(r.eol, c.want) << c.text << " " << c.eol;
    EXPECT_EQ(r.target, c.target) << c.text << " " << c.eol;
    EXPECT_EQ(r.rule, c.rule);
    EXPECT_EQ(r.normalized, c.normalized) << c.rule;
  }
}

/// What git's own "git ls-files --eol" shows as a file's attr/ for the rule r.
std::string asGitShowsIt(const GitEolRule& r) {
  // The auto stays visible in front of an eol too: autoText with the target UNIX gives "text=auto
  // eol=lf".
  const std::string text = r.autoText ? "text=auto" : "text";
  switch (r.eol) {
    case GitEol::NONE:
      return "";
    case GitEol::LEAVE_ALONE:
      return "-text";
    case GitEol::TEXT:
      return text;
    case GitEol::TARGET:
      break;
  }
  // Only TARGET gets here. Whatever is not DOS is written as lf, which is enough because git's eol
  // knows just lf and crlf.
  return text + " eol=" + (r.target == LineEndingKind::DOS ? "crlf" : "lf");
}

// Gives each spelling a file of its own in one repository, then compares two readings of it: the
// attr/ column git prints, and the rule from queryGitEolRules put back into that form. No expected
// values are written down, so a new spelling needs just one more entry in lines.
TEST(PolicyTest, AttributeSpellingsAreReadAsGitReadsThem) {
  if (!haveGit())
    GTEST_SKIP() << "git is not installed";
  // Each line's pattern names one file; git's own reading of it is the oracle.
  const char* const lines[] = {
      "text",
      "-text",
      "text=auto",
      "text=false",
      "text=input",
      "text=AUTO",
      "crlf",
      "-crlf",
      "crlf=input",
      "crlf=auto",
      "eol=lf",
      "eol=crlf",
      "eol=CRLF",
      "text=false eol=crlf",
      "!text eol=crlf",
      "-text eol=lf",
      "-crlf eol=crlf",
      "text=auto eol=lf",
      "text=auto eol=crlf",
      "crlf eol=lf",
      "binary",
      "binary text",
      "text=foo crlf",
      "text=false -crlf",
      "text eol=cr",
  };
  const fs::path dir = freshFolder("policy-spellings");
  ASSERT_TRUE(shell(git(dir, "init -q")));
  std::string attributes;
  std::vector<std::string> paths;
  // The index ties everything together: lines[i] belongs to the file named paths[i], and later to
  // rules[i]. For i = 7 the attributes line is "f7 -crlf".
  for (std::size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
    paths.push_back("f" + std::to_string(i));
    attributes += paths.back() + " " + lines[i] + "\n";
    writeBytes(dir / paths.back(), "x\n");
  }
  writeBytes(dir / ".gitattributes", attributes);
  // git ls-files lists what is in the index, so without this step there would be no records to
  // compare with.
  ASSERT_TRUE(shell(git(dir, "add .")));
  std::map<std::string, std::string> shown;  // path -> attr/...
  const std::vector<std::string> records = gitEolRecords(dir);
  ASSERT_FALSE(records.empty());
  for (const std::string& record : records) {
    // A record looks like "i/lf w/lf attr/text=auto eol=lf", a tab, then "f17". The 5 is the
    // length of "attr/", so the value runs from there up to the tab.
    const std::size_t attr = record.find("attr/") + 5;
    const std::size_t tab = record.find('\t');
    std::string value = record.substr(attr, tab - attr);
    // git pads the attribute column with spaces to a fixed width. They have to go, or "text" would
    // not equal the unpadded text built from the rule.
    while (!value.empty() && value.back() == ' ')
      value.pop_back();
    // Kept by path and not by position, because git sorts by name: f10 comes before f2. The
    // .gitattributes file has a record too, which no lookup below asks for.
    shown[record.substr(tab + 1)] = value;
  }
  // The names in paths are relative to the repository, so the query is made from inside it.
  InFolder in(dir);
  std::vector<GitEolRule> rules;
  std::string problem;
  ASSERT_TRUE(queryGitEolRules(paths, 0, &rules, &problem)) << problem;
  // Has to stop the test on a mismatch, since the loop below indexes rules by the positions in
  // paths.
  ASSERT_EQ(rules.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(asGitShowsIt(rules[i]), shown[paths[i]]) << lines[i] << " (" << rules[i].rule << ")";
  fs::remove_all(dir);
}

// Covers just the reading of the attribute's value; how it combines with a charset is the next
// test's matter.
TEST(PolicyTest, WorkingTreeEncodingsOfCodeUnits) {
  // (value, encoding, either byte order): any case, with or without iconv's dash; names
  // without an order are read as iconv reads them, big-endian without a mark; other
  // encodings are bytes.
  using E = TextEncoding;
  const struct {
    const char* value;
    E encoding;
    // 1 where the value names a width but no byte order: "utf-32" gives UTF32BE with 1, "UTF-32BE"
    // the same encoding with 0.
    int eitherOrder;
  } cases[] = {
      {"UTF-16LE", E::UTF16LE, 0},     {"utf-16le-bom", E::UTF16LE, 0},
      {"UTF-16BE-BOM", E::UTF16BE, 0}, {"UTF-16", E::UTF16BE, 1},
      {"utf-32", E::UTF32BE, 1},       {"UTF-32LE", E::UTF32LE, 0},
      {"UTF-32BE", E::UTF32BE, 0},     {"SHIFT-JIS", E::BYTES, 0},
      {"UTF-8", E::BYTES, 0},          {"unspecified", E::BYTES, 0},
      {"UTF16LE", E::UTF16LE, 0},      {"utf16", E::UTF16BE, 1},
      {"UTF32BE", E::UTF32BE, 0},      {"UTF16LE-BOM", E::UTF16LE, 0},
  };
  for (const auto& c : cases) {
    // A new rule for each row, so that nothing set by one value carries over to the next.
    GitEolRule r;
    setWorkingTreeEncoding(&r, c.value);
    EXPECT_EQ(r.units, c.encoding) << c.value;
    EXPECT_EQ(r.eitherOrder, c.eitherOrder) << c.value;
  }
}

TEST(PolicyTest, EncodingsFromWorkingTreeEncodingAndCharset) {
  // git's working-tree-encoding (empty: none) and an .editorconfig's charset (empty: none):
  // the encoding, whether a rule said bytes, and the rule named; a conflict of the two
  // leaves the file alone with both named.
  using E = TextEncoding;
  const struct {
    const char* git;
    const char* charset;
    E encoding;
    // 1 only when a rule itself names an encoding of bytes, such as charset utf-8 or SHIFT-JIS. It
    // stays 0 when no rule speaks, and also in a conflict, although the encoding is BYTES in both
    // cases.
    int bytesByRule;
    const char* rule;  ///< encodingRule; with a conflict, also the decision's rule
  } cases[] = {
      {"", "", E::BYTES, 0, ""},
      {"", "utf-16le", E::UTF16LE, 0, "charset = utf-16le from /t/.editorconfig"},
      {"", "utf-16be", E::UTF16BE, 0, "charset = utf-16be from /t/.editorconfig"},
      {"", "utf-8", E::BYTES, 1, ""},
      {"", "latin1", E::BYTES, 1, ""},
      {"SHIFT-JIS", "", E::BYTES, 1, ""},
      {"UTF-16LE", "", E::UTF16LE, 0, "working-tree-encoding=UTF-16LE from .gitattributes"},
      // A charset of bytes (most often every file's) gives way to git's attribute.
      {"UTF-16LE", "utf-8", E::UTF16LE, 0, "working-tree-encoding=UTF-16LE from .gitattributes"},
      {"UTF-16LE", "utf-16le", E::UTF16LE, 0,
       "working-tree-encoding=UTF-16LE from .gitattributes and charset = utf-16le from "
       "/t/.editorconfig"},
      // git's UTF-16 leaves the byte order open: the charset gives it.
      {"UTF-16", "utf-16le", E::UTF16LE, 0,
       "working-tree-encoding=UTF-16 from .gitattributes and charset = utf-16le from "
       "/t/.editorconfig"},
      {"UTF-16BE", "utf-16le", E::BYTES, 0,
       "working-tree-encoding=UTF-16BE from .gitattributes, but charset = utf-16le from "
       "/t/.editorconfig"},
      {"UTF-32", "utf-16be", E::BYTES, 0,
       "working-tree-encoding=UTF-32 from .gitattributes, but charset = utf-16be from "
       "/t/.editorconfig"},
      {"latin1", "utf-16le", E::BYTES, 0,
       "working-tree-encoding=latin1 from .gitattributes, but charset = utf-16le from "
       "/t/.editorconfig"},
  };
  for (const auto& c : cases) {
    const std::string where = std::string(c.git) + " / " + c.charset;
    // The line-ending side is the same in every row and has a target, so a verdict other than
    // TARGET can come only from the encodings.
    GitEolRule git = gitEolRule("set", "crlf", "unspecified");
    if (*c.git) {
      // encoding takes the attribute's own spelling, and setWorkingTreeEncoding works out the code
      // units and the byte order from it.
      git.encoding = c.git;
      setWorkingTreeEncoding(&git, c.git);
    }
    // Without a charset this stays as built, which stands for no .editorconfig rule at all.
    EditorconfigRule ec;
    if (*c.charset) {
      ec.charsetFound = 1;
      ec.charset = c.charset;
      // Only the two UTF-16 charsets have code units; "utf-8" and "latin1" fall through to BYTES.
      ec.units = ec.charset == "utf-16le"   ? E::UTF16LE
                 : ec.charset == "utf-16be" ? E::UTF16BE
                                            : E::BYTES;
      ec.charsetSource = "/t/.editorconfig";
    }
    // The order matters: decidePolicy makes the decision, and decideEncoding then adds the
    // encoding to that same decision.
    PolicyDecision d = decidePolicy(git, ec, PolicySettings());
    decideEncoding(git, ec, &d);
    EXPECT_EQ(d.encoding, c.encoding) << where;
    EXPECT_EQ(d.bytesByRule, c.bytesByRule) << where;
    // Each row ends with a settled byte order. The "UTF-16" row takes it from its charset, and the
    // "UTF-32" row is a conflict, which has no code units left to order.
    EXPECT_EQ(d.eitherOrder, 0) << where;
    EXPECT_EQ(d.encodingRule, c.rule) << where;
    // git stores what working-tree-encoding names as UTF-8; a charset's bytes as they are.
    EXPECT_EQ(d.stagedEncoding, *c.git ? E::BYTES : c.encoding) << where;
    // The table needs no column for the verdict: the words ", but " appear in the rule text of the
    // conflicting rows and in no other.
    const int conflict = std::string(c.rule).find(", but ") != std::string::npos;
    EXPECT_EQ(d.verdict, conflict ? PolicyVerdict::CONFLICT : PolicyVerdict::TARGET) << where;
    // In the other rows d.rule names the line-ending rule, not the encoding's, so there is nothing
    // in the table to compare it with.
    if (conflict) {
      EXPECT_EQ(d.rule, c.rule) << where;
    }
  }
}

// Walks through the order of precedence: a file git leaves alone comes first, then a conflict of
// git's eol with end_of_line, then whichever of the two gives a target, and last the command line.
// Staged content changes the target to LF where git normalizes.
TEST(PolicyTest, DecisionsFromBothSourcesAndTheCommandLine) {
  const GitEolRule none;
  const GitEolRule crlf = gitEolRule("set", "crlf", "unspecified");
  const GitEolRule lf = gitEolRule("unspecified", "lf", "unspecified");
  const GitEolRule text = gitEolRule("auto", "unspecified", "unspecified");
  const GitEolRule binary = gitEolRule("unset", "unspecified", "set");
  const EditorconfigRule noEc;
  const EditorconfigRule ecCrlf = editorconfig(LineEndingKind::DOS, "crlf");
  const EditorconfigRule ecCr = editorconfig(LineEndingKind::MAC, "cr");
  // Serves twice: as a command line that names no ending, and as the target of the rows that have
  // none.
  constexpr LineEndingKind kNone = LineEndingKind::MIXED;
  struct Case {
    const GitEolRule* git;
    const EditorconfigRule* ec;
    LineEndingKind commandLine;
    // 1 when the staged content is judged, 0 for the work tree.
    int cached;
    // Goes into settings.gitNormalizes, which stands for core.autocrlf.
    int autocrlf;
    PolicyVerdict verdict;
    LineEndingKind target;
    const char* rule;
  };
  // The cached rows are best read in pairs: with eol=crlf the target becomes UNIX, because git
  // stores such a file normalized, while end_of_line = crlf alone keeps DOS, because then git
  // stores the bytes as they are.
  const Case cases[] = {
      {&none, &noEc, kNone, 0, 0, PolicyVerdict::NO_TARGET, kNone, "no rule"},
      {&none, &noEc, LineEndingKind::UNIX, 0, 0, PolicyVerdict::TARGET, LineEndingKind::UNIX,
       "the command line"},
      // A rule wins over the command line.
      {&crlf, &noEc, LineEndingKind::UNIX, 0, 0, PolicyVerdict::TARGET, LineEndingKind::DOS,
       "eol=crlf from .gitattributes"},
      {&none, &ecCr, LineEndingKind::UNIX, 0, 0, PolicyVerdict::TARGET, LineEndingKind::MAC,
       "end_of_line = cr from /t/.editorconfig"},
      {&crlf, &ecCrlf, kNone, 0, 0, PolicyVerdict::TARGET, LineEndingKind::DOS,
       "eol=crlf from .gitattributes and end_of_line = crlf from /t/.editorconfig"},
      {&lf, &ecCrlf, LineEndingKind::UNIX, 0, 0, PolicyVerdict::CONFLICT, kNone,
       "eol=lf from .gitattributes, but end_of_line = crlf from /t/.editorconfig"},
      // Leave-alone wins over everything, an end_of_line for every file included.
      {&binary, &ecCrlf, LineEndingKind::UNIX, 0, 0, PolicyVerdict::LEAVE_ALONE, kNone,
       "binary from .gitattributes"},
      // text without eol: the other rule, else the command line, else nothing.
      {&text, &ecCrlf, LineEndingKind::UNIX, 0, 0, PolicyVerdict::TARGET, LineEndingKind::DOS,
       "end_of_line = crlf from /t/.editorconfig"},
      {&text, &noEc, LineEndingKind::DOS, 0, 0, PolicyVerdict::TARGET, LineEndingKind::DOS,
       "text=auto from .gitattributes without eol: the command line's crlf"},
      {&text, &noEc, kNone, 0, 0, PolicyVerdict::NO_TARGET, kNone,
       "text=auto from .gitattributes, no eol"},
      // Staged content: what git normalizes is stored with LF, whatever the work tree gets.
      {&crlf, &ecCrlf, kNone, 1, 0, PolicyVerdict::TARGET, LineEndingKind::UNIX,
       "eol=crlf from .gitattributes: git stores it with lf"},
      {&none, &noEc, LineEndingKind::DOS, 1, 1, PolicyVerdict::TARGET, LineEndingKind::UNIX,
       "core.autocrlf: git stores it with lf"},
      {&none, &ecCrlf, kNone, 1, 0, PolicyVerdict::TARGET, LineEndingKind::DOS,
       "end_of_line = crlf from /t/.editorconfig"},
      {&lf, &ecCrlf, kNone, 1, 0, PolicyVerdict::CONFLICT, kNone,
       "eol=lf from .gitattributes, but end_of_line = crlf from /t/.editorconfig"},
      // core.autocrlf reaches only files without a text attribute: -text stays as it is.
      {&binary, &noEc, LineEndingKind::UNIX, 1, 1, PolicyVerdict::LEAVE_ALONE, kNone,
       "binary from .gitattributes"},
  };
  for (const Case& c : cases) {
    PolicySettings settings;
    settings.commandLine = c.commandLine;
    settings.cached = c.cached;
    settings.gitNormalizes = c.autocrlf;
    const PolicyDecision d = decidePolicy(*c.git, *c.ec, settings);
    EXPECT_EQ(d.verdict, c.verdict) << c.rule;
    // A target is compared only where the verdict is TARGET; the kNone of the other rows just
    // fills the column.
    if (c.verdict == PolicyVerdict::TARGET) {
      EXPECT_EQ(d.target, c.target) << c.rule;
    }
    EXPECT_EQ(d.rule, c.rule);
  }
}

// With text=auto git does not convert a file whose committed copy already holds CR LF, so the same
// attributes can end in different verdicts. The state of the index copy is therefore an input of
// its own here.
TEST(PolicyTest, TextAutoFollowsTheIndexCopy) {
  const GitEolRule autoText = gitEolRule("auto", "unspecified", "unspecified");
  const GitEolRule autoLf = gitEolRule("auto", "lf", "unspecified");
  const GitEolRule none;
  const EditorconfigRule noEc;
  const EditorconfigRule ecCrlf = editorconfig(LineEndingKind::DOS, "crlf");
  struct Case {
    const GitEolRule* git;
    const EditorconfigRule* ec;
    int cached;
    // What the index holds for the path: normalized text, text with CR LF, or content git takes
    // for binary.
    IndexCopy index;
    PolicyVerdict verdict;
    const char* rule;
  };
  // The autoLf rows show the effect: against a NORMALIZED copy eol=lf contradicts end_of_line =
  // crlf, but against a CRLF copy git's eol drops out and the .editorconfig decides alone.
  const Case cases[] = {
      {&autoText, &noEc, 1, IndexCopy::NORMALIZED, PolicyVerdict::TARGET,
       "text=auto from .gitattributes: git stores it with lf"},
      {&autoText, &noEc, 1, IndexCopy::CRLF, PolicyVerdict::KEPT_CRLF,
       "text=auto from .gitattributes"},
      {&autoText, &noEc, 0, IndexCopy::CRLF, PolicyVerdict::KEPT_CRLF,
       "text=auto from .gitattributes"},
      {&autoText, &ecCrlf, 1, IndexCopy::BINARY, PolicyVerdict::LEAVE_ALONE,
       "text=auto from .gitattributes, which git takes for binary"},
      // Git keeps a file committed with CR LF from its eol too: no conflict, the
      // .editorconfig's target stands.
      {&autoLf, &ecCrlf, 0, IndexCopy::NORMALIZED, PolicyVerdict::CONFLICT,
       "text=auto eol=lf from .gitattributes, but end_of_line = crlf from /t/.editorconfig"},
      {&autoLf, &ecCrlf, 0, IndexCopy::CRLF, PolicyVerdict::TARGET,
       "end_of_line = crlf from /t/.editorconfig"},
      // core.autocrlf is text=auto for what is staged, and no rule for the work tree.
      {&none, &noEc, 1, IndexCopy::CRLF, PolicyVerdict::KEPT_CRLF, "core.autocrlf"},
      {&none, &noEc, 0, IndexCopy::CRLF, PolicyVerdict::TARGET, "the command line"},
  };
  for (const Case& c : cases) {
    PolicySettings settings;
    // Set in every row, so KEPT_CRLF and LEAVE_ALONE are shown to win over a command line that
    // asks for LF.
    settings.commandLine = LineEndingKind::UNIX;
    settings.cached = c.cached;
    // Also on for the rows with a text attribute, which must still name that attribute and not
    // core.autocrlf.
    settings.gitNormalizes = 1;
    const PolicyDecision d = decidePolicy(*c.git, *c.ec, settings, c.index);
    EXPECT_EQ(d.verdict, c.verdict) << c.rule;
    EXPECT_EQ(d.rule, c.rule);
  }
}

// The name is tried before the content: a .cmd file that starts with "#!" is still DOS.
TEST(PolicyTest, BuiltinRulesByNameAndFirstBytes) {
  struct Case {
    const char* path;
    // The first bytes of the file. "#!" has to stand at the very start: "#" alone and " #!" find
    // nothing.
    const char* start;
    int found;
    LineEndingKind target;
  };
  const Case cases[] = {
      {"run.bat", "", 1, LineEndingKind::DOS},
      {"/t/sub/MAKE.CMD", "#!", 1, LineEndingKind::DOS},  // the name first, in any case
      {"sub\\x.Bat", "", 1, LineEndingKind::DOS},
      {"/t/build", "#!", 1, LineEndingKind::UNIX},
      {"/t/a.sh", "#", 0, LineEndingKind::MIXED},
      {"/t/a.sh", " #!", 0, LineEndingKind::MIXED},
      {"/t/bat", "", 0, LineEndingKind::MIXED},
      {"/t/x.bat/notes", "", 0, LineEndingKind::MIXED},  // a folder's name does not count
  };
  for (const Case& c : cases) {
    const BuiltinRule b = builtinRuleFor(c.path, c.start);
    EXPECT_EQ(b.found, c.found) << c.path;
    // Without a match the target means nothing and is not compared.
    if (c.found) {
      EXPECT_EQ(b.target, c.target) << c.path;
    }
  }
}

// Sets one built-in rule, LF for "#!", against each of the other sources. It beats the command
// line, gives way to a rule that agrees with it, and makes a conflict with one that does not.
TEST(PolicyTest, BuiltinRulesAreTheWeakest) {
  const GitEolRule none;
  const GitEolRule crlf = gitEolRule("unspecified", "crlf", "unspecified");
  const GitEolRule text = gitEolRule("auto", "unspecified", "unspecified");
  const GitEolRule minusText = gitEolRule("unset", "unspecified", "unspecified");
  const EditorconfigRule noEc;
  const EditorconfigRule ecCrlf = editorconfig(LineEndingKind::DOS, "crlf");
  const EditorconfigRule ecLf = editorconfig(LineEndingKind::UNIX, "lf");
  // The name has no extension that a built-in rule knows, so the "#!" is what makes this rule.
  const BuiltinRule shebang = builtinRuleFor("/t/run", "#!");
  const std::string builtinText = "built-in lf for a file that starts with #!";
  struct Case {
    const GitEolRule* git;
    const EditorconfigRule* ec;
    IndexCopy index;
    PolicyVerdict verdict;
    // A string and not a pointer, because some rows join builtinText to other text; a pointer into
    // such a temporary would dangle once the table is built.
    std::string rule;
  };
  // The row with text=auto and a CRLF copy is worth a look: without a built-in rule that pair
  // gives KEPT_CRLF, and here it gets a target.
  const Case cases[] = {
      // Over the command line's crlf, and over text=auto's lack of a target.
      {&none, &noEc, IndexCopy::NORMALIZED, PolicyVerdict::TARGET, builtinText},
      {&text, &noEc, IndexCopy::NORMALIZED, PolicyVerdict::TARGET, builtinText},
      {&text, &noEc, IndexCopy::CRLF, PolicyVerdict::TARGET, builtinText},
      // Agreeing rules win; contradicting ones are a conflict, both named.
      {&none, &ecLf, IndexCopy::NORMALIZED, PolicyVerdict::TARGET,
       "end_of_line = lf from /t/.editorconfig"},
      {&crlf, &noEc, IndexCopy::NORMALIZED, PolicyVerdict::CONFLICT,
       "eol=crlf from .gitattributes, but " + builtinText},
      {&none, &ecCrlf, IndexCopy::NORMALIZED, PolicyVerdict::CONFLICT,
       "end_of_line = crlf from /t/.editorconfig, but " + builtinText},
      {&text, &ecCrlf, IndexCopy::CRLF, PolicyVerdict::CONFLICT,
       "end_of_line = crlf from /t/.editorconfig, but " + builtinText},
      // Bytes git keeps as they are stay so.
      {&minusText, &noEc, IndexCopy::NORMALIZED, PolicyVerdict::LEAVE_ALONE,
       "-text from .gitattributes"},
  };
  for (const Case& c : cases) {
    PolicySettings settings;
    // The opposite of the built-in rule's ending, so a target of UNIX cannot have come from the
    // command line.
    settings.commandLine = LineEndingKind::DOS;
    const PolicyDecision d = decidePolicy(*c.git, *c.ec, settings, c.index, shebang);
    EXPECT_EQ(d.verdict, c.verdict) << c.rule;
    EXPECT_EQ(d.rule, c.rule);
    if (c.verdict == PolicyVerdict::TARGET) {
      // Every row with a target expects LF, from the built-in rule or from the .editorconfig that
      // agrees with it, so the table has no column for it.
      EXPECT_EQ(d.target, LineEndingKind::UNIX) << c.rule;
    }
  }
}

TEST(PolicyTest, RulesOfARealRepositoryFromOneGitRun) {
  if (!haveGit())
    GTEST_SKIP() << "git is not installed";
  const fs::path dir = freshFolder("policy-repo");
  ASSERT_TRUE(shell(git(dir, "init -q")));
  // In the last pattern "[[]" is a set that holds just "[", so the whole matches the file name
  // "[x].txt" literally.
  writeBytes(dir / ".gitattributes", "*.bat eol=crlf\n*.png binary\n[[]x].txt -text\n");
  writeBytes(dir / "sub/.gitattributes", "*.bat eol=lf\n");
  // "root = true" ends the search here, so an .editorconfig somewhere above the temporary folder
  // cannot change the results.
  writeBytes(dir / ".editorconfig", "root = true\n[*.md]\nend_of_line = crlf\n");
  const fs::path outside = freshFolder("policy-outside");
  writeBytes(outside / "o.bat", "x\n");
  InFolder in(dir);
  // Apart from o.bat none of these files is created: the rules are found by name alone. The
  // decisions come back in this order, and the checks below rely on it.
  const std::vector<std::string> paths = {"a.bat",
                                          "sub/b.bat",
                                          "i.png",
                                          "[x].txt",
                                          "with space.md",
                                          "plain.c",
                                          (outside / "o.bat").string()};
  PolicySettings settings;
  settings.commandLine = LineEndingKind::UNIX;
  std::vector<PolicyDecision> d;
  std::string problem;
  ASSERT_TRUE(decidePolicies(paths, settings, &d, &problem)) << problem;
  ASSERT_EQ(d.size(), paths.size());
  EXPECT_EQ(d[0].target, LineEndingKind::DOS);
  EXPECT_EQ(d[1].target, LineEndingKind::UNIX);  // the nearer .gitattributes
  EXPECT_EQ(d[1].rule, "eol=lf from .gitattributes");
  EXPECT_EQ(d[2].verdict, PolicyVerdict::LEAVE_ALONE);
  EXPECT_EQ(d[3].rule, "-text from .gitattributes");  // a name with brackets, matched as a name
  if (editorconfigSupported()) {
    EXPECT_EQ(d[4].target, LineEndingKind::DOS);
    EXPECT_EQ(d[4].rule, "end_of_line = crlf from " + (dir / ".editorconfig").string());
  } else {
    // Without .editorconfig support the path must come out as an error, not as a decision that
    // silently ignores the file.
    EXPECT_EQ(d[4].verdict, PolicyVerdict::ERROR);
  }
  EXPECT_EQ(d[5].rule, "the command line");
  // Outside the work tree: no .gitattributes apply, and git is not asked (it would stop).
  EXPECT_EQ(d[6].rule, "the command line");
  fs::remove_all(dir);
  fs::remove_all(outside);
}

}  // namespace
