#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kModeBits = 07777;

FileType typeOfMode(mode_t mode) {
  if (S_ISREG(mode))
    return FileType::REGULAR;
  if (S_ISDIR(mode))
    return FileType::DIRECTORY;
  if (S_ISLNK(mode))
    return FileType::SYMLINK;
  return FileType::OTHER;
}

void fillIdentity(const struct stat& st, FileIdentity* identity) {
  identity->type = typeOfMode(st.st_mode);
  identity->device = static_cast<std::uint64_t>(st.st_dev);
  identity->inode = static_cast<std::uint64_t>(st.st_ino);
  identity->size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
  identity->mtimeSec = st.st_mtimespec.tv_sec;
  identity->mtimeNsec = st.st_mtimespec.tv_nsec;
  identity->atimeSec = st.st_atimespec.tv_sec;
  identity->atimeNsec = st.st_atimespec.tv_nsec;
#else
  identity->mtimeSec = st.st_mtim.tv_sec;
  identity->mtimeNsec = st.st_mtim.tv_nsec;
  identity->atimeSec = st.st_atim.tv_sec;
  identity->atimeNsec = st.st_atim.tv_nsec;
#endif
  identity->mode = static_cast<unsigned>(st.st_mode) & kModeBits;
  identity->uid = static_cast<unsigned>(st.st_uid);
  identity->gid = static_cast<unsigned>(st.st_gid);
  identity->nlink = static_cast<std::uint64_t>(st.st_nlink);
}

int fail(int* error) {
  *error = errno != 0 ? errno : EIO;
  return 0;
}

/// The directory part of path: "." for a bare name.
std::string directoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash)
    return ".";
  if (slash == path)
    return "/";
  return std::string(path, static_cast<std::size_t>(slash - path));
}

int fd(FileHandle file) { return static_cast<int>(file); }

}  // namespace

const char kPathSeparator = '/';

int sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.type == b.type && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec && a.mode == b.mode &&
         a.uid == b.uid && a.gid == b.gid && a.nlink == b.nlink;
}

int statNoFollow(const char* path, FileIdentity* identity, int* error) {
  struct stat st;
  if (lstat(path, &st) != 0)
    return fail(error);
  fillIdentity(st, identity);
  return 1;
}

int openForReading(const char* path, FileHandle* file, int* error) {
  // Non-blocking, so that a FIFO or device put in the file's place cannot make open wait.
  // The flag stays: reads of a regular file do not heed it, and nothing else is read.
  const int f = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f < 0)
    return fail(error);
  *file = f;
  return 1;
}

int identityOf(FileHandle file, FileIdentity* identity, int* error) {
  struct stat st;
  if (fstat(fd(file), &st) != 0)
    return fail(error);
  fillIdentity(st, identity);
  return 1;
}

int identityOfStandardStream(int toError, FileIdentity* identity, int* error) {
  return identityOf(toError ? STDERR_FILENO : STDOUT_FILENO, identity, error);
}

long readSome(FileHandle file, unsigned char* buf, std::size_t size, int* error) {
  for (;;) {
    const ssize_t n = read(fd(file), buf, size);
    if (n >= 0)
      return static_cast<long>(n);
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error) {
  while (n > 0) {
    const ssize_t put = write(fd(file), buf, n);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return fail(error);
    }
    if (put == 0) {
      *error = EIO;
      return 0;
    }
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return 1;
}

int rewindFile(FileHandle file, int* error) {
  if (lseek(fd(file), 0, SEEK_SET) != 0)
    return fail(error);
  return 1;
}

int createTempBeside(const char* path, std::string* tempPath, FileHandle* file, int* error) {
  // Twelve bytes: a name as long as the system allows still fits beside it.
  std::string name =
      std::strchr(path, '/') ? directoryOf(path) + "/.eolm-XXXXXX" : std::string(".eolm-XXXXXX");
  const int f = mkostemp(&name[0], O_CLOEXEC);
  if (f < 0)
    return fail(error);
  *tempPath = name;
  *file = f;
  return 1;
}

int syncFile(FileHandle file, int* error) {
  if (fsync(fd(file)) != 0)
    return fail(error);
  return 1;
}

int keepOwnerAndMode(FileHandle file, const FileIdentity& original, KeepFailure* failure,
                     int* error) {
  FileIdentity now;
  *failure = KeepFailure::OWNER;
  if (!identityOf(file, &now, error))
    return 0;
  if ((now.uid != original.uid || now.gid != original.gid) &&
      fchown(fd(file), static_cast<uid_t>(original.uid), static_cast<gid_t>(original.gid)) != 0)
    return fail(error);
  // After the owner: changing it clears the setuid and setgid bits.
  *failure = KeepFailure::MODE;
  if (fchmod(fd(file), static_cast<mode_t>(original.mode)) != 0)
    return fail(error);
  if (!identityOf(file, &now, error))
    return 0;
  if (now.uid != original.uid || now.gid != original.gid) {
    *failure = KeepFailure::OWNER;
    *error = EPERM;
    return 0;
  }
  // The system drops a setgid bit for a group the process is not in, silently.
  if (now.mode != original.mode) {
    *error = EPERM;
    return 0;
  }
  *failure = KeepFailure::NONE;
  return 1;
}

int keepTimes(FileHandle file, const FileIdentity& original, int* error) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(original.atimeSec);
  times[0].tv_nsec = original.atimeNsec;
  times[1].tv_sec = static_cast<time_t>(original.mtimeSec);
  times[1].tv_nsec = original.mtimeNsec;
  if (futimens(fd(file), times) != 0)
    return fail(error);
  return 1;
}

int closeFile(FileHandle file, int* error) {
  if (close(fd(file)) != 0 && errno != EINTR)
    return fail(error);
  return 1;
}

int replaceFile(const char* source, const char* target, const FileIdentity& original, int* error) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  // Swapping the two names and then removing the old file is as atomic as a rename over it,
  // and tells whether what was swapped out is still the original. (A plain rename over a
  // file also makes some file systems start writing the new file out at once, which costs
  // more than the conversion of a small file.)
  if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
    FileIdentity swapped;
    if (statNoFollow(source, &swapped, error) && !sameFile(original, swapped)) {
      // Changed at the last moment: put it back, and should that fail, keep it beside.
      if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_EXCHANGE) == 0)
        return -1;
      return 1;
    }
    // The name now holds the original's old data; should it not go, the conversion still
    // took place.
    unlink(source);
    return 1;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return fail(error);
#else
  (void)original;
#endif
  if (rename(source, target) != 0)
    return fail(error);
  return 1;
}

int removeFile(const char* path, int* error) {
  if (unlink(path) != 0)
    return fail(error);
  return 1;
}

int syncDirectoryOf(const char* path, int* error) {
  const std::string dir = directoryOf(path);
  const int f = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0)
    return fail(error);
  // Some file systems cannot flush a directory and say so with EINVAL: nothing to wait for.
  int ok = fsync(f) == 0 || errno == EINVAL;
  if (!ok)
    fail(error);
  close(f);
  return ok;
}

int listDirectory(const char* path, std::vector<DirectoryEntry>* entries, int* error) {
  DIR* dir = opendir(path);
  if (!dir)
    return fail(error);
  entries->clear();
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (!entry)
      break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    DirectoryEntry e;
    e.name = name;
#ifdef DT_UNKNOWN
    e.typeKnown = entry->d_type != DT_UNKNOWN;
    e.type = entry->d_type == DT_REG   ? FileType::REGULAR
             : entry->d_type == DT_DIR ? FileType::DIRECTORY
             : entry->d_type == DT_LNK ? FileType::SYMLINK
                                       : FileType::OTHER;
#endif
    entries->push_back(e);
  }
  const int code = errno;
  closedir(dir);
  if (code != 0) {
    *error = code;
    return 0;
  }
  return 1;
}

std::string describeError(int error) { return std::strerror(error); }
