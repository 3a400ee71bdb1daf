/*
 * Carries out the file operations on Windows. openParentOf turns a path into an open directory
 * handle and one last name, refusing reparse points among the directories below the root; later
 * steps take that handle and a name, which openRelative opens without resolving the path again.
 * Handles travel as FileHandle values, and names pass through wide and narrow on their way in and
 * out. A failure is returned as 0, or -1 from the reads, with a Win32 code in *error; NTSTATUS
 * values are translated to such codes first.
 */
#include "platform/files.h"

#include "platform/unicode-win32.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

namespace {

/// The attributes a converted file keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

/// 100-nanosecond ticks from 1601 to 1970.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

// Undoes the cast by which the opening functions store a HANDLE in a FileHandle.
HANDLE handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Must run before any other call that may change the thread's last error, such as CloseHandle. A
// last error of 0 is replaced so that a failure never carries the code for success, and the result
// 0 lets callers write "return fail(error)".
int fail(int* error) {
  const DWORD code = GetLastError();
  *error = code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE;
  return 0;
}

// 116444736015000000 ticks are 15000000 past the epoch, which gives 1 second and 500000000
// nanoseconds. Division truncates toward zero, so before 1970 both parts are zero or negative: one
// tick before the epoch gives 0 and -100.
void splitTime(const FILETIME& t, std::int64_t* sec, long* nsec) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const std::int64_t sinceEpoch =
      static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kUnixEpochTicks);
  *sec = sinceEpoch / static_cast<std::int64_t>(kTicksPerSecond);
  *nsec = static_cast<long>(sinceEpoch % static_cast<std::int64_t>(kTicksPerSecond)) * 100;
}

// The inverse of splitTime, also for negative parts, because they are added with their signs.
// Anything finer than 100 nanoseconds is dropped.
FILETIME joinTime(std::int64_t sec, long nsec) {
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(sec * static_cast<std::int64_t>(kTicksPerSecond) + nsec / 100 +
                                 static_cast<std::int64_t>(kUnixEpochTicks));
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFU);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

// The reparse point is tested first because a junction or a link to a directory carries the
// directory attribute too, and would otherwise be reported as a directory to descend into.
FileType typeOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return FileType::SYMLINK;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return FileType::DIRECTORY;
  return FileType::REGULAR;
}

int describeHandle(HANDLE h, FileIdentity* identity, int* error) {
  if (GetFileType(h) != FILE_TYPE_DISK) {
    // A device (NUL, CON), a pipe: nothing a file's information describes.
    *identity = FileIdentity();
    identity->type = FileType::OTHER;
    return 1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info))
    return fail(error);
  identity->type = typeOfAttributes(info.dwFileAttributes);
  identity->device = info.dwVolumeSerialNumber;
  // The index identifies a file within its volume only, so it means something just together with
  // device.
  identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  splitTime(info.ftLastWriteTime, &identity->mtimeSec, &identity->mtimeNsec);
  splitTime(info.ftLastAccessTime, &identity->atimeSec, &identity->atimeNsec);
  // Here mode holds attribute bits, not permissions, and setMode takes them back in the same form.
  // A read-only file with the archive bit gives 0x21; a file whose sole attribute is
  // FILE_ATTRIBUTE_NORMAL gives 0.
  identity->mode = info.dwFileAttributes & kKeptAttributes;
  identity->uid = 0;
  identity->gid = 0;
  identity->nlink = info.nNumberOfLinks;
  return 1;
}

/// A handle opened by a name relative to directory, with the system's own call: the
/// Windows API has none that opens a name in a directory held open.
HANDLE openRelative(HANDLE directory, const std::wstring& name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, PSECURITY_DESCRIPTOR security, int* error) {
  // The string borrows the name's buffer and counts bytes without a terminator: a name of 5
  // characters has Length 10.
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, directory, security);
  IO_STATUS_BLOCK io;
  HANDLE h = INVALID_HANDLE_VALUE;
  // The synchronous option requires SYNCHRONIZE access, so it is added for all callers. It makes
  // reads and writes on the handle wait until they are done and keeps a file position, on which
  // readSome, writeAll and rewindFile rely.
  const NTSTATUS status =
      NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Errors are negative NTSTATUS values. They are translated because callers compare with Win32
  // codes, as createTempIn does with ERROR_FILE_EXISTS.
  if (status < 0) {
    *error = static_cast<int>(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Listing is for listDirectory, traversal for opening names below the handle, and reading
// attributes for the reparse point check.
constexpr ACCESS_MASK kDirectoryAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

/// How long a replacement waits, at most, for a file another program holds open.
constexpr DWORD kMostRenameWaitMs = 512;

/// The code for a reparse point met where none is followed.
constexpr int kReparsePointMet = ERROR_CANT_RESOLVE_FILENAME;

/// Opens name in directory as a directory, refusing a reparse point (a symbolic link, a
/// junction), which is opened itself rather than followed and then closed.
HANDLE openDirectoryRelative(HANDLE directory, const std::wstring& name, int* error) {
  const HANDLE h = openRelative(
      directory, name, kDirectoryAccess, kShareAll, FILE_OPEN,
      FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, error);
  if (h == INVALID_HANDLE_VALUE)
    return h;
  BY_HANDLE_FILE_INFORMATION info;
  // A directory whose information cannot be read is refused like a reparse point, since nothing
  // shows that it is not one.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    *error = kReparsePointMet;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

/// How many characters of an absolute path make its root: "C:\", "\\server\share\",
/// "\\?\C:\", "\\?\UNC\server\share\"; 0 for a device ("\\.\NUL").
std::size_t rootLength(const std::wstring& path) {
  // Gives the index just after the given number of backslashes, counted from a starting index; a
  // path that ends sooner is all root. For \\server\share\dir, starting at 2 with two parts, the
  // backslashes are at 8 and 14, so the root has 15 characters.
  auto afterParts = [&path](std::size_t from, int parts) {
    std::size_t i = from;
    for (int part = 0; part < parts; ++part) {
      const std::size_t slash = path.find(L'\\', i);
      if (slash == std::wstring::npos)
        return path.size();
      i = slash + 1;
    }
    return i;
  };
  if (path.compare(0, 4, L"\\\\.\\") == 0)
    return 0;
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    return afterParts(8, 2);
  if (path.compare(0, 4, L"\\\\?\\") == 0)
    return afterParts(4, 1);
  if (path.compare(0, 2, L"\\\\") == 0)
    return afterParts(2, 2);
  return afterParts(0, 1);
}

}  // namespace

const char kPathSeparator = '\\';
const int kNotPermitted = ERROR_ACCESS_DENIED;
const int kSymlinkMet = kReparsePointMet;

// The access time is left out, as reading a file may change it, and so are uid and gid, which
// describeHandle sets to 0.
int sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.type == b.type && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec && a.mode == b.mode &&
         a.nlink == b.nlink;
}

// C:\a\b.txt gives an open handle to C:\a and the name b.txt. The caller owns the handle and has
// to close it. *directory and *name are written on success only.
int openParentOf(const char* path, FileHandle* directory, std::string* name, int* symlinkOnPath,
                 int* error) {
  *symlinkOnPath = 0;
  const std::wstring given = wide(path);
  if (given.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  // The Windows API takes "." and ".." by the letters of a path, not by the directories'
  // entries: so are they taken here, before any name is opened.
  const DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  if (n == 0 || GetFullPathNameW(given.c_str(), n, &full[0], nullptr) == 0)
    return fail(error);
  // The size the system asked for includes the terminating null, which would otherwise become part
  // of the last name.
  full.resize(std::wcslen(full.c_str()));
  const std::size_t root = rootLength(full);
  if (root == 0) {
    // A device: described as what it is, never a directory's entry.
    const HANDLE h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return fail(error);
    *directory = reinterpret_cast<FileHandle>(h);
    *name = ".";
    // With "." as the name, statAt describes this handle itself instead of opening a name below
    // it.
    return 1;
  }
  const char last = given.back() == L'\\' || given.back() == L'/' ? '\\' : 'x';
  const std::wstring start = full.substr(0, root);
  // The root is opened by its path; each directory after it is opened from its parent's handle, so
  // a directory renamed or replaced meanwhile cannot redirect the steps already taken.
  HANDLE dir = CreateFileW(start.c_str(), kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE)
    return fail(error);
  std::vector<std::wstring> names;
  for (std::size_t i = root; i < full.size();) {
    std::size_t end = full.find(L'\\', i);
    if (end == std::wstring::npos)
      end = full.size();
    if (end > i)
      names.push_back(full.substr(i, end - i));
    i = end + 1;
  }
  std::wstring lastName = L".";
  if (last != '\\' && !names.empty()) {
    lastName = names.back();
    names.pop_back();
  }
  for (const std::wstring& step : names) {
    const HANDLE next = openDirectoryRelative(dir, step, error);
    // A link on the way ends the walk here, where the POSIX version may follow it.
    if (next == INVALID_HANDLE_VALUE) {
      *symlinkOnPath = *error == kReparsePointMet;
      CloseHandle(dir);
      return 0;
    }
    CloseHandle(dir);
    dir = next;
  }
  *directory = reinterpret_cast<FileHandle>(dir);
  *name = narrow(lastName.c_str());
  return 1;
}

// Opens a link itself, so it is described as SYMLINK and not as its target. Asking for attributes
// alone lets the open succeed even where another program shares the file with nobody.
int statAt(FileHandle directory, const char* name, FileIdentity* identity, int* error) {
  if (std::strcmp(name, ".") == 0)
    return describeHandle(handle(directory), identity, error);
  const HANDLE h =
      openRelative(handle(directory), wide(name), FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                   FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, error);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  const int ok = describeHandle(h, identity, error);
  CloseHandle(h);
  return ok;
}

// A directory is refused, but a reparse point is opened as itself: identityOf on the handle then
// reports SYMLINK. Others may still write, rename or delete the file while it is read.
int openForReadingAt(FileHandle directory, const char* name, FileHandle* file, int* error) {
  const HANDLE h = openRelative(
      handle(directory), wide(name), GENERIC_READ, kShareAll, FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY, nullptr, error);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  *file = reinterpret_cast<FileHandle>(h);
  return 1;
}

// Windows has no leases a program can take on a local file (platform/lease.h): an open
// that another program's sharing mode refuses is refused for good.
int openWaitsOnLease(int) { return 0; }

int openForReadingWaitingAt(FileHandle directory, const char* name, FileHandle* file, int* error) {
  return openForReadingAt(directory, name, file, error);
}

int openDirectoryAt(FileHandle directory, const char* name, FileHandle* opened, int* error) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (std::strcmp(name, "..") == 0) {
    // No name opens a directory's parent relative to it: its parent by the path the system
    // gives for it, checked to hold it.
    const DWORD n = GetFinalPathNameByHandleW(handle(directory), nullptr, 0, 0);
    std::wstring path(n, L'\0');
    if (n == 0 || GetFinalPathNameByHandleW(handle(directory), &path[0], n, 0) == 0)
      return fail(error);
    path.resize(std::wcslen(path.c_str()));
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || slash + 1 <= rootLength(path))
      path.resize(rootLength(path));
    else
      path.resize(slash);
    h = CreateFileW(path.c_str(), kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return fail(error);
  } else {
    // An empty name relative to a handle opens the same directory again. The result is a second
    // handle, closed separately from the first.
    h = openDirectoryRelative(handle(directory), std::strcmp(name, ".") == 0 ? L"" : wide(name),
                              error);
    if (h == INVALID_HANDLE_VALUE)
      return 0;
  }
  *opened = reinterpret_cast<FileHandle>(h);
  return 1;
}

int identityOf(FileHandle file, FileIdentity* identity, int* error) {
  return describeHandle(handle(file), identity, error);
}

int identityOfStandardStream(int toError, FileIdentity* identity, int* error) {
  const HANDLE h = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  // A process without such a stream gets a null handle and no last error, so the code is set by
  // hand. The handle belongs to the process and is not closed here.
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    *error = ERROR_INVALID_HANDLE;
    return 0;
  }
  return describeHandle(h, identity, error);
}

long readSome(FileHandle file, unsigned char* buf, std::size_t size, int* error) {
  // One call reads at most 1 GiB, which fits both the DWORD count and the 32-bit long returned. A
  // larger request therefore comes back short, and callers have to go on until 0, the end of the
  // file.
  const DWORD want = size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(handle(file), buf, want, &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF)
      return 0;
    fail(error);
    return -1;
  }
  return static_cast<long>(got);
}

long readSomeAt(FileHandle file, std::uint64_t offset, unsigned char* buf, std::size_t size,
                int* error) {
  // An offset in the request: a handle opened for synchronous use reads there and waits.
  OVERLAPPED at = {};
  // An offset of 5 GiB, 0x140000000, is split into 0x40000000 and 1. Although the offset is
  // explicit, the read still moves the position of a synchronous handle, so a later readSome needs
  // rewindFile first.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(handle(file), buf, want, &got, &at)) {
    // With an explicit offset, a read at or past the end fails with this code instead of
    // succeeding with 0 bytes, so it is turned into the usual 0.
    if (GetLastError() == ERROR_HANDLE_EOF)
      return 0;
    fail(error);
    return -1;
  }
  return static_cast<long>(got);
}

// On failure an unknown part of the data may already be in the file, as the count written is not
// reported.
int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error) {
  while (n > 0) {
    const DWORD want = n > 0x40000000U ? 0x40000000U : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(handle(file), buf, want, &put, nullptr))
      return fail(error);
    // A write that succeeds without taking a byte would otherwise repeat for ever.
    if (put == 0) {
      *error = ERROR_WRITE_FAULT;
      return 0;
    }
    buf += put;
    n -= put;
  }
  return 1;
}

int rewindFile(FileHandle file, int* error) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(handle(file), zero, nullptr, FILE_BEGIN))
    return fail(error);
  return 1;
}

int createTempIn(FileHandle directory, unsigned mode, std::uint64_t* sequence, std::string* name,
                 FileHandle* file, int* error) {
  // Lower case only, as names are matched without regard to case: two candidates differing just in
  // case would collide.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Zero means not yet seeded. Time, process, thread and address are mixed so that parallel runs
  // start at different names; the caller keeps the value, and later calls go on from it.
  if (*sequence == 0)
    *sequence = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20) ^
                (static_cast<std::uint64_t>(GetCurrentThreadId()) << 40) ^
                reinterpret_cast<std::uintptr_t>(sequence) ^ 1U;
  *error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = kTempPrefix;
    while (candidate.size() < kTempNameLength) {
      *sequence = *sequence * 6364136223846793005ULL + 1442695040888963407ULL;
      // The upper bits are used because the low bits of such a generator repeat after short
      // periods. The - 1 leaves out the string's terminator.
      candidate += kLetters[(*sequence >> 33) % (sizeof kLetters - 1)];
    }
    if (createNewFileAt(directory, candidate.c_str(), mode, file, error)) {
      *name = candidate;
      return 1;
    }
    // Only a name already taken is worth another candidate; any other error would most likely meet
    // the next one too.
    if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS)
      return 0;
  }
  return 0;
}

int createNewFileAt(FileHandle directory, const char* name, unsigned, FileHandle* file,
                    int* error) {
  // Its owner's alone: a protected list that grants its owner everything and nobody else
  // anything, until the original's permissions are given to it.
  PSECURITY_DESCRIPTOR ownerOnly = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                            &ownerOnly, nullptr))
    return fail(error);
  // FILE_CREATE fails if the name exists, so nothing is ever overwritten. Sharing is 0, so the
  // handle has to be closed before renameAt or removeAt can open the name. WRITE_DAC is requested
  // now because keepAccessOf later sets the access list through this handle.
  const HANDLE h =
      openRelative(handle(directory), wide(name),
                   GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0, FILE_CREATE,
                   FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, ownerOnly, error);
  // The descriptor is needed until the file is created. A failure's code is already in *error, so
  // freeing cannot disturb it.
  LocalFree(ownerOnly);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  *file = reinterpret_cast<FileHandle>(h);
  return 1;
}

// The handle needs write access, as one from createNewFileAt has; one from openForReadingAt is
// refused.
int syncFile(FileHandle file, int* error) {
  if (!FlushFileBuffers(handle(file)))
    return fail(error);
  return 1;
}

int setOwner(FileHandle, unsigned, unsigned, int*) {
  // Windows files keep no POSIX owner and group: identities describe them as 0.
  return 1;
}

int setMode(FileHandle file, unsigned mode, int* error) {
  FILE_BASIC_INFO info;
  // A time of 0 in this structure means "leave unchanged", so the file keeps its times.
  std::memset(&info, 0, sizeof info);
  // Attributes of 0 would also mean "leave unchanged": a mode of 0 has to be written as
  // FILE_ATTRIBUTE_NORMAL to clear what the file has.
  info.FileAttributes = mode != 0 ? mode : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle(file), FileBasicInfo, &info, sizeof info))
    return fail(error);
  return 1;
}

int keepAccessOf(FileHandle original, FileHandle file, int* error) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // This call and SetSecurityInfo return their error code directly, so fail and the last error
  // play no part here.
  DWORD code = GetSecurityInfo(handle(original), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, &dacl, nullptr, &descriptor);
  if (code == ERROR_SUCCESS) {
    // Says whether the list is shut off from the directory's inherited entries. Without the flag,
    // a protected original could yield a file that gains entries from its directory.
    const SECURITY_INFORMATION how =
        DACL_SECURITY_INFORMATION |
        (GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                 (control & SE_DACL_PROTECTED) != 0
             ? PROTECTED_DACL_SECURITY_INFORMATION
             : UNPROTECTED_DACL_SECURITY_INFORMATION);
    // dacl points into descriptor, which may therefore be freed only after this call.
    code = SetSecurityInfo(handle(file), SE_FILE_OBJECT, how, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
  }
  if (code != ERROR_SUCCESS) {
    *error = static_cast<int>(code);
    return 0;
  }
  return 1;
}

int setTimes(FileHandle file, const FileIdentity& times, int* error) {
  const FILETIME atime = joinTime(times.atimeSec, times.atimeNsec);
  const FILETIME mtime = joinTime(times.mtimeSec, times.mtimeNsec);
  // The null argument leaves the creation time as it is.
  if (!SetFileTime(handle(file), nullptr, &atime, &mtime))
    return fail(error);
  return 1;
}

int closeFile(FileHandle file, int* error) {
  if (!CloseHandle(handle(file)))
    return fail(error);
  return 1;
}

// -1 says that the system has no such step, as distinct from 0, a failure; *error is not set.
int exchangeAt(FileHandle, const char*, const char*, int*) { return -1; }

namespace {

/// Sets the attributes of name in directory; its handle stays open in *opened when asked.
int setAttributesAt(HANDLE directory, const std::wstring& name, DWORD attributes, int* error) {
  // Write access to attributes alone does not conflict with the sharing mode of a program that has
  // the file open.
  const HANDLE h = openRelative(directory, name, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, error);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  FILE_BASIC_INFO info;
  std::memset(&info, 0, sizeof info);
  info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  // fail returns 0 and reads the last error here, before CloseHandle can change it.
  const int ok = SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) || fail(error);
  CloseHandle(h);
  return ok;
}

/// Gives the file open as h the name to in directory, replacing what it names.
int renameHandle(HANDLE h, HANDLE directory, const std::wstring& to, int* error) {
  // The structure ends in the first character of the name, so the rest needs room behind it. As
  // above, lengths are in bytes and no terminator is counted.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + to.size() * sizeof(wchar_t));
  FILE_RENAME_INFORMATION* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = directory;
  info->FileNameLength = static_cast<ULONG>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.c_str(), to.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io;
  const NTSTATUS status =
      NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (status < 0) {
    *error = static_cast<int>(RtlNtStatusToDosError(status));
    return 0;
  }
  return 1;
}

}  // namespace

int renameAt(FileHandle directory, const char* from, const char* to, int* error) {
  const std::wstring target = wide(to);
  // Opened once for all the attempts below, so each retry renames the same file, whatever its old
  // name has come to mean.
  const HANDLE h =
      openRelative(handle(directory), wide(from), DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                   FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, error);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  int ok = renameHandle(h, handle(directory), target, error);
  // A file that another program (an indexer, a virus scanner, this program's walk looking
  // at the next name) has open for a moment cannot be replaced: tried again a few times.
  for (DWORD wait = 1; !ok && wait <= kMostRenameWaitMs &&
                       (*error == ERROR_ACCESS_DENIED || *error == ERROR_SHARING_VIOLATION);
       wait *= 2) {
    FileIdentity now;
    int ignored = 0;
    // A read-only target is refused with the same access error however long one waits, so it goes
    // straight to the step after the loop.
    if (statAt(directory, to, &now, &ignored) && (now.mode & FILE_ATTRIBUTE_READONLY) != 0)
      break;
    // The waits double from 1 to 512 ms: ten of them, 1023 ms in all.
    Sleep(wait);
    ok = renameHandle(h, handle(directory), target, error);
  }
  if (!ok && *error == ERROR_ACCESS_DENIED) {
    // A read-only file cannot be replaced: the attribute is lifted for the moment of the
    // replacement (the new file has it) and put back if the replacement fails.
    FileIdentity old;
    int ignored = 0;
    // Errors of these side steps go to ignored, so that *error still tells why the replacement
    // failed.
    if (statAt(directory, to, &old, &ignored) && (old.mode & FILE_ATTRIBUTE_READONLY) != 0 &&
        setAttributesAt(handle(directory), target, old.mode & ~FILE_ATTRIBUTE_READONLY, &ignored)) {
      ok = renameHandle(h, handle(directory), target, error);
      if (!ok)
        setAttributesAt(handle(directory), target, old.mode, &ignored);
    }
  }
  CloseHandle(h);
  return ok;
}

int removeAt(FileHandle directory, const char* name, int* error) {
  const HANDLE h =
      openRelative(handle(directory), wide(name), DELETE | FILE_WRITE_ATTRIBUTES, kShareAll,
                   FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, error);
  if (h == INVALID_HANDLE_VALUE)
    return 0;
  FILE_DISPOSITION_INFO dispose;
  dispose.DeleteFile = TRUE;
  int ok = SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
  // A read-only file refuses deletion this way. Its attributes are cleared and the deletion is
  // tried once more, which is why the handle was opened with FILE_WRITE_ATTRIBUTES.
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
    FILE_BASIC_INFO info;
    std::memset(&info, 0, sizeof info);
    info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ok = SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) &&
         SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
  }
  if (!ok)
    fail(error);
  // The deletion was just a mark on the file; it takes effect when the last handle closes.
  CloseHandle(h);
  return ok;
}

int syncDirectory(FileHandle, int*) {
  // Windows has no directory to flush: a rename is recorded with the volume's metadata.
  return 1;
}

int listDirectory(FileHandle directory, void (*add)(const DirectoryEntry& entry, void* context),
                  void* context, int* error) {
  std::vector<unsigned char> buffer(64 * 1024);
  DirectoryEntry e;
  // The first query restarts at the first entry, whatever was listed through this handle before.
  // Later queries use the plain class to go on; restarting each time would never reach the end.
  FILE_INFO_BY_HANDLE_CLASS which = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(handle(directory), which, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      // The end of the listing arrives as a failed call with this code, and is the one way to
      // success.
      if (GetLastError() == ERROR_NO_MORE_FILES)
        return 1;
      return fail(error);
    }
    which = FileFullDirectoryInfo;
    // Entries are chained by byte offsets from one to the next, and an offset of 0 marks the last
    // in the buffer.
    for (std::size_t at = 0;;) {
      const FILE_FULL_DIR_INFO* entry =
          reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      // The name has no terminator and its length is in bytes: 10 bytes make 5 characters.
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        e.name = narrow(name.c_str());
        e.typeKnown = 1;
        e.type = typeOfAttributes(entry->FileAttributes);
        // The same entry object is filled again for the next name, so add has to copy what it
        // wants to keep.
        add(e, context);
      }
      if (entry->NextEntryOffset == 0)
        break;
      at += entry->NextEntryOffset;
    }
  }
}

std::string describeError(int error) {
  wchar_t* text = nullptr;
  // When the system allocates the text, this argument takes the address of the pointer, hence the
  // cast, and LocalFree releases the result. Inserts are ignored because no arguments are passed
  // for placeholders such as %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || !text)
    return "error " + std::to_string(error);
  std::string out = narrow(text);
  LocalFree(text);
  // System messages usually end in a full stop and a line break, which would spoil a message built
  // around them.
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

int isMissingError(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int isSymlinkError(int error) { return error == kReparsePointMet; }
