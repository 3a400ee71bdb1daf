#ifndef EOLMORPH_PLATFORM_FILES_H_
#define EOLMORPH_PLATFORM_FILES_H_

// The file operations of in-place conversion. Names are UTF-8; each function returns 1 on
// success and 0 on failure with *error set to the system's code, which describeError turns
// into text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// What a name refers to, without following a symbolic link.
enum class FileType : unsigned char { REGULAR, DIRECTORY, SYMLINK, OTHER };

/// What a file is and who it belongs to, as the system reports it.
struct FileIdentity {
  FileType type = FileType::OTHER;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeSec = 0;
  long mtimeNsec = 0;
  std::int64_t atimeSec = 0;
  long atimeNsec = 0;
  /// Permission bits with setuid, setgid and sticky; on Windows the file's attributes.
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  std::uint64_t nlink = 0;
};

/// An open file: a descriptor, or a Windows handle.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

/// Whether two identities describe the same, unchanged file: same device, inode, size,
/// modification time, permissions, owner, group and link count.
int sameFile(const FileIdentity& a, const FileIdentity& b);

/// Describes path itself; a symbolic link is not followed.
int statNoFollow(const char* path, FileIdentity* identity, int* error);

/// Opens path for reading, never through a symbolic link and never waiting on a device or
/// a FIFO; only a regular file may be read from what it opened.
int openForReading(const char* path, FileHandle* file, int* error);

/// Describes an open file.
int identityOf(FileHandle file, FileIdentity* identity, int* error);

/// Describes what standard output or, when toError is 1, standard error is.
int identityOfStandardStream(int toError, FileIdentity* identity, int* error);

/// Reads up to size bytes; returns the count, 0 at the end, or -1 with *error set.
long readSome(FileHandle file, unsigned char* buf, std::size_t size, int* error);

/// Writes all n bytes.
int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error);

/// Moves the reading position back to the start.
int rewindFile(FileHandle file, int* error);

/// Creates a new file, readable and writable by its owner only, in the directory of path,
/// under a short hidden name that no other file has; *tempPath receives its name.
int createTempBeside(const char* path, std::string* tempPath, FileHandle* file, int* error);

/// Flushes a file's data and metadata to the disk.
int syncFile(FileHandle file, int* error);

/// What keepOwnerAndMode could not carry over.
enum class KeepFailure : unsigned char { NONE, OWNER, MODE };

/// Gives file the owner, group and permission bits of original, and checks that it has
/// them. On failure *failure tells which could not be kept.
int keepOwnerAndMode(FileHandle file, const FileIdentity& original, KeepFailure* failure,
                     int* error);

/// Sets file's access and modification times to original's.
int keepTimes(FileHandle file, const FileIdentity& original, int* error);

/// Closes file; a failure means that written data may be lost.
int closeFile(FileHandle file, int* error);

/// Replaces target by source atomically: target's name then refers to source's file.
/// original describes target; returns -1, replacing nothing, when the platform can tell
/// that target is no longer the file original describes.
int replaceFile(const char* source, const char* target, const FileIdentity& original, int* error);

/// Removes a name.
int removeFile(const char* path, int* error);

/// Flushes the directory holding path, so that a rename in it lasts.
int syncDirectoryOf(const char* path, int* error);

/// A directory's entry: its name and, when the listing tells, its type.
struct DirectoryEntry {
  std::string name;
  int typeKnown = 0;
  FileType type = FileType::OTHER;
};

/// Lists a directory's entries but "." and "..", in no particular order.
int listDirectory(const char* path, std::vector<DirectoryEntry>* entries, int* error);

/// The text for an error code.
std::string describeError(int error);

/// The separator the platform puts between a directory and a name.
extern const char kPathSeparator;

#endif  // EOLMORPH_PLATFORM_FILES_H_
