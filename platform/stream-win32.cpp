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
