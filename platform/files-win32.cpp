#include "platform/files.h"

#include "platform/unicode-win32.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

namespace {

/// The attributes a converted file keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

/// 100-nanosecond ticks from 1601 to 1970.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

HANDLE handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

int fail(int* error) {
  const DWORD code = GetLastError();
  *error = code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE;
  return 0;
}

void splitTime(const FILETIME& t, std::int64_t* sec, long* nsec) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const std::int64_t sinceEpoch =
      static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kUnixEpochTicks);
  *sec = sinceEpoch / static_cast<std::int64_t>(kTicksPerSecond);
  *nsec = static_cast<long>(sinceEpoch % static_cast<std::int64_t>(kTicksPerSecond)) * 100;
}

FILETIME joinTime(std::int64_t sec, long nsec) {
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(sec * static_cast<std::int64_t>(kTicksPerSecond) + nsec / 100 +
                                 static_cast<std::int64_t>(kUnixEpochTicks));
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFU);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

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
  identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  splitTime(info.ftLastWriteTime, &identity->mtimeSec, &identity->mtimeNsec);
  splitTime(info.ftLastAccessTime, &identity->atimeSec, &identity->atimeNsec);
  identity->mode = info.dwFileAttributes & kKeptAttributes;
  identity->uid = 0;
  identity->gid = 0;
  identity->nlink = info.nNumberOfLinks;
  return 1;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

/// The directory part of path, with its separator; empty for a bare name.
std::string directoryPrefix(const char* path) {
  std::size_t end = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (isSeparator(path[i]) || (i == 1 && path[i] == ':'))
      end = i + 1;
  }
  return std::string(path, end);
}

}  // namespace

const char kPathSeparator = '\\';

int sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.type == b.type && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec && a.mode == b.mode &&
         a.nlink == b.nlink;
}

int statNoFollow(const char* path, FileIdentity* identity, int* error) {
  const HANDLE h =
      CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(error);
  const int ok = describeHandle(h, identity, error);
  CloseHandle(h);
  return ok;
}

int openForReading(const char* path, FileHandle* file, int* error) {
  const HANDLE h = CreateFileW(
      wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(error);
  *file = reinterpret_cast<FileHandle>(h);
  return 1;
}

int identityOf(FileHandle file, FileIdentity* identity, int* error) {
  return describeHandle(handle(file), identity, error);
}

int identityOfStandardStream(int toError, FileIdentity* identity, int* error) {
  const HANDLE h = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    *error = ERROR_INVALID_HANDLE;
    return 0;
  }
  return describeHandle(h, identity, error);
}

long readSome(FileHandle file, unsigned char* buf, std::size_t size, int* error) {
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

int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error) {
  while (n > 0) {
    const DWORD want = n > 0x40000000U ? 0x40000000U : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(handle(file), buf, want, &put, nullptr))
      return fail(error);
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

int createTempBeside(const char* path, std::string* tempPath, FileHandle* file, int* error) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prefix = directoryPrefix(path);
  std::uint64_t seed = GetTickCount64() ^
                       (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20) ^
                       (static_cast<std::uint64_t>(GetCurrentThreadId()) << 40) ^
                       reinterpret_cast<std::uintptr_t>(tempPath);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + ".eolm-";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
    }
    const HANDLE h = CreateFileW(wide(name.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      *tempPath = name;
      *file = reinterpret_cast<FileHandle>(h);
      return 1;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(error);
  }
  *error = ERROR_FILE_EXISTS;
  return 0;
}

int syncFile(FileHandle file, int* error) {
  if (!FlushFileBuffers(handle(file)))
    return fail(error);
  return 1;
}

int keepOwnerAndMode(FileHandle file, const FileIdentity& original, KeepFailure* failure,
                     int* error) {
  // The new file takes the directory's inherited permissions; the attributes are copied.
  *failure = KeepFailure::MODE;
  FILE_BASIC_INFO info;
  std::memset(&info, 0, sizeof info);
  info.FileAttributes = original.mode != 0 ? original.mode : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle(file), FileBasicInfo, &info, sizeof info))
    return fail(error);
  *failure = KeepFailure::NONE;
  return 1;
}

int keepTimes(FileHandle file, const FileIdentity& original, int* error) {
  const FILETIME atime = joinTime(original.atimeSec, original.atimeNsec);
  const FILETIME mtime = joinTime(original.mtimeSec, original.mtimeNsec);
  if (!SetFileTime(handle(file), nullptr, &atime, &mtime))
    return fail(error);
  return 1;
}

int closeFile(FileHandle file, int* error) {
  if (!CloseHandle(handle(file)))
    return fail(error);
  return 1;
}

int replaceFile(const char* source, const char* target, const FileIdentity& original, int* error) {
  const std::wstring from = wide(source);
  const std::wstring to = wide(target);
  // A read-only file cannot be replaced: the attribute is lifted for the moment of the
  // replacement (the new file has it) and put back if the replacement fails.
  const int readOnly = (original.mode & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetFileAttributesW(to.c_str(), original.mode & ~FILE_ATTRIBUTE_READONLY))
    return fail(error);
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 1;
  fail(error);
  if (readOnly)
    SetFileAttributesW(to.c_str(), original.mode);
  return 0;
}

int removeFile(const char* path, int* error) {
  const std::wstring name = wide(path);
  if (DeleteFileW(name.c_str()))
    return 1;
  if (GetLastError() == ERROR_ACCESS_DENIED &&
      SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL) && DeleteFileW(name.c_str()))
    return 1;
  return fail(error);
}

int syncDirectoryOf(const char*, int*) {
  // The replacement was written through; Windows has no directory to flush.
  return 1;
}

int listDirectory(const char* path, std::vector<DirectoryEntry>* entries, int* error) {
  std::string pattern = path;
  if (!pattern.empty() && !isSeparator(pattern.back()))
    pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(wide(pattern.c_str()).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE)
    return fail(error);
  entries->clear();
  do {
    if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0)
      continue;
    DirectoryEntry e;
    e.name = narrow(data.cFileName);
    e.typeKnown = 1;
    e.type = typeOfAttributes(data.dwFileAttributes);
    entries->push_back(e);
  } while (FindNextFileW(find, &data));
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) {
    *error = static_cast<int>(code);
    return 0;
  }
  return 1;
}

std::string describeError(int error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || !text)
    return "error " + std::to_string(error);
  std::string out = narrow(text);
  LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}
