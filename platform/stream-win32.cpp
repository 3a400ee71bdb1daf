#include "platform/stream.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/unicode-win32.h"

// The runtime keeps descriptors 0 to 2 taken, even for a missing standard handle.
// The runtime keeps the standard descriptors taken, and files are handles besides.
int holdClosedStandardDescriptors() { return 1; }

std::FILE* openInput(const char* name) {
  // By its UTF-16 name: the ANSI code page cannot spell every name a file may have.
  const std::wstring wideName = wide(name);
  if (wideName.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return _wfopen(wideName.c_str(), L"r");
}

static int setMode(std::FILE* stream, int mode) {
  // The runtime translates a text stream's LFs as they are written into its buffer,
  // so what is buffered already has its final form: flush it before the mode changes.
  std::fflush(stream);
  return _setmode(_fileno(stream), mode) != -1;
}

int setUntranslatedMode(std::FILE* stream) { return setMode(stream, _O_BINARY); }

int setTextMode(std::FILE* stream) { return setMode(stream, _O_TEXT); }

int isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) ? 1 : 0; }

int writesInBlocks(std::FILE* stream) { return !_isatty(_fileno(stream)); }

long writeSome(std::FILE* stream, const unsigned char* buf, std::size_t n, int* error) {
  if (n > INT_MAX)
    n = INT_MAX;
  const int put = _write(_fileno(stream), buf, static_cast<unsigned>(n));
  if (put < 0) {
    *error = errno;
    return -1;
  }
  return put;
}

long writeSomeParts(std::FILE* stream, const WritePart* parts, std::size_t count, int* error) {
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i].size > 0)
      return writeSome(stream, parts[i].data, parts[i].size, error);
  }
  return 0;
}

long readAvailable(std::FILE* stream, unsigned char* buf, std::size_t size, int* error) {
  if (size > INT_MAX)
    size = INT_MAX;
  int n = _read(_fileno(stream), buf, static_cast<unsigned>(size));
  if (n < 0) {
    *error = errno;
    return -1;
  }
  return n;
}

namespace {

HANDLE handleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

int regularFileSpan(std::FILE* stream, std::uint64_t* position, std::uint64_t* size) {
  const HANDLE h = handleOf(stream);
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER length;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(h, &length))
    return 0;
  const __int64 at = _lseeki64(_fileno(stream), 0, SEEK_CUR);
  if (at < 0 || length.QuadPart < 0)
    return 0;
  *position = static_cast<std::uint64_t>(at);
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return 1;
}

long readAt(std::FILE* stream, std::uint64_t offset, unsigned char* buf, std::size_t size,
            int* error) {
  // An offset in the request: a handle opened for synchronous use reads there and waits.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD ask = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(handleOf(stream), buf, ask, &got, &at))
    return static_cast<long>(got);
  const DWORD code = GetLastError();
  if (code == ERROR_HANDLE_EOF)
    return 0;
  // As the runtime's _read reports them: a handle not open for reading is a bad one.
  *error = code == ERROR_ACCESS_DENIED ? EBADF : EIO;
  return -1;
}

int setReadPosition(std::FILE* stream, std::uint64_t position) {
  return position <= 0x7FFFFFFFFFFFFFFFu &&
         _lseeki64(_fileno(stream), static_cast<__int64>(position), SEEK_SET) ==
             static_cast<__int64>(position);
}

int isSameRegularFile(std::FILE* a, std::FILE* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  const auto ha = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
  const auto hb = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
  if (GetFileType(ha) != FILE_TYPE_DISK || GetFileType(hb) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(ha, &ia) || !GetFileInformationByHandle(hb, &ib))
    return 0;
  return !(ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

void enlargePipe(std::FILE*) {}

// Not measured on Windows: its pipes get the threads and chunks of any other output.
int writesToPipe(std::FILE*) { return 0; }
