#ifndef EOLMORPH_INPLACE_CONVERT_CONVERT_FILE_H_
#define EOLMORPH_INPLACE_CONVERT_CONVERT_FILE_H_

// Converting one file (inplace/convert/): given a directory held open and a name in it,
// reads the file, counts and locates its line endings, writes the new version beside it
// and replaces the original only with it, complete and verified, keeping its owner, mode,
// times and extended attributes. The room owns FileOutcome's making, the temp file and the
// columns of line endings; it calls the engine and the platform's file operations, and
// nothing else of the companion: choosing the files, the rules and the reports stand
// above it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/line_counts.h"
#include "engine/line_ending_engine.h"
#include "platform/file_ops.h"
#include "platform/files.h"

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
  RULE_UNREADABLE,   ///< A failure: its rules could not be read.
  UNMERGED,          ///< A skip: the index holds more than one stage of it.
  NOT_STAGED,        ///< A failure: git has no object for its staged content.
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
  /// With ATTRIBUTES: the attribute that could not be kept, empty when those of the
  /// original could not be read.
  std::string attribute;
};

/// What to do with each file.
struct ConvertSettings {
  LineEndingKind target = LineEndingKind::UNIX;
  int checkOnly = 0;  ///< Only tell whether a file needs converting.
  /// The target is chosen for each file: one with mixed line endings gets the kind it holds
  /// most often (majorityOf), one with a single kind is left as it is.
  int majority = 0;
  int keepDate = 0;
  int force = 0;  ///< Convert files that look binary too.
  int sync = 1;   ///< Flush each new file, and its directory, to the disk.
  /// Threads that read and convert a large file beside the one converting it
  /// (parallelWorkers); 0: that one alone.
  unsigned workers = 0;
  /// The files (device and inode) that the program's output goes to, left alone: replaced,
  /// one would take what is written to it later with the old file.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> outputs;
  /// Called, when set, after the new file is complete and before the original is checked
  /// and replaced, with the original's name; lets a test change the original at that moment.
  void (*beforeReplace)(const char* name, void* context) = nullptr;
  void* beforeReplaceContext = nullptr;
  /// The file operations; the system's when not set.
  FileOps* ops = nullptr;
};

/// One worker's buffers, reused from file to file; had before the first file is taken,
/// given back when the record goes.
struct ConvertBuffers {
  unsigned char* in = nullptr;
  unsigned char* out = nullptr;

  ConvertBuffers() = default;
  ConvertBuffers(const ConvertBuffers&) = delete;
  ConvertBuffers& operator=(const ConvertBuffers&) = delete;
  ~ConvertBuffers();
};

/// Bytes of one worker's buffers.
std::size_t convertBufferBytes();

/// Whether data, the start of a file, is marked as UTF-16 or UTF-32 text: such a file is
/// binary to a conversion of bytes, as is one with a NUL byte anywhere.
int startsWithWideTextMark(const unsigned char* data, std::size_t n);

/// The kind of line ending counts holds most often: LF wins a tie with CR LF or CR, and
/// CR LF a tie with CR.
LineEndingKind majorityOf(const LineCounts& counts);

/// Converts the file name in directory to settings.target in place, or with checkOnly tells
/// whether it would be. Every step is taken in directory, which the caller holds open;
/// *stop, when it becomes non-zero, abandons the file before it is replaced.
FileOutcome convertFile(FileHandle directory, const char* name, const ConvertSettings& settings,
                        ConvertBuffers* buffers, const std::atomic<int>* stop);

#endif  // EOLMORPH_INPLACE_CONVERT_CONVERT_FILE_H_
