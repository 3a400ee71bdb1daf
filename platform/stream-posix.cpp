/*
 * Carries out the stream services with POSIX descriptor calls: the functions that move bytes or a
 * position take the descriptor beneath a FILE and act on it directly, past the FILE's own buffer.
 * A read or write interrupted by a signal is repeated; otherwise it gives a count, which may be
 * short, or -1 with the errno value. readAvailable and setReadPosition work with the descriptor's
 * own position, which regularFileSpan reports, while readAt leaves it alone.
 */
#include "platform/stream.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

/// The pipe size asked for: what Linux lets any user have.
constexpr int kPipeSize = 1 << 20;

}  // namespace

int holdClosedStandardDescriptors() {
  // Goes upward from 0, so that when fd is tried every lower number is already taken.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number is fd itself; the wrong direction makes every use fail EBADF.
    const int held = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held != fd) {
      if (held >= 0)
        close(held);
      return 0;
    }
  }
  return 1;
}

std::FILE* openInput(const char* name) {
  std::FILE* f = std::fopen(name, "r");
  if (!f)
    return nullptr;
  // On Linux fopen opens a directory for reading and only a later read fails, so it is refused
  // here. errno is set after fclose, which may change it.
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

int isTerminal(std::FILE* stream) { return isatty(fileno(stream)) ? 1 : 0; }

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

long writeSomeParts(std::FILE* stream, const WritePart* parts, std::size_t count, int* error) {
  constexpr std::size_t kMost = 16;
  struct iovec pieces[kMost];
  // Parts past the sixteenth wait for another call: of 20 parts, at most the first 16 are written,
  // and the count returned covers only those.
  const std::size_t n = count < kMost ? count : kMost;
  for (std::size_t i = 0; i < n; ++i) {
    pieces[i].iov_base = const_cast<unsigned char*>(parts[i].data);
    pieces[i].iov_len = parts[i].size;
  }
  for (;;) {
    const ssize_t put = writev(fileno(stream), pieces, static_cast<int>(n));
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

int regularFileSpan(std::FILE* stream, std::uint64_t* position, std::uint64_t* size) {
  struct stat st;
  const int fd = fileno(stream);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return 0;
  // A seek by 0 from the current place only reports the position.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || st.st_size < 0)
    return 0;
  *position = static_cast<std::uint64_t>(at);
  *size = static_cast<std::uint64_t>(st.st_size);
  return 1;
}

long readAt(std::FILE* stream, std::uint64_t offset, unsigned char* buf, std::size_t size,
            int* error) {
  // off_t is signed and may be narrower than the offset: a value that turns negative or does not
  // convert back unchanged is refused, not read from a wrong place.
  const auto at = static_cast<off_t>(offset);
  if (at < 0 || static_cast<std::uint64_t>(at) != offset) {
    *error = EOVERFLOW;
    return -1;
  }
  for (;;) {
    // pread takes its own offset, so threads can share the descriptor without moving each other's
    // position.
    const ssize_t n = pread(fileno(stream), buf, size, at);
    if (n >= 0)
      return static_cast<long>(n);
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

int setReadPosition(std::FILE* stream, std::uint64_t position) {
  const auto at = static_cast<off_t>(position);
  return at >= 0 && static_cast<std::uint64_t>(at) == position &&
         lseek(fileno(stream), at, SEEK_SET) == at;
}

int writesToPipe(std::FILE* stream) {
  struct stat st;
  return fstat(fileno(stream), &st) == 0 && S_ISFIFO(st.st_mode);
}

int isSameRegularFile(std::FILE* a, std::FILE* b) {
  struct stat sa, sb;
  if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0)
    return 0;
  // Device and inode together identify a file, so two names linked to one file match.
  return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void enlargePipe(std::FILE* stream) {
#if defined(F_SETPIPE_SZ)
  struct stat st;
  const int fd = fileno(stream);
  // Only ever larger: a pipe that its maker already enlarged further keeps its size.
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && fcntl(fd, F_GETPIPE_SZ) < kPipeSize)
    (void)fcntl(fd, F_SETPIPE_SZ, kPipeSize);
#else
  (void)stream;
  (void)kPipeSize;
#endif
}
