#ifndef EOLMORPH_PLATFORM_FILES_H_
#define EOLMORPH_PLATFORM_FILES_H_

// The file operations of in-place conversion. A file is reached by a name in a directory the
// program holds open, never by a path resolved again: a directory swapped for a symbolic
// link after it was opened changes nothing of what the program works on. Names are UTF-8;
// each function returns 1 on success and 0 on failure with *error set to the system's code,
// which describeError turns into text.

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

/// An open file or directory: a descriptor, or a Windows handle.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

/// Whether two identities describe the same, unchanged file: same device, inode, size,
/// modification time, permissions, owner, group and link count.
int sameFile(const FileIdentity& a, const FileIdentity& b);

/// Opens the directory that holds path's last name, one name at a time from the root or the
/// current directory, following no symbolic link on the way; *name receives the last name,
/// "." when path names a directory itself ("/", "..", a path ending in a separator). A
/// symbolic link on the way fails with *symlinkOnPath set to 1.
int openParentOf(const char* path, FileHandle* directory, std::string* name, int* symlinkOnPath,
                 int* error);

/// Describes name in directory itself; a symbolic link is not followed.
int statAt(FileHandle directory, const char* name, FileIdentity* identity, int* error);

/// Opens name in directory for reading, never through a symbolic link and never waiting on a
/// device or a FIFO; only a regular file may be read from what it opened.
int openForReadingAt(FileHandle directory, const char* name, FileHandle* file, int* error);

/// Whether openForReadingAt failed with error because another process holds a lease on the
/// file (Linux's file leases: Samba, an NFS server, another run converting it); a reader that
/// waited would be let in once the holder gives the file up or the system breaks the lease.
int openWaitsOnLease(int error);

/// As openForReadingAt, but while another process holds a lease on the file, waits, as a
/// reader that blocked would (the system breaks a lease after /proc/sys/fs/lease-break-time,
/// 45 s unless set otherwise); still never on a device or a FIFO.
int openForReadingWaitingAt(FileHandle directory, const char* name, FileHandle* file, int* error);

/// Opens the directory name in directory, never through a symbolic link.
int openDirectoryAt(FileHandle directory, const char* name, FileHandle* opened, int* error);

/// Describes an open file or directory.
int identityOf(FileHandle file, FileIdentity* identity, int* error);

/// Describes what standard output or, when toError is 1, standard error is.
int identityOfStandardStream(int toError, FileIdentity* identity, int* error);

/// Reads up to size bytes; returns the count, 0 at the end, or -1 with *error set.
long readSome(FileHandle file, unsigned char* buf, std::size_t size, int* error);

/// Reads up to size bytes from offset on, from any thread, leaving the reading position
/// as it was (on POSIX; Windows moves it); returns the count, 0 at the end, or -1 with
/// *error set.
long readSomeAt(FileHandle file, std::uint64_t offset, unsigned char* buf, std::size_t size,
                int* error);

/// Writes all n bytes.
int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error);

/// Moves the reading position back to the start.
int rewindFile(FileHandle file, int* error);

/// Makes name in directory a new, empty file, open for reading and writing and closed in
/// programs started, with the permission bits mode (on Windows: its owner's alone). Fails,
/// opening nothing, where name is there already, be it a file or a symbolic link.
int createNewFileAt(FileHandle directory, const char* name, unsigned mode, FileHandle* file,
                    int* error);

/// The names createTempIn gives: the prefix, and six letters or digits after it. Twelve
/// bytes: a name as long as the system allows still fits beside one.
constexpr char kTempPrefix[] = ".eolm-";
constexpr std::size_t kTempNameLength = 12;

/// Creates a new file in directory under a short hidden name that no other file has, with
/// the permission bits mode (on Windows: readable and writable by its owner only, whatever
/// mode says); *name receives its name. The names tried come from *sequence, which the
/// caller keeps from file to file (0 at first: it is then seeded from the time, the process
/// and the thread) and which each name tried moves on; a name taken is never opened, the
/// next one is tried.
int createTempIn(FileHandle directory, unsigned mode, std::uint64_t* sequence, std::string* name,
                 FileHandle* file, int* error);

/// Flushes a file's data and metadata to the disk.
int syncFile(FileHandle file, int* error);

/// Gives file an owner and group (nothing to do on Windows).
int setOwner(FileHandle file, unsigned uid, unsigned gid, int* error);

/// Gives file permission bits, or on Windows attributes.
int setMode(FileHandle file, unsigned mode, int* error);

/// Gives file the access rules of the open file original beyond its owner, group and mode:
/// on Windows its access-control list (the new file is its owner's alone until then).
int keepAccessOf(FileHandle original, FileHandle file, int* error);

/// Sets file's access and modification times to those of times.
int setTimes(FileHandle file, const FileIdentity& times, int* error);

/// Closes file; a failure means that written data may be lost.
int closeFile(FileHandle file, int* error);

/// Swaps the files two names in directory refer to, atomically. Returns -1, changing
/// nothing, where the system cannot swap names.
int exchangeAt(FileHandle directory, const char* a, const char* b, int* error);

/// Renames from to to in directory, replacing the file to named.
int renameAt(FileHandle directory, const char* from, const char* to, int* error);

/// Removes a name from directory.
int removeAt(FileHandle directory, const char* name, int* error);

/// Flushes directory, so that a rename in it lasts.
int syncDirectory(FileHandle directory, int* error);

/// A directory's entry: its name and, when the listing tells, its type.
struct DirectoryEntry {
  std::string name;
  int typeKnown = 0;
  FileType type = FileType::OTHER;
  /// The inode number the listing gives, where it gives one: as a look at the name would
  /// on most file systems, not on all (a mount point's is the one below it).
  int inodeKnown = 0;
  std::uint64_t inode = 0;
};

/// Calls add for each entry of directory but "." and "..", in no particular order; entry is
/// reused from call to call.
int listDirectory(FileHandle directory, void (*add)(const DirectoryEntry& entry, void* context),
                  void* context, int* error);

/// The text for an error code.
std::string describeError(int error);

/// Whether error says that a symbolic link was met where none is followed.
int isSymlinkError(int error);

/// Whether error says that a name, or a directory on the way to it, is not there.
int isMissingError(int error);

/// The error code of an operation the system did not permit.
extern const int kNotPermitted;

/// The error code of a symbolic link met where none is followed: one isSymlinkError tells.
extern const int kSymlinkMet;

/// The separator the platform puts between a directory and a name.
extern const char kPathSeparator;

#endif  // EOLMORPH_PLATFORM_FILES_H_
