#ifndef EOLMORPH_INPLACE_REPORT_REPORT_H_
#define EOLMORPH_INPLACE_REPORT_REPORT_H_

// The reports (inplace/report/): what eolmorph-inplace says about each file and about
// the whole run, in each of its formats. These functions only make the text; the
// program's main writes it. The room reads the records of the other rooms (outcomes,
// decisions) and calls none of their steps.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/line_ending_kind.h"
#include "inplace/file_outcome.h"
#include "inplace/inplace_options.h"

/// What was done with a file.
enum class ReportAction : unsigned char {
  UNCHANGED,  ///< In its target form, without line endings, or only looked at.
  LISTED,     ///< A check found it not in its target form.
  CONVERTED,  ///< Replaced by its conversion.
  SKIPPED,    ///< Not a file to convert (a symbolic link, binary, ...): reason says why.
  REFUSED,    ///< Left as it was for a reason that makes the run fail: reason says why.
  STOPPED,    ///< Left as it was because the run was interrupted.
};

/// The record of one file.
struct FileReport {
  std::string path;  ///< As the program was given it or found it, byte for byte.
  ReportAction action = ReportAction::UNCHANGED;
  int read = 0;     ///< It was read: its kind is known.
  int counted = 0;  ///< Its line endings were counted: the three counts below are known.
  LineEndingKind kind = LineEndingKind::NORC;
  TextEncoding encoding = TextEncoding::BYTES;  ///< How its text is stored.
  std::uint64_t loneCR = 0;
  std::uint64_t loneLF = 0;
  std::uint64_t crlf = 0;
  std::uint64_t bytes = 0;  ///< Bytes read from it.
  int hasTarget = 0;
  LineEndingKind target = LineEndingKind::NORC;
  std::string rule;               ///< What set the target: "-u", "-o auto", a policy's rule.
  std::string encodingRule;       ///< The rule that named its UTF-16/32 units, if one did.
  int perFileTarget = 0;          ///< The target was chosen for this file (by a rule or -o auto).
  int inventoried = 0;            ///< It has no target: what it holds is told all the same.
  std::uint64_t firstLine = 0;    ///< 1-based line the first ending not in the target form
                                  ///< ends; 0 when there is none.
  std::uint64_t firstOffset = 0;  ///< The offset of that ending's first byte in the file.
  std::uint64_t firstColumn = 0;  ///< 1-based column of that byte in its line; 0: unknown.
  std::string reason;             ///< Why skipped or refused: a word, as in "binary" or "open".
  std::string message;            ///< The same, as a sentence for people.
};

/// The totals of a run.
struct RunSummary {
  std::uint64_t files = 0;
  std::uint64_t kinds[5] = {};      ///< Files read, by LineEndingKind.
  std::uint64_t encodings[5] = {};  ///< Files read, by TextEncoding.
  std::uint64_t unchanged = 0;
  std::uint64_t listed = 0;
  std::uint64_t converted = 0;
  std::uint64_t refused = 0;
  std::uint64_t stopped = 0;
  std::vector<std::pair<std::string, std::uint64_t>> skipped;  ///< By reason, first seen first.
  std::uint64_t bytes = 0;
};

/// How the lines are written.
struct ReportStyle {
  ReportFormat format = ReportFormat::TEXT;
  int quiet = 0;        ///< No line for a file listed, converted or skipped.
  int showSkipped = 0;  ///< A line for each skip all the same; github annotates skips only then.
  /// A line in the text format for each file without a target, with what it holds: the
  /// inventory of a check without a target. Not with --policy, whose check lists problems
  /// only (a file no rule gives a target is counted in the summary).
  int inventory = 0;
  /// For the github format, which names files from the top of the repository: the current
  /// directory, and the top of the git work tree it is in ("/" between names; empty when
  /// not known).
  std::string cwd;
  std::string top;
};

/// What is to be written for one file: to standard output, and to standard error.
struct ReportLines {
  std::string out;
  std::string err;
};

/// The name of a kind as the programs print it: MAC, UNIX, DOS, MIXED or NORC.
const char* kindName(LineEndingKind kind);

/// The name of an encoding as the reports print it: UTF-16LE, UTF-16BE, UTF-32LE, UTF-32BE;
/// "bytes" for text stored as bytes.
const char* encodingName(TextEncoding encoding);

/// The word for a reason a file was skipped or refused ("binary", "hard-links", "open").
const char* reasonWord(FileReason reason);

/// What a skip or failure message says after the file's name.
std::string reasonText(const FileOutcome& o);

/// The record of the file at path from how it fared. A check's CONVERTED is LISTED. rule is
/// the rule that gave the file its target (--policy), which a rule's verdict names;
/// encodingRule the one that named its code units, which a mark that contradicts it names.
FileReport reportOf(const std::string& path, const FileOutcome& o, int check,
                    const std::string& rule = std::string(),
                    const std::string& encodingRule = std::string());

/// The exit status one file calls for: 1 for a file a check listed, or that a conversion had
/// to leave in another form than its target (it has several hard links), 2 for any other
/// file refused, 0 otherwise.
int statusOf(const FileReport& file);

/// Adds one file's record to the totals.
void addToSummary(RunSummary* summary, const FileReport& file);

/// The lines for one file in style's format.
ReportLines formatFile(const ReportStyle& style, const FileReport& file);

/// The lines of the totals at the end: in JSON the last object (written whether or not
/// --summary asks for it), in the other formats what --summary prints.
std::string formatSummary(ReportFormat format, const RunSummary& summary);

/// The progress line of a long run, at most width columns (with a name's bytes counted as
/// columns): files done, "of total" when total is not 0, bytes read, the rate over seconds,
/// and the folder being worked in, its start cut away where the line would be too long.
std::string progressLine(std::uint64_t files, std::uint64_t total, std::uint64_t bytes,
                         double seconds, const std::string& folder, std::size_t width);

/// bytes as a JSON string, quotes included. Valid UTF-8 stays as it is but for the C0 and
/// C1 controls and DEL, written as \u escapes; each byte that is
/// not part of a valid UTF-8 sequence becomes the escape of a lone low surrogate, \udcXX for
/// byte 0xXX (as Python's "surrogateescape" reads it), so that any name round-trips.
std::string jsonString(const std::string& bytes);

/// path as an annotation names it: from top, the top of the work tree, when it is there
/// (path relative to cwd, or absolute), else as it is; either way with no "." and no
/// "dir/.." in it, "/" between names.
std::string annotatedPath(const std::string& path, const std::string& cwd, const std::string& top);

/// text escaped for the message of a GitHub Actions workflow command: %, CR and LF as the
/// runner reads them back, and every other control byte (ESC, BEL, DEL, C1) percent-encoded
/// too, so that none reaches the log or the terminal raw.
std::string githubData(const std::string& text);

/// text escaped for a property of a GitHub Actions workflow command: as githubData, and
/// the colon and comma that end a property.
std::string githubProperty(const std::string& text);

#endif  // EOLMORPH_INPLACE_REPORT_REPORT_H_
