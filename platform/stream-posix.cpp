#include "platform/stream.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

std::FILE* openInput(const char* name) {
  std::FILE* f = std::fopen(name, "r");
  if (!f)
    return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

int setUntranslatedMode(std::FILE*) { return 1; }

int setTextMode(std::FILE*) { return 1; }

int writesInBlocks(std::FILE* stream) { return !isatty(fileno(stream)); }

long writeSome(std::FILE* stream, const unsigned char* buf, std::size_t n, int* error) {
  for (;;) {
    ssize_t put = write(fileno(stream), buf, n);
    if (put >= 0)
      return static_cast<long>(put);
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

long readAvailable(std::FILE* stream, unsigned char* buf, std::size_t size, int* error) {
  for (;;) {
    ssize_t n = read(fileno(stream), buf, size);
    if (n >= 0)
      return static_cast<long>(n);
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}
