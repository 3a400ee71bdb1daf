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
#include "inplace/file_outcome.h"
#include "platform/file_ops.h"
#include "platform/files.h"

/// What to do with each file.
struct ConvertSettings {
  LineEndingKind target = LineEndingKind::UNIX;
  int checkOnly = 0;  ///< Only tell whether a file needs converting.
  /// The target is chosen for each file: one with mixed line endings gets the kind it holds
  /// most often (majorityOf), one with a single kind is left as it is.
  int majority = 0;
  int keepDate = 0;
  int force = 0;  ///< Convert files that look binary too.
  /// The encoding of a file without a byte-order mark: BYTES, or UTF-16/32 code units. A
  /// file with a UTF-16 or UTF-32 mark is text of the units it says, whatever this is.
  TextEncoding encoding = TextEncoding::BYTES;
  /// The encoding is a rule's (.gitattributes, .editorconfig): a mark that says another
  /// one is a conflict. eitherOrder: the rule names no byte order (git's UTF-16, UTF-32),
  /// and a mark of either order agrees with it.
  int encodingByRule = 0;
  int eitherOrder = 0;
  int sync = 1;  ///< Flush each new file, and its directory, to the disk.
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
  /// The name was listed from a directory walked, not named: gone by the time it is looked
  /// at (removed, or renamed away by another program), it is skipped as deleted, not an error.
  int listed = 0;
  /// What the caller saw at the name just before, not following a symbolic link (the walk's
  /// look at it), when it looked: the look the opened file is checked against, instead of
  /// another. A file found replaced is looked at again whatever this says.
  const FileIdentity* looked = nullptr;
  /// The file operations; the system's when not set.
  FileOps* ops = nullptr;
};

/// One worker's buffers, reused from file to file; had before the first file is taken,
/// given back when the record goes.
struct ConvertBuffers {
  unsigned char* in = nullptr;
  unsigned char* out = nullptr;
  /// Where the names of the worker's new files go on from (createTempIn).
  std::uint64_t tempNames = 0;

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

/// The encoding the byte-order mark at the start of data says: FF FE UTF-16LE (UTF-32LE
/// when 00 00 follows), FE FF UTF-16BE, 00 00 FE FF UTF-32BE; BYTES without one (or with
/// UTF-8's, EF BB BF, which *utf8 tells when it is not null).
TextEncoding encodingOfMark(const unsigned char* data, std::size_t n, int* utf8 = nullptr);

/// The kind of line ending counts holds most often: LF wins a tie with CR LF or CR, and
/// CR LF a tie with CR.
LineEndingKind majorityOf(const LineCounts& counts);

/// Converts the file name in directory to settings.target in place, or with checkOnly tells
/// whether it would be. Every step is taken in directory, which the caller holds open;
/// *stop, when it becomes non-zero, abandons the file before it is replaced.
FileOutcome convertFile(FileHandle directory, const char* name, const ConvertSettings& settings,
                        ConvertBuffers* buffers, const std::atomic<int>* stop);

#endif  // EOLMORPH_INPLACE_CONVERT_CONVERT_FILE_H_
