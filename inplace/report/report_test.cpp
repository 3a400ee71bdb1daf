/*
 * Checks, largely by exact string comparison, how the result of a file or a run becomes output.
 * The FormatFile tests take a FileReport, either the listed() fixture or one that reportOf() makes
 * from a FileOutcome, adjust a few fields and pass it with a ReportStyle to formatFile(), which
 * hands back text for standard output and standard error. The others cover the escaping helpers,
 * annotation paths, reason words, totals and the progress line. Fixtures are returned by value, so
 * tests share no state, but within a test a style, report or outcome is often changed step by
 * step, so statement order matters.
 */
#include "inplace/report/report.h"

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/display_name.h"

namespace {

using K = LineEndingKind;

TEST(JsonString, ValidUtf8StaysAndEveryOtherByteIsALoneSurrogate) {
  // The row with a zero byte passes its length, since a std::string built from the bare literal
  // would end at that byte.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"plain.txt", "\"plain.txt\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\r\t\x01\x1f\x7f", "\"l1\\nl2\\r\\t\\u0001\\u001f\\u007f\""},
      {std::string("n\0ul", 4), "\"n\\u0000ul\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},  // U+FFFF, U+10FFFF
      {"\x80", "\"\\udc80\""},
      {"\xff\xfe", "\"\\udcff\\udcfe\""},
      {"x\xc3", "\"x\\udcc3\""},                                   // cut short at the end
      {"\xc3(", "\"\\udcc3(\""},                                   // no continuation byte
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                          // overlong '/'
      {"\xe0\x80\xaf", "\"\\udce0\\udc80\\udcaf\""},               // overlong, three bytes
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},               // a surrogate written as UTF-8
      {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},    // past U+10FFFF
      {"\xf0\x9f\x98", "\"\\udcf0\\udc9f\\udc98\""},               // four-byte form cut short
      {"\xe2\x82\xac\x82", "\"\xe2\x82\xac\\udc82\""},             // a stray continuation after one
      {"\xc2\x85\xc2\x9b\xc2\xa0", "\"\\u0085\\u009b\xc2\xa0\""},  // C1 controls, then U+00A0
  };
  // PrintToString keeps a failure readable for rows that hold control bytes or broken UTF-8.
  for (const auto& row : table)
    EXPECT_EQ(jsonString(row.first), row.second) << ::testing::PrintToString(row.first);
}

// Properties sit between commas and end at a double colon, as in "::error file=x,line=3::text", so
// a raw colon or comma in a value would end it early. Data runs to the end of the line and keeps
// both.
TEST(GithubEscaping, DataAndProperties) {
  EXPECT_EQ(githubData("100% a:b,c\r\nd"), "100%25 a:b,c%0D%0Ad");
  // The percent sign must be escaped in the same pass as the rest or before it: done last, it
  // would turn the %3A made from a colon into %253A.
  EXPECT_EQ(githubProperty("100% a:b,c\r\nd"), "100%25 a%3Ab%2Cc%0D%0Ad");
  EXPECT_EQ(githubProperty("%3A"), "%253A");  // an escape in a name is not taken for one
  // No control byte reaches the log raw: ESC, BEL, DEL, C1 in UTF-8 and alone.
  EXPECT_EQ(githubData("\x1b]0;T\a\x7f\t\xc2\x85\x9b\xc3\xa9\xff"),
            "%1B]0;T%07%7F%09%C2%85%9B\xc3\xa9\xff");
  EXPECT_EQ(githubProperty("a\x1b:b"), "a%1B%3Ab");
}

// A file with two lone LFs and one CR LF, measured against a UNIX target. The comma and colon in
// its path make the github format's property escaping show. perFileTarget is not set, so the text
// format leaves the target and rule out until a test sets it.
FileReport listed() {
  FileReport f;
  f.path = "src/a,b:c.txt";
  f.action = ReportAction::LISTED;
  f.read = 1;
  f.counted = 1;
  f.kind = K::MIXED;
  f.loneLF = 2;
  f.crlf = 1;
  f.bytes = 9;
  f.hasTarget = 1;
  f.target = K::UNIX;
  f.rule = "-u";
  // The position of the first ending that differs from the target; the formats that point into a
  // file print line and column as 3:2.
  f.firstLine = 3;
  f.firstOffset = 7;
  f.firstColumn = 2;
  return f;
}

// Built through reportOf() rather than field by field, so the reason word and the message are the
// ones a real run would give. The last argument is the check flag.
FileReport skipped() {
  FileOutcome o;
  o.result = FileResult::SKIPPED;
  o.reason = FileReason::BINARY;
  return reportOf("logo.png", o, 0);
}

// The path is joined to the current directory, its "." and ".." parts are resolved, and the top is
// taken off only at a whole path component: "/rx/d.c" is not inside "/r". Where the result is
// outside the tree or there is no tree, the path stays relative to where it was given.
TEST(GithubEscaping, AnnotatedPathsAreFromTheTopOfTheWorkTree) {
  // (path, current directory, top of the work tree, the annotation's path)
  const std::vector<std::vector<std::string>> table = {
      {"./a.c", "/r/src", "/r", "src/a.c"},
      {"a.c", "/r", "/r", "a.c"},
      {"../lib/./b.c", "/r/src", "/r", "lib/b.c"},
      {"/r/src/c.c", "/elsewhere", "/r", "src/c.c"},
      {"x//y/../z.c", "/r", "/r/", "x/z.c"},
      {"../outside.c", "/r", "/r", "../outside.c"},  // not in the tree: from here
      {"/rx/d.c", "/r", "/r", "/rx/d.c"},
      {"./e.c", "/tmp", "", "e.c"},  // no work tree
      {"../../f.c", "/a/b", "", "../../f.c"},
  };
  for (const auto& row : table)
    EXPECT_EQ(annotatedPath(row[0], row[1], row[2]), row[3]) << row[0] << " in " << row[1];
  // The same through formatFile(): "./src/a,b:c.txt" seen from /r/sub with the top at /r becomes
  // sub/src/a,b:c.txt, and only then are the comma and colon escaped.
  FileReport f = listed();
  f.path = "./src/a,b:c.txt";
  ReportStyle style;
  style.format = ReportFormat::GITHUB;
  style.cwd = "/r/sub";
  style.top = "/r";
  // rfind(text, 0) looks at position 0 only, so a result of 0 means "starts with"; the rest of the
  // line is left unchecked.
  EXPECT_EQ(formatFile(style, f).out.rfind("::error file=sub/src/a%2Cb%3Ac.txt,line=3,", 0), 0U);
}

/// Whether text is one line: a line feed at its end and no control byte before it but the
/// tabs between the text format's fields.
bool oneCleanLine(std::string text) {
  // The empty check has to come first, as back() on an empty string is undefined.
  if (text.empty() || text.back() != '\n')
    return false;
  // With the final line feed gone, any other one left in the text counts as a control byte, which
  // is how a second line is caught.
  text.pop_back();
  // Changes the by-value copy only. A tab that came from a name would pass here too, so this
  // helper cannot prove that tabs are escaped.
  for (char& c : text)
    if (c == '\t')
      c = ' ';
  return !holdsControlBytes(text);
}

TEST(FormatFile, TextFromOutsideIsEscapedInEveryFormat) {
  // A name, and a directory name that holds a rule file, put in every place a rule or a
  // message names it.
  const std::string evil = "evil\n::error file=forged.c,line=1::pwned\x1b]0;T\a\x7f\xc2\x9b";
  const std::string folder = "/r/" + evil + "-dir";
  const std::string rule = "end_of_line = crlf from " + folder + "/.editorconfig";
  std::vector<FileReport> files;
  FileReport f = listed();
  f.path = evil;
  f.rule = rule;
  // Makes the text format print the target with its rule; without it the folder's name would be
  // missing from that line and the search below would fail.
  f.perFileTarget = 1;
  files.push_back(f);
  f.action = ReportAction::UNCHANGED;
  f.hasTarget = 0;
  // An unchanged file is printed as text only if it was read, is inventoried and the style asks
  // for the inventory; listed() has already set read.
  f.inventoried = 1;
  files.push_back(f);
  FileOutcome o;
  o.result = FileResult::FAILED;
  o.reason = FileReason::RULE_UNREADABLE;
  files.push_back(reportOf(evil, o, 1, folder + "/.editorconfig:4: cannot be parsed"));
  o.result = FileResult::REFUSED;
  o.reason = FileReason::RULE_CONFLICT;
  files.push_back(reportOf(evil, o, 1, "eol=lf from .gitattributes, but " + rule));
  o.result = FileResult::SKIPPED;
  o.reason = FileReason::RULE_LEAVE_ALONE;
  files.push_back(reportOf(evil, o, 1, rule));
  o.result = FileResult::FAILED;
  o.reason = FileReason::ATTRIBUTES;
  // Here the folder arrives through the attribute's name instead of a rule, so reportOf() is
  // called without one.
  o.attribute = "user." + folder;
  files.push_back(reportOf(evil, o, 0));
  ReportStyle style;
  style.inventory = 1;
  // Without this the github format prints nothing for the skipped file, and the empty line would
  // fail the check.
  style.showSkipped = 1;
  for (const ReportFormat format :
       {ReportFormat::TEXT, ReportFormat::GCC, ReportFormat::GITHUB, ReportFormat::JSON}) {
    style.format = format;
    // jsonString() adds the surrounding quotes; they are cut off below because the folder is only
    // part of a longer JSON string.
    const std::string json = jsonString(folder);
    // The folder's name as each format escapes it.
    const std::string shown = format == ReportFormat::GITHUB ? githubData(folder)
                              : format == ReportFormat::JSON ? json.substr(1, json.size() - 2)
                                                             : displayName(folder);
    for (const FileReport& file : files) {
      const ReportLines lines = formatFile(style, file);
      // A file without a target is no problem to annotate.
      if (file.inventoried && (format == ReportFormat::GCC || format == ReportFormat::GITHUB))
        continue;
      // The text format sends skips and refusals to standard error and listed files to standard
      // output. One record must use one of the two, never both.
      const std::string& line = lines.out.empty() ? lines.err : lines.out;
      EXPECT_TRUE(oneCleanLine(line) && (lines.out.empty() || lines.err.empty()))
          << static_cast<int>(format) << ": " << ::testing::PrintToString(line);
      // Shows that the name was escaped rather than dropped: a line without it would pass the
      // control byte check as well.
      EXPECT_NE(line.find(shown), std::string::npos) << ::testing::PrintToString(line);
    }
  }
}

TEST(FormatFile, EachFormatOfAListedFile) {
  const FileReport f = listed();
  ReportStyle style;
  // No target or rule follows the kind, since the target was not chosen for this file alone.
  EXPECT_EQ(formatFile(style, f).out, "src/a,b:c.txt:\tMIXED\n");
  style.format = ReportFormat::GITHUB;
  EXPECT_EQ(formatFile(style, f).out,
            "::error file=src/a%2Cb%3Ac.txt,line=3,col=2,title=line endings::holds MIXED line "
            "endings, not UNIX (-u); the first other ending is on line 3, column 2\n");
  style.format = ReportFormat::GCC;
  EXPECT_EQ(formatFile(style, f).out,
            "src/a,b:c.txt:3:2: error: holds MIXED line endings, not UNIX (-u); the first other "
            "ending is on line 3, column 2\n");
  style.format = ReportFormat::JSON;
  // The whole record is compared, so key order and the nulls for absent values are fixed too.
  // Plain bytes have the encoding null, not a name.
  EXPECT_EQ(formatFile(style, f).out,
            "{\"type\":\"file\",\"path\":\"src/a,b:c.txt\",\"action\":\"listed\",\"kind\":"
            "\"MIXED\",\"encoding\":null,\"lone_cr\":0,\"lone_lf\":2,\"crlf\":1,\"bytes\":9,"
            "\"target\":\"UNIX\","
            "\"rule\":\"-u\",\"encoding_rule\":null,\"first_line\":3,\"first_offset\":7,\"first_"
            "column\":2,\"reason\":"
            "null,\"message\":null}\n");
  style.quiet = 1;  // a machine's format keeps every record
  EXPECT_FALSE(formatFile(style, f).out.empty());
  // The formats read by people, editors and annotations do fall silent under quiet, on both
  // streams.
  for (const ReportFormat format : {ReportFormat::TEXT, ReportFormat::GITHUB, ReportFormat::GCC}) {
    style.format = format;
    const ReportLines lines = formatFile(style, f);
    EXPECT_EQ(lines.out + lines.err, "");
  }
}

TEST(FormatFile, ChosenTargetsAndInventory) {
  FileReport f = listed();
  f.action = ReportAction::CONVERTED;
  f.perFileTarget = 1;
  f.rule = "-o auto: LF the most";
  ReportStyle style;
  // The text format names the target by its ending word, lf, while the gcc message below uses the
  // kind name UNIX. A conversion is a note there, not an error, because nothing is left to mend.
  EXPECT_EQ(formatFile(style, f).out,
            "src/a,b:c.txt:\tconverted from MIXED\tto lf (-o auto: LF the most)\n");
  style.format = ReportFormat::GCC;
  EXPECT_EQ(formatFile(style, f).out,
            "src/a,b:c.txt:3:2: note: converted from MIXED to UNIX (-o auto: LF the most)\n");

  // The action is left at its default, which is unchanged.
  FileReport inventory;
  inventory.path = "n";
  inventory.read = 1;
  inventory.kind = K::DOS;
  inventory.inventoried = 1;
  inventory.rule = "no rule";
  // A policy's check lists problems, not the files no rule gives a target; its JSON
  // record names the rule as the inventory's line does.
  ReportStyle plain;
  EXPECT_EQ(formatFile(plain, inventory).out, "");
  plain.format = ReportFormat::JSON;
  EXPECT_NE(formatFile(plain, inventory).out.find(",\"target\":null,\"rule\":\"no rule\","),
            std::string::npos);
  plain.format = ReportFormat::TEXT;
  plain.inventory = 1;
  EXPECT_EQ(formatFile(plain, inventory).out, "n:\tDOS\t(no rule)\n");
  // No name forges a line of its own in the formats people and editors read.
  inventory.path = "a\nb:1:1: error: x";
  // The line feed becomes a backslash and an n, so the forged "b:1:1: error:" stays in the middle
  // of a line and no editor takes it for a place.
  EXPECT_EQ(formatFile(plain, inventory).out, "a\\nb:1:1: error: x:\tDOS\t(no rule)\n");
  FileReport odd = listed();
  odd.path = "new\nline";
  ReportStyle gccStyle;
  gccStyle.format = ReportFormat::GCC;
  EXPECT_EQ(formatFile(gccStyle, odd).out.rfind("new\\nline:3:2: error: ", 0), 0U);
  gccStyle.format = ReportFormat::GITHUB;
  EXPECT_EQ(formatFile(gccStyle, odd).out.rfind("::error file=new%0Aline,line=3,", 0), 0U);
}

TEST(FormatFile, SkipsAreQuietUnlessAskedForAndFailuresNeverAre) {
  const FileReport s = skipped();
  EXPECT_EQ(s.reason, "binary");
  FileOutcome gone;
  gone.result = FileResult::FAILED;
  gone.reason = FileReason::OPEN;
  gone.code = 2;
  // A failed outcome is reported under the action REFUSED; there is no separate action for it in
  // this report.
  const FileReport r = reportOf("gone", gone, 0);
  EXPECT_EQ(r.action, ReportAction::REFUSED);
  // Of the four combinations only quiet without showSkipped drops the skip, so showSkipped
  // outweighs quiet. The failure is printed in all four.
  for (const int quiet : {0, 1}) {
    for (const int show : {0, 1}) {
      ReportStyle style;
      style.quiet = quiet;
      style.showSkipped = show;
      const std::string skip =
          quiet && !show ? ""
                         : "eolmorph-inplace: logo.png: looks binary; skipped (-f converts it)\n";
      EXPECT_EQ(formatFile(style, s).err, skip) << quiet << show;
      EXPECT_EQ(formatFile(style, r).err.rfind("eolmorph-inplace: gone: cannot open it: ", 0), 0U);
      style.format = ReportFormat::GITHUB;
      EXPECT_EQ(formatFile(style, s).out.empty(), !show);  // annotations are for problems
      EXPECT_EQ(formatFile(style, r).out.rfind("::error file=gone,line=1,col=1,title=", 0), 0U);
    }
  }
  ReportStyle gcc;
  gcc.format = ReportFormat::GCC;
  // Unlike the github format, gcc prints a skip without showSkipped being set, and as a note.
  EXPECT_EQ(formatFile(gcc, s).out, "logo.png:1:1: note: looks binary; skipped (-f converts it)\n");
}

TEST(ReasonWord, EveryWordIsInTheManual) {
  // The manual's path comes from the build as a macro. ASSERT stops the test here, since otherwise
  // an unreadable file would report every word as missing.
  std::ifstream in(EOLMORPH_MANUAL, std::ios::binary);
  ASSERT_TRUE(in) << EOLMORPH_MANUAL;
  std::ostringstream text;
  text << in.rdbuf();
  // The manual's source writes a hyphen as a backslash and a minus; these are turned into plain
  // hyphens first, or hyphenated words would not be found.
  std::string manual = text.str();
  // As the words are set in bold: ".B word", ".BR word ,".
  for (std::size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-"))
    manual.replace(at, 2, "-");
  // Goes through every value of a byte, not just the named reasons, so whatever reasonWord()
  // returns for an unnamed value must be in the manual as well.
  for (int r = 0; r <= 0xFF; ++r) {
    const std::string word = reasonWord(static_cast<FileReason>(r));
    // The line feed or space after the word keeps it from matching the start of a longer one.
    EXPECT_TRUE(manual.find(".B " + word + "\n") != std::string::npos ||
                manual.find(".BR " + word + " ") != std::string::npos)
        << word;
  }
}

TEST(FormatFile, TextOfCodeUnitsIsNamedInEveryFormat) {
  FileReport f = listed();
  f.encoding = TextEncoding::UTF16LE;
  ReportStyle style;
  EXPECT_EQ(formatFile(style, f).out, "src/a,b:c.txt:\tMIXED (UTF-16LE)\n");
  style.format = ReportFormat::GCC;
  EXPECT_EQ(formatFile(style, f).out,
            "src/a,b:c.txt:3:2: error: holds UTF-16LE with MIXED line endings, not UNIX (-u); the "
            "first other ending is on line 3, column 2\n");
  style.format = ReportFormat::JSON;
  EXPECT_NE(formatFile(style, f).out.find("\"kind\":\"MIXED\",\"encoding\":\"UTF-16LE\","),
            std::string::npos);
  // The refusals of such a file say what is wrong with it.
  FileOutcome o;
  o.result = FileResult::REFUSED;
  o.reason = FileReason::DAMAGED;
  o.encoding = TextEncoding::UTF16LE;
  // With damagedLength set, damagedAt is the text's length, not an offset: 7 bytes cannot be whole
  // two-byte units.
  o.damagedLength = 1;
  o.damagedAt = 7;
  FileReport damaged = reportOf("a.rc", o, 1);
  EXPECT_EQ(damaged.reason, "damaged");
  EXPECT_EQ(damaged.message,
            "is damaged UTF-16LE text (a length of 7 bytes, not whole units): a byte-level tool "
            "may have broken it (git's text conversion without working-tree-encoding is one); "
            "left as it was, not mended");
  EXPECT_EQ(statusOf(damaged), 2);
  // With the flag cleared, damagedAt is the offset of the unpaired surrogate.
  o.damagedLength = 0;
  o.damagedAt = 40;
  EXPECT_NE(reportOf("a.rc", o, 1).message.find("an unpaired surrogate at byte 40"),
            std::string::npos);
  // A nonzero count of CR bytes takes over the message from the surrogate, with damagedAt as the
  // offset where they begin.
  o.damagedCrBytes = 8;
  EXPECT_NE(reportOf("a.rc", o, 1)
                .message.find("(a CR byte before each of its 8 LF bytes from byte 40, as a "
                              "conversion of bytes to CR LF writes)"),
            std::string::npos);
  o.damagedCrBytes = 0;
  o.reason = FileReason::MARK_CONFLICT;
  o.encoding = TextEncoding::UTF16BE;
  o.ruleEncoding = TextEncoding::UTF16LE;
  // A mark against the rule that named the units names both, the rule's file escaped in
  // each format as any rule's; UTF-8's mark as such.
  const std::string rule = "charset = utf-16le from /src/\"q\"\n/.editorconfig";
  // The two rules are separate: the fourth argument decided the line ending, the fifth the
  // encoding, and only the fifth belongs in this message. The message keeps the rule raw, line
  // feed included; escaping is left to formatFile().
  const FileReport conflict = reportOf("a.rc", o, 1, "eol=crlf from .gitattributes", rule);
  EXPECT_EQ(conflict.message, "has a byte-order mark of UTF-16BE, which its rule contradicts (" +
                                  rule + "); left alone");
  // A mark that contradicts a rule calls for status 1, while the damaged text above calls for 2.
  EXPECT_EQ(statusOf(conflict), 1);
  ReportStyle json;
  json.format = ReportFormat::JSON;
  EXPECT_NE(formatFile(json, conflict)
                .out.find("\"encoding_rule\":\"charset = utf-16le from /src/\\\"q\\\"\\n/"
                          ".editorconfig\""),
            std::string::npos)
      << formatFile(json, conflict).out;
  // For this reason BYTES stands for a UTF-8 mark, as UTF-8 text is not stored in wider code
  // units.
  o.encoding = TextEncoding::BYTES;
  EXPECT_EQ(reportOf("a.rc", o, 1).message,
            "has UTF-8's byte-order mark, but its rules say UTF-16LE; left alone");
}

// Five files are added but only two were read, so kinds and encodings add up to 2 while files is
// 5. The bytes are 9 + 100 = 109.
TEST(Summary, TotalsByKindActionAndReason) {
  RunSummary sum;
  addToSummary(&sum, listed());
  addToSummary(&sum, skipped());
  addToSummary(&sum, skipped());
  FileReport symlink;
  symlink.action = ReportAction::SKIPPED;
  symlink.reason = "symlink";
  addToSummary(&sum, symlink);
  FileReport unix;
  unix.read = 1;
  unix.kind = K::UNIX;
  unix.bytes = 100;
  addToSummary(&sum, unix);
  EXPECT_EQ(
      formatSummary(ReportFormat::JSON, sum),
      "{\"type\":\"summary\",\"files\":5,\"kinds\":{\"UNIX\":1,\"DOS\":0,\"MAC\":0,"
      "\"MIXED\":1,\"NORC\":0},\"encodings\":{\"bytes\":2,\"UTF-16LE\":0,\"UTF-16BE\":0,"
      "\"UTF-32LE\":0,\"UTF-32BE\":0},\"unchanged\":1,\"listed\":1,\"converted\":0,\"skipped\":"
      "{\"binary\":2,\"symlink\":1},\"refused\":0,\"stopped\":0,\"bytes\":109}\n");
  // There is no line for encodings, as only plain bytes were read, and none for interrupted files,
  // as none were stopped.
  EXPECT_EQ(formatSummary(ReportFormat::TEXT, sum),
            "files: 5, 109 bytes read\n"
            "kinds: UNIX 1, DOS 0, MAC 0, MIXED 1, NORC 0\n"
            "unchanged: 1\nlisted: 1\nconverted: 0\n"
            "skipped: 3 (binary 2, symlink 1)\nrefused: 0\n");
  const std::string github = formatSummary(ReportFormat::GITHUB, sum);
  EXPECT_EQ(github.rfind("::notice title=eolmorph-inplace summary::files: 5, 109 bytes read%0A", 0),
            0U);
  // The first line feed is also the last character, so the many-line text travels as one command
  // with %0A between its lines.
  EXPECT_EQ(github.find('\n'), github.size() - 1);
  // Files by encoding: in the text once one file read was not bytes.
  FileReport wide = listed();
  // The count for plain bytes must stay at 2: a wide file is counted under its own encoding only.
  wide.encoding = TextEncoding::UTF16BE;
  addToSummary(&sum, wide);
  EXPECT_NE(formatSummary(ReportFormat::TEXT, sum)
                .find("\nencodings: bytes 2, UTF-16LE 0, UTF-16BE 1, UTF-32LE 0, UTF-32BE 0\n"),
            std::string::npos);
  EXPECT_NE(
      formatSummary(ReportFormat::JSON, sum).find("\"bytes\":2,\"UTF-16LE\":0,\"UTF-16BE\":1"),
      std::string::npos);
}

TEST(ReportTest, ProgressLineFitsItsWidth) {
  struct Case {
    std::uint64_t files, total, bytes;
    double seconds;
    std::string folder;
    std::size_t width;
    std::string line;
  };
  // 4 + 80 + 1 + 5 = 90 bytes, since each accented letter takes two; widths are counted in bytes.
  const std::string deep = "src/" + std::string(80, 'x') + "/\xc3\xa9t\xc3\xa9";
  // The counts "1 files, 0 B, 0 B/s" take 19 bytes and ", in " takes 5. Width 40 leaves 16, which
  // is three dots and the last 13 bytes. Width 31 leaves 7, but the last 4 bytes begin inside a
  // letter, so only 3 are kept. Width 24 leaves none and the folder goes.
  const Case cases[] = {
      {3, 0, 512, 1, "src", 79, "3 files, 512 B, 512 B/s, in src"},
      {3, 10, 3 << 20, 2, "", 79, "3 of 10 files, 3.0 MiB, 1.5 MiB/s, in ."},
      {1, 0, 0, 0, "a\nb", 79, "1 files, 0 B, 0 B/s, in a\\nb"},  // escaped as names are
      // The folder's start gives way, never inside a character.
      {1, 0, 0, 0, deep, 40, "1 files, 0 B, 0 B/s, in ...xxxxxxx/\xc3\xa9t\xc3\xa9"},
      {1, 0, 0, 0, deep, 31, "1 files, 0 B, 0 B/s, in ...t\xc3\xa9"},
      {1, 0, 0, 0, deep, 24, "1 files, 0 B, 0 B/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progressLine(c.files, c.total, c.bytes, c.seconds, c.folder, c.width), c.line);
}

}  // namespace
