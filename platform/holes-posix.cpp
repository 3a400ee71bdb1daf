#include "platform/holes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int fd(FileHandle file) { return static_cast<int>(file); }

int fail(int* error) {
  *error = errno != 0 ? errno : EIO;
  return 0;
}

int allZero(const unsigned char* p, std::size_t n) {
  // The first byte, then the block against itself shifted by one: every byte equals the next.
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

/// Skips n bytes of the new file, leaving them a hole.
int skip(FileHandle file, std::size_t n, int* error) {
  if (lseek(fd(file), static_cast<off_t>(n), SEEK_CUR) < 0)
    return fail(error);
  return 1;
}

/// Writes the whole blocks at buf, n a multiple of kHoleBlock: runs of data written at once,
/// runs of zero blocks skipped.
int writeBlocks(FileHandle file, const unsigned char* buf, std::size_t n, int* error) {
  std::size_t i = 0;
  while (i < n) {
    const int zero = allZero(buf + i, kHoleBlock);
    std::size_t end = i + kHoleBlock;
    while (end < n && allZero(buf + end, kHoleBlock) == zero)
      end += kHoleBlock;
    if (zero ? !skip(file, end - i, error) : !writeAll(file, buf + i, end - i, error))
      return 0;
    i = end;
  }
  return 1;
}

}  // namespace

int hasHoles(FileHandle file) {
  struct stat st;
  if (fstat(fd(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
    return 0;
#ifdef SEEK_HOLE
  // The first hole: the end of the file, where the file has none (or the system cannot tell).
  const off_t position = lseek(fd(file), 0, SEEK_CUR);
  const off_t hole = position < 0 ? -1 : lseek(fd(file), 0, SEEK_HOLE);
  if (hole >= 0 && lseek(fd(file), position, SEEK_SET) == position)
    return hole < st.st_size;
#endif
  return static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

int writeKeepingHoles(HoleWriter* writer, const unsigned char* buf, std::size_t n, int* error) {
  if (!writer->holes) {
    if (!writeAll(writer->file, buf, n, error))
      return 0;
    writer->at += n;
    return 1;
  }
  writer->at += n;
  if (writer->held > 0) {
    const std::size_t take = std::min(n, kHoleBlock - writer->held);
    std::memcpy(writer->block + writer->held, buf, take);
    writer->held += take;
    buf += take;
    n -= take;
    if (writer->held < kHoleBlock)
      return 1;
    writer->held = 0;
    if (!writeBlocks(writer->file, writer->block, kHoleBlock, error))
      return 0;
  }
  const std::size_t whole = n - n % kHoleBlock;
  if (!writeBlocks(writer->file, buf, whole, error))
    return 0;
  writer->held = n - whole;
  std::memcpy(writer->block, buf + whole, writer->held);
  return 1;
}

int finishKeepingHoles(HoleWriter* writer, int* error) {
  if (!writer->holes)
    return 1;
  if (writer->held > 0 && !allZero(writer->block, writer->held) &&
      !writeAll(writer->file, writer->block, writer->held, error))
    return 0;
  writer->held = 0;
  if (ftruncate(fd(writer->file), static_cast<off_t>(writer->at)) != 0)
    return fail(error);
  return 1;
}
