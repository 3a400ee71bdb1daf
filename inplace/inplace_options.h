#ifndef EOLMORPH_INPLACE_INPLACE_OPTIONS_H_
#define EOLMORPH_INPLACE_INPLACE_OPTIONS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "engine/line_ending_engine.h"
#include "engine/text_encoding.h"

/// What the command line asks for.
enum class InplaceAction : unsigned char { CONVERT, HELP, VERSION };

/// How the results are written.
enum class ReportFormat : unsigned char {
  TEXT,    ///< A line for each file listed or converted; skips and errors on standard error.
  JSON,    ///< JSON lines: an object for each file, then a summary object.
  GITHUB,  ///< GitHub Actions workflow commands (::error file=...::...).
  GCC,     ///< FILE:LINE:COL: message, as compilers write, for editors' quickfix lists.
};

/// The settings of one run.
struct InplaceOptions {
  InplaceAction action = InplaceAction::CONVERT;
  LineEndingKind target = LineEndingKind::MIXED;  ///< MIXED until a target is given.
  int majority = 0;  ///< -o auto: a MIXED file to the ending it holds most often.
  int checkout = 0;  ///< -o checkout: each file to the form git checks it out in (policy).
  /// Where the target option was given, as a policy's rule names it: "the command line", or
  /// "the hook's arguments" when a pre-commit hook runs the program.
  std::string targetGiven = "the command line";
  int check = 0;
  int recursive = 0;
  int keepDate = 0;
  int force = 0;
  /// --encoding: how files without a byte-order mark or a rule for it store their text.
  TextEncoding encoding = TextEncoding::BYTES;
  int quiet = 0;        ///< No line for each file listed, converted or skipped.
  int showSkipped = 0;  ///< A line for each skipped file, even with quiet.
  int jobs = 0;         ///< 0: one per processor.
  int sync = 1;
  int policy = 0;    ///< Each file's target from .gitattributes and .editorconfig.
  int progress = 0;  ///< A progress line on a terminal: 1 from the start, -1 never, 0 after 1 s.
  int suggest = 0;   ///< --suggest-gitattributes: print rules that pin what the tree holds.
  int doctor = 0;    ///< --doctor: why git and the bytes disagree (implies git, check).
  int builtinRules = 0;  ///< The policy's built-in rules too (implies policy).
  int git = 0;           ///< The files are those git tracks under the paths.
  int cached = 0;        ///< Check what git has staged rather than the work tree (implies git).
  ReportFormat format = ReportFormat::TEXT;
  int summary = 0;
  int hasFilesFrom = 0;
  std::string filesFrom;  ///< A file naming the files to work on; "-" is standard input.
  int nulSeparated = 0;   ///< filesFrom's names end with NUL bytes, not line feeds.
  std::vector<std::string> excludes;  ///< Globs of paths left out, directories pruned.
  std::vector<std::string> paths;
  /// The paths from this one on came from the filesFrom list, not the command line.
  std::size_t firstListed = static_cast<std::size_t>(-1);
};

/// Whether options name a target for every file: one given, or -o auto.
inline int hasTarget(const InplaceOptions& options) {
  return options.majority || options.target != LineEndingKind::MIXED;
}

/// The largest number of files worked on at once.
constexpr int kMaxJobs = 1024;

/// The usage text.
extern const char kInplaceUsage[];

/// Parses args (args[0] is the program's name) into options. Returns 1 when the command line
/// is valid, 0 with *problem describing it when not.
int parseInplaceOptions(const std::vector<std::string>& args, InplaceOptions* options,
                        std::string* problem);

#endif  // EOLMORPH_INPLACE_INPLACE_OPTIONS_H_
