#include "platform/stream.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <io.h>

std::FILE* openInput(const char* name) { return std::fopen(name, "r"); }

static int setMode(std::FILE* stream, int mode) {
  // The runtime translates a text stream's LFs as they are written into its buffer,
  // so what is buffered already has its final form: flush it before the mode changes.
  std::fflush(stream);
  return _setmode(_fileno(stream), mode) != -1;
}

int setUntranslatedMode(std::FILE* stream) { return setMode(stream, _O_BINARY); }

int setTextMode(std::FILE* stream) { return setMode(stream, _O_TEXT); }

int writesInBlocks(std::FILE* stream) { return !_isatty(_fileno(stream)); }

int writeThrough(std::FILE* stream, const unsigned char* buf, std::size_t n, int* error) {
  if (std::fflush(stream) != 0) {
    *error = errno;
    return 0;
  }
  while (n > 0) {
    const unsigned part = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    const int put = _write(_fileno(stream), buf, part);
    if (put < 0) {
      *error = errno;
      return 0;
    }
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return 1;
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
