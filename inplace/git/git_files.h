#ifndef EOLMORPH_INPLACE_GIT_GIT_FILES_H_
#define EOLMORPH_INPLACE_GIT_GIT_FILES_H_

// Git (inplace/git/): running git (git_command.h), the files its index tracks, and what is
// staged for them, read and counted without a work-tree file. The room calls the engine,
// the platform's subprocesses and the conversion room's test of binary content; it knows
// nothing of the rules or of how files are chosen.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/line_counts.h"
#include "engine/line_ending_engine.h"
#include "engine/text_encoding.h"

/// A file git tracks, as its index holds it.
struct GitFile {
  /// Relative to the current directory, as git lists it; absolute when the current
  /// directory is not in the work tree (GIT_WORK_TREE names one elsewhere).
  std::string path;
  /// As the index holds it: from the top of the work tree.
  std::string fromTop;
  std::string blob;   ///< The staged content's object id (with unmerged: the last stage's).
  unsigned mode = 0;  ///< 0100644, 0100755 or 0120000 (a symbolic link).
  int unmerged = 0;   ///< A merge left it with more than one stage.
};

/// The files git tracks under paths (every one under the current directory when paths is
/// empty), in git's order, from one streamed "git ls-files -s -z": submodules' contents and
/// untracked and ignored files are left out; names are taken literally, not as patterns. A
/// path under which git tracks nothing is an error, named by git, and so is a repository
/// without a work tree (a bare one). *fullFrom, when given, is set to the top of the work
/// tree, ending in '/', when the files' paths start with it; else (named from the current
/// directory) to "".
int listGitFiles(const std::vector<std::string>& paths, std::vector<GitFile>* files,
                 std::string* problem, std::string* fullFrom = nullptr);

/// Whether git itself would check a file out at path, a path from the top of the work
/// tree as an index holds it; an index handed over (a tarball, a cache) may hold any
/// bytes. Refused: an absolute path, an empty component, "." or "..", and a component that
/// is, or that a file system would take for, ".git": in any letter case, with trailing dots
/// or spaces or a ":stream" (NTFS), as the short name "git~1", with code points that HFS+
/// ignores, or after a '\' (a separator on Windows). windowsRules adds what Windows cannot
/// hold or takes for something else: a '\', a drive, the characters <>:"|?* and control
/// bytes, a component ending in a dot or space, and device names (CON, NUL.txt, COM1...).
int gitChecksOut(const std::string& path, int windowsRules);

/// The files named name (".editorconfig") in any folder of the work tree whose top folder
/// is top, as its index holds them (their paths from the top), from one "git ls-files -s -z";
/// an unmerged one keeps its last stage.
int listStagedNamed(const std::string& top, const std::string& name, std::vector<GitFile>* files,
                    std::string* problem);

/// The staged content of files, from one "git cat-file --batch": 0 with *problem when one is
/// missing, or they hold more than most bytes together.
int readStagedFiles(const std::vector<GitFile>& files, std::uint64_t most,
                    std::vector<std::string>* contents, std::string* problem);

/// What a staged blob holds.
struct StagedScan {
  int found = 0;   ///< Git had the object.
  int binary = 0;  ///< A NUL byte anywhere, or a UTF-16 or UTF-32 mark at its start.
  /// What git's own test of text=auto and core.autocrlf calls binary, and leaves as it is:
  /// a lone CR or a NUL byte anywhere, or more than one control byte in 128 others.
  int gitBinary = 0;
  LineEndingKind kind = LineEndingKind::NORC;
  std::uint64_t size = 0;
  /// Its line endings, counted to its end, with the first one not in the target asked for;
  /// the column of that one (from 1), 0 without one.
  LineCounts counts;
  std::uint64_t firstColumn = 0;
  /// A copy with a UTF-16 or UTF-32 mark is text of those units: kind, counts and column
  /// are the units', binary means a U+0000 unit, and damaged a length of part units
  /// (damagedLength) or an unpaired surrogate at damagedAt. gitBinary stays git's test of
  /// its bytes.
  TextEncoding encoding = TextEncoding::BYTES;
  int damaged = 0;
  int damagedLength = 0;
  std::uint64_t damagedAt = 0;
  std::uint64_t damagedCrBytes = 0;  ///< As FileOutcome's.
};

/// Scans the staged content of files, streamed from one "git cat-file --batch": nothing is
/// written to the disk and no more than a block of any file is held at once. targets, when
/// not empty, gives each file the target whose first other line ending its counts find;
/// unmarked, when given, the encoding of a copy without a byte-order mark (a copy with one
/// is what its mark says; with UTF-8's, bytes).
int scanStagedFiles(const std::vector<GitFile>& files, const std::vector<LineEndingKind>& targets,
                    std::vector<StagedScan>* scans, std::string* problem,
                    const std::vector<TextEncoding>* unmarked = nullptr);

#endif  // EOLMORPH_INPLACE_GIT_GIT_FILES_H_
