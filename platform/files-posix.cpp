#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/random.h>
#endif
#include <unistd.h>

namespace {

// The permission bits with set-user-ID, set-group-ID and sticky; the file type bits of st_mode lie
// above them. A regular file's 0100644 becomes 0644.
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

// Both statAt and describe fill identities here, so one taken by name and one taken from a
// descriptor can be compared field by field with sameFile.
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

// Reads errno, so it has to run before any clean-up call that could change it. It returns 0 so
// that a caller can report and leave in one statement, and EIO replaces an errno of 0 so that a
// failure never carries the code for success.
int fail(int* error) {
  *error = errno != 0 ? errno : EIO;
  return 0;
}

int fd(FileHandle file) { return static_cast<int>(file); }

int describe(int f, FileIdentity* identity, int* error) {
  struct stat st;
  if (fstat(f, &st) != 0)
    return fail(error);
  fillIdentity(st, identity);
  return 1;
}

/// Opens name in directory as a directory of its own; a symbolic link fails with ELOOP
/// (which the system says as ENOTDIR, as for a file).
int openSubdirectory(int directory, const char* name) {
  const int f = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  // ENOTDIR alone does not tell a link from a plain file, so the name is looked at once more
  // without following it. A file keeps ENOTDIR, and openParentOf relies on the difference to
  // decide whether there is a link to follow.
  if (f < 0 && errno == ENOTDIR && fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    errno = ELOOP;
  return f;
}

/// The root directory, reached from the current one by its ".." entries: a path, "/"
/// included, may be taken to mean another directory (qemu's user-mode emulation looks
/// each one up in the emulated system's root first), an entry never.
int openRoot() {
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat here;
  if (dir < 0 || fstat(dir, &here) != 0) {
    if (dir >= 0)
      close(dir);
    return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  for (;;) {
    const int up = openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat above;
    if (up < 0 || fstat(up, &above) != 0) {
      if (up >= 0)
        close(up);
      close(dir);
      return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // Only the root is its own parent, so equal device and inode numbers end the climb. From
    // /home/u the loop opens /home, then /, then / once more, and returns.
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) {
      close(up);
      return dir;
    }
    close(dir);
    dir = up;
    here = above;
  }
}

/// Links followed on the way to a name at most, as the system's own limit.
constexpr int kMostLinksFollowed = 40;

/// Whether the link name in directory may be followed on the way to a name the user gave,
/// with *target set to what it points to: a link of the superuser's or of the user running
/// the program, never one another user planted (as the system's protected_symlinks rule).
int trustedLinkTarget(int directory, const char* name, std::string* target) {
  struct stat st;
  // The effective user counts, as it is the one whose rights the program's file accesses use.
  if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
      (st.st_uid != 0 && st.st_uid != geteuid()))
    return 0;
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = readlinkat(directory, name, buf.data(), buf.size());
    if (n <= 0)
      return 0;
    // readlinkat cuts a long target without an error, so a completely filled buffer may hold only
    // part of it. A target of 300 bytes fills the first 256, and the second try with 512 returns
    // it whole; growth ends at 1 MiB.
    if (static_cast<std::size_t>(n) < buf.size()) {
      target->assign(buf.data(), static_cast<std::size_t>(n));
      return 1;
    }
    if (buf.size() >= std::size_t{1} << 20)
      return 0;
    buf.resize(buf.size() * 2);
  }
}

/// Bits that nobody else can foresee: the system's random source's, else the clock's.
std::uint64_t unforeseeableBits() {
  std::uint64_t bits = 0;
#if defined(__linux__)
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
    return bits;
#endif
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) << 32) ^ static_cast<std::uint64_t>(now.tv_sec);
}

}  // namespace

const char kPathSeparator = '/';
const int kNotPermitted = EPERM;
const int kSymlinkMet = ELOOP;

// The access time is left out, since reading the file may change it by itself.
int sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.type == b.type && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec && a.mode == b.mode &&
         a.uid == b.uid && a.gid == b.gid && a.nlink == b.nlink;
}

// Walks to the directory holding the last name, one component at a time, keeping a single
// descriptor open. For "a/b/c.txt" it opens a, then b in it, and returns b's descriptor with the
// name "c.txt". The last name is neither opened nor followed. On failure no descriptor stays open
// and *directory is not set.
int openParentOf(const char* path, FileHandle* directory, std::string* name, int* symlinkOnPath,
                 int* error) {
  *symlinkOnPath = 0;
  if (path[0] == '\0') {
    *error = ENOENT;
    return 0;
  }
  std::vector<std::string> names;
  for (const char* p = path; *p != '\0';) {
    const char* end = std::strchr(p, '/');
    if (!end)
      end = p + std::strlen(p);
    names.emplace_back(p, static_cast<std::size_t>(end - p));
    // Steps over one separator, so "/a" gives an empty name and "a", and "a/" gives just "a". The
    // walk skips the empty names, which also makes "a//b" the same as "a/b".
    p = *end == '/' ? end + 1 : end;
  }
  const std::size_t length = std::strlen(path);
  // A path ending in a separator, "." or ".." names a directory itself: opened whole.
  const int namesDirectory = path[length - 1] == '/' || names.back() == "." || names.back() == "..";
  std::string last = ".";
  if (!namesDirectory) {
    last = names.back();
    names.pop_back();
  }
  int dir = path[0] == '/' ? openRoot() : open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return fail(error);
  // The names still to open, the next one last; a link followed puts its target's there.
  std::vector<std::string> pending(names.rbegin(), names.rend());
  int linksFollowed = 0;
  while (!pending.empty()) {
    const std::string step = pending.back();
    pending.pop_back();
    if (step.empty() || step == ".")
      continue;
    // ".." is opened as an entry like other names, so after a followed link it leads to the parent
    // of the link's target, not back along the text of the path.
    const int next = openSubdirectory(dir, step.c_str());
    if (next >= 0) {
      close(dir);
      dir = next;
      continue;
    }
    // Saved first, because reading the link and closing the directory can overwrite errno.
    int code = errno;
    std::string target;
    if (isSymlinkError(code) && linksFollowed < kMostLinksFollowed &&
        trustedLinkTarget(dir, step.c_str(), &target)) {
      ++linksFollowed;
      // A relative target goes on from dir, which is still the directory holding the link. An
      // absolute one starts at the root, and the names pending behind the link stay to be opened
      // below it.
      if (target[0] == '/') {
        close(dir);
        dir = openRoot();
        if (dir < 0)
          return fail(error);
      }
      // Splits the target from its end, because the next name must lie last in pending. For
      // "../x/y" it adds "y", "x" and "..", so that ".." is taken first.
      for (const char* p = target.c_str() + target.size(); p > target.c_str();) {
        const char* start = p;
        while (start > target.c_str() && start[-1] != '/')
          --start;
        pending.emplace_back(start, static_cast<std::size_t>(p - start));
        p = start > target.c_str() ? start - 1 : start;
      }
      continue;
    }
    *symlinkOnPath = isSymlinkError(code);
    if (linksFollowed >= kMostLinksFollowed)
      code = ELOOP;
    close(dir);
    *error = code;
    return 0;
  }
  *directory = dir;
  *name = last;
  return 1;
}

// Describes a symbolic link itself, not what it points to.
int statAt(FileHandle directory, const char* name, FileIdentity* identity, int* error) {
  struct stat st;
  if (fstatat(fd(directory), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(error);
  fillIdentity(st, identity);
  return 1;
}

int openForReadingAt(FileHandle directory, const char* name, FileHandle* file, int* error) {
  // Non-blocking, so that a FIFO or device put in the file's place cannot make open wait.
  // The flag stays: reads of a regular file do not heed it, and nothing else is read.
  const int f =
      openat(fd(directory), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f < 0)
    return fail(error);
  *file = f;
  return 1;
}

int openWaitsOnLease(int error) {
#ifdef __linux__
  // A non-blocking open of a leased file is refused with EWOULDBLOCK, and starts the
  // lease's break; on a regular file nothing else refuses it so.
  return error == EWOULDBLOCK || error == EAGAIN;
#else
  (void)error;
  return 0;
#endif
}

int openForReadingWaitingAt(FileHandle directory, const char* name, FileHandle* file, int* error) {
  // The open stays non-blocking (a FIFO put in the file's place would hold a blocking one
  // for ever) and is tried again until the break is over: the holder gave the lease up, or
  // the system broke it. A lease the system never breaks is given up on after a while.
  constexpr long kLeastWaitNs = 1000000;         // 1 ms
  constexpr long kMostWaitNs = 50000000;         // 50 ms
  constexpr long kGiveUpAfterNs = 300000000000;  // 5 minutes
  long wait = kLeastWaitNs;
  for (long waited = 0;; waited += wait, wait = std::min(kMostWaitNs, wait * 2)) {
    if (openForReadingAt(directory, name, file, error))
      return 1;
    if (!openWaitsOnLease(*error) || waited >= kGiveUpAfterNs)
      return 0;
    struct timespec pause = {0, wait};
    nanosleep(&pause, nullptr);
  }
}

int openDirectoryAt(FileHandle directory, const char* name, FileHandle* opened, int* error) {
  const int f = openSubdirectory(fd(directory), name);
  if (f < 0)
    return fail(error);
  *opened = f;
  return 1;
}

int identityOf(FileHandle file, FileIdentity* identity, int* error) {
  return describe(fd(file), identity, error);
}

int identityOfStandardStream(int toError, FileIdentity* identity, int* error) {
  return describe(toError ? STDERR_FILENO : STDOUT_FILENO, identity, error);
}

// Returns the bytes read, which may be fewer than size, 0 at the end of the file, or -1. A read
// interrupted by a signal before it got anything is repeated.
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

long readSomeAt(FileHandle file, std::uint64_t offset, unsigned char* buf, std::size_t size,
                int* error) {
  // A larger offset would not survive the conversion to the signed off_t below.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    *error = EOVERFLOW;
    return -1;
  }
  for (;;) {
    // pread leaves the descriptor's position alone, so threads can share one descriptor without
    // disturbing each other.
    const ssize_t n = pread(fd(file), buf, size, static_cast<off_t>(offset));
    if (n >= 0)
      return static_cast<long>(n);
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error) {
  // write may take only part of the buffer, so the rest is offered again: of 10000 bytes with 4096
  // taken, the next round starts at byte 4096 with 5904 left. An n of 0 succeeds without a call.
  while (n > 0) {
    const ssize_t put = write(fd(file), buf, n);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return fail(error);
    }
    // Without this test, a write that takes nothing would repeat forever.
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

int createTempIn(FileHandle directory, unsigned mode, std::uint64_t* sequence, std::string* name,
                 FileHandle* file, int* error) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (*sequence == 0) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    *sequence =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
        (static_cast<std::uint64_t>(getpid()) << 40) ^
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(sequence)) ^
        static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id())) ^ 1U;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = kTempPrefix;
    while (candidate.size() < kTempNameLength) {
      *sequence = *sequence * 6364136223846793005ULL + 1442695040888963407ULL;
      candidate += kLetters[(*sequence >> 33) % (sizeof kLetters - 1)];
    }
    if (createNewFileAt(directory, candidate.c_str(), mode, file, error)) {
      *name = candidate;
      return 1;
    }
    if (*error != EEXIST)
      return 0;
    // A name taken may be one that someone who foresaw the sequence made ahead: the names
    // after it go on from a start nobody can foresee, so that they cannot all be taken.
    *sequence ^= unforeseeableBits();
  }
  *error = EEXIST;
  return 0;
}

int createNewFileAt(FileHandle directory, const char* name, unsigned mode, FileHandle* file,
                    int* error) {
  const int f =
      openat(fd(directory), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
             static_cast<mode_t>(mode & 0777U));
  if (f < 0)
    return fail(error);
  *file = f;
  return 1;
}

int syncFile(FileHandle file, int* error) {
  if (fsync(fd(file)) != 0)
    return fail(error);
  return 1;
}

// A change of owner can clear the set-user-ID and set-group-ID bits, so setMode has to come after
// it if they are to last.
int setOwner(FileHandle file, unsigned uid, unsigned gid, int* error) {
  if (fchown(fd(file), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
    return fail(error);
  return 1;
}

int setMode(FileHandle file, unsigned mode, int* error) {
  if (fchmod(fd(file), static_cast<mode_t>(mode & kModeBits)) != 0)
    return fail(error);
  return 1;
}

int keepAccessOf(FileHandle, FileHandle, int*) {
  // The owner, group and permission bits are all a file's access rules here.
  return 1;
}

int setTimes(FileHandle file, const FileIdentity& times, int* error) {
  struct timespec t[2];
  // futimens takes the access time first and the modification time second. A later write to the
  // file would set the modification time anew.
  t[0].tv_sec = static_cast<time_t>(times.atimeSec);
  t[0].tv_nsec = times.atimeNsec;
  t[1].tv_sec = static_cast<time_t>(times.mtimeSec);
  t[1].tv_nsec = times.mtimeNsec;
  if (futimens(fd(file), t) != 0)
    return fail(error);
  return 1;
}

int closeFile(FileHandle file, int* error) {
  // An interrupted close counts as done and is not repeated: on Linux the descriptor is already
  // free by then, and a second close could hit one another thread has just opened.
  if (close(fd(file)) != 0 && errno != EINTR)
    return fail(error);
  return 1;
}

int exchangeAt(FileHandle directory, const char* a, const char* b, int* error) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(fd(directory), a, fd(directory), b, RENAME_EXCHANGE) == 0)
    return 1;
  // These codes mean that the kernel or the file system has no exchange. The answer is then -1
  // with *error untouched, apart from the 0 of an exchange that was tried and failed.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
    return -1;
  return fail(error);
#else
  (void)directory;
  (void)a;
  (void)b;
  (void)error;
  return -1;
#endif
}

int renameAt(FileHandle directory, const char* from, const char* to, int* error) {
  if (renameat(fd(directory), from, fd(directory), to) != 0)
    return fail(error);
  return 1;
}

int removeAt(FileHandle directory, const char* name, int* error) {
  if (unlinkat(fd(directory), name, 0) != 0)
    return fail(error);
  return 1;
}

int syncDirectory(FileHandle directory, int* error) {
  // Some file systems cannot flush a directory and say so with EINVAL: nothing to wait for.
  if (fsync(fd(directory)) != 0 && errno != EINVAL)
    return fail(error);
  return 1;
}

int listDirectory(FileHandle directory, void (*add)(const DirectoryEntry& entry, void* context),
                  void* context, int* error) {
  // A description of its own, read from its start whatever was read through directory.
  const int f = openat(fd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0)
    return fail(error);
  DIR* dir = fdopendir(f);
  if (!dir) {
    const int code = errno;
    close(f);
    *error = code;
    return 0;
  }
  DirectoryEntry e;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (!entry)
      break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    e.name = name;
    e.inodeKnown = 1;
    e.inode = static_cast<std::uint64_t>(entry->d_ino);
#ifdef DT_UNKNOWN
    e.typeKnown = entry->d_type != DT_UNKNOWN;
    e.type = entry->d_type == DT_REG   ? FileType::REGULAR
             : entry->d_type == DT_DIR ? FileType::DIRECTORY
             : entry->d_type == DT_LNK ? FileType::SYMLINK
                                       : FileType::OTHER;
#endif
    add(e, context);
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

int isMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

// Opening a link with O_NOFOLLOW gives ELOOP on most systems, but EMLINK on FreeBSD and EFTYPE on
// NetBSD.
int isSymlinkError(int error) {
#if defined(__FreeBSD__) || defined(__NetBSD__)
  if (error == EMLINK || error == EFTYPE)
    return 1;
#endif
  return error == ELOOP;
}
