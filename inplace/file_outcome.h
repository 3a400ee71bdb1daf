#ifndef EOLMORPH_INPLACE_FILE_OUTCOME_H_
#define EOLMORPH_INPLACE_FILE_OUTCOME_H_

// The record every room of the companion makes or reads about one file: how it fared and
// why. The walk settles the files it cannot reach with one, the policy those its rules
// leave alone, the conversion the rest; the reports print them.

#include <cstdint>
#include <string>

#include "engine/line_counts.h"
#include "engine/line_ending_kind.h"
#include "engine/text_encoding.h"

/// How one file fared.
enum class FileResult : unsigned char {
  UNCHANGED,  ///< Already in the target form, or without line endings: left as it was.
  CONVERTED,  ///< Replaced by its conversion (with checkOnly: it needs one).
  SKIPPED,    ///< Not a file to convert: a reason says why; the run's status is not affected.
  FAILED,     ///< Could not be converted safely and was left as it was.
  STOPPED,    ///< A stop was requested before the file was replaced; it was left as it was.
  LISTED,     ///< No target for it: only what it holds is reported.
  REFUSED,    ///< Its rules disagree: left as it was, and the run fails as a check would.
};

/// Why a file was skipped or could not be converted.
enum class FileReason : unsigned char {
  NONE,
  // Skips.
  SYMLINK,

  HARD_LINKS,
  DIRECTORY,
  NOT_REGULAR,
  BINARY,
  OWN_OUTPUT,      ///< Where the program's standard output or error goes.
  OPEN_ELSEWHERE,  ///< Something else has it open, or opened it for writing meanwhile.
  // Failures; those with a system error carry its code.
  STAT,
  SYMLINK_ON_PATH,  ///< On the way to it, a symbolic link that is not followed.
  OPEN,
  SWAPPED,  ///< What was opened is not what was looked at.
  READ,
  CREATE_TEMP,
  WRITE,
  OWNER,
  MODE,
  ATTRIBUTES,  ///< An extended attribute (an ACL, say) cannot be read or kept.
  TIMES,
  SYNC,
  CLOSE,
  CHANGED,  ///< The original changed while it was being converted.
  REPLACE,
  SYNC_DIRECTORY,
  LIST_DIRECTORY,
  MEMORY,  ///< The buffers of a conversion cannot be had.
  MOVED,   ///< A directory being walked was moved: the rest of it cannot be reached.
  // From the rules of .gitattributes and .editorconfig, and git's index.
  RULE_LEAVE_ALONE,  ///< A skip: -text or binary in .gitattributes.
  COMMITTED_CRLF,    ///< A skip: text=auto, and the index holds it with CR LF, as git keeps it.
  RULE_CONFLICT,     ///< Refused: two rules give different targets.
  MARK_CONFLICT,     ///< Refused: its byte-order mark says another encoding than its rules.
  DAMAGED,          ///< Refused: UTF-16/32 that is not whole units, or holds an unpaired surrogate.
  RULE_UNREADABLE,  ///< A failure: its rules could not be read.
  UNMERGED,         ///< A skip: the index holds more than one stage of it.
  NOT_STAGED,       ///< A failure: git has no object for its staged content.
  // Paths git or a list gave.
  GIT_REFUSES,     ///< A failure: a path git never checks out (absolute, "..", ".git").
  BEYOND_SYMLINK,  ///< A skip: on the way to it a symbolic link, which git does not follow.
  DELETED,         ///< A skip: git tracks it, but it is not in the work tree.
  TEMP_NAME,       ///< A skip: named as the program's new files are (a killed run's, say).
};

/// The record of one file.
struct FileOutcome {
  FileResult result = FileResult::UNCHANGED;
  FileReason reason = FileReason::NONE;
  int code = 0;                                ///< The system's error code, where there is one.
  LineEndingKind kind = LineEndingKind::NORC;  ///< What the file held.
  /// The target the file was judged by: the settings', or with majority the one chosen for
  /// it (its own kind when it holds one); NORC when it has none.
  LineEndingKind target = LineEndingKind::NORC;
  int counted = 0;                ///< counts covers the whole file.
  LineCounts counts;              ///< Its line endings, as far as it was read (counts.bytes).
  std::uint64_t firstColumn = 0;  ///< The column of counts' first offending ending; 0: none.
  /// How its text is stored: BYTES, or the code units its mark or its rules say.
  TextEncoding encoding = TextEncoding::BYTES;
  /// With MARK_CONFLICT: the encoding its rules say (encoding is its mark's).
  TextEncoding ruleEncoding = TextEncoding::BYTES;
  /// With DAMAGED: the offset of the unpaired surrogate; or its length, when that is not a
  /// whole number of units (damagedLength 1).
  std::uint64_t damagedAt = 0;
  int damagedLength = 0;
  /// With DAMAGED and not damagedLength: when not 0, its bytes are what a conversion of
  /// bytes makes of UTF-16 text, this many CR bytes put before LF bytes, the first at
  /// damagedAt (see ConversionTrace).
  std::uint64_t damagedCrBytes = 0;
  /// With ATTRIBUTES: the attribute that could not be kept, empty when those of the
  /// original could not be read.
  std::string attribute;
};

#endif  // EOLMORPH_INPLACE_FILE_OUTCOME_H_
