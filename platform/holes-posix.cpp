/*
 * Turns a stream of bytes into writes of data and forward skips over zero blocks, which leave
 * ranges that were never written. writeKeepingHoles cuts its input at multiples of kHoleBlock,
 * carrying a partial block from call to call in the HoleWriter, and writeBlocks passes the whole
 * ones on to the FileOps. finishKeepingHoles must come last, since it alone writes the carried
 * tail and sets the length from the running count.
 */
#include "platform/holes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_ops.h"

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

FileOps& opsOf(const HoleWriter& writer) { return writer.ops ? *writer.ops : systemFileOps(); }

/// Writes the whole blocks at buf, n a multiple of kHoleBlock: runs of data written at once,
/// runs of zero blocks skipped.
int writeBlocks(const HoleWriter& writer, const unsigned char* buf, std::size_t n, int* error) {
  FileOps& ops = opsOf(writer);
  std::size_t i = 0;
  while (i < n) {
    const int zero = allZero(buf + i, kHoleBlock);
    std::size_t end = i + kHoleBlock;
    // Neighbouring blocks of one kind are joined: two data blocks and then three zero ones make
    // one write of 8192 bytes and one skip of 12288.
    while (end < n && allZero(buf + end, kHoleBlock) == zero)
      end += kHoleBlock;
    if (zero ? !ops.skipBytes(writer.file, end - i, error)
             : !ops.writeAll(writer.file, buf + i, end - i, error))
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
  // Finding the hole moved the position, so it is put back before the answer counts; otherwise the
  // block count below decides.
  if (hole >= 0 && lseek(fd(file), position, SEEK_SET) == position)
    return hole < st.st_size;
#endif
  // st_blocks counts units of 512 bytes: a file of 1048576 bytes with 8 blocks has 4096 on disk,
  // so it has a hole.
  return static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

int writeKeepingHoles(HoleWriter* writer, const unsigned char* buf, std::size_t n, int* error) {
  if (!writer->holes) {
    if (!opsOf(*writer).writeAll(writer->file, buf, n, error))
      return 0;
    writer->at += n;
    return 1;
  }
  writer->at += n;
  if (writer->held > 0) {
    // With 4000 bytes held and 5000 coming, 96 complete the block; of the other 4904, 4096 go
    // straight on and 808 are held.
    const std::size_t take = std::min(n, kHoleBlock - writer->held);
    std::memcpy(writer->block + writer->held, buf, take);
    writer->held += take;
    buf += take;
    n -= take;
    if (writer->held < kHoleBlock)
      return 1;
    writer->held = 0;
    if (!writeBlocks(*writer, writer->block, kHoleBlock, error))
      return 0;
  }
  const std::size_t whole = n - n % kHoleBlock;
  if (!writeBlocks(*writer, buf, whole, error))
    return 0;
  writer->held = n - whole;
  std::memcpy(writer->block, buf + whole, writer->held);
  return 1;
}

int finishKeepingHoles(HoleWriter* writer, int* error) {
  if (!writer->holes)
    return 1;
  // A tail of zero bytes needs no write, because setting the size below extends the file over it.
  if (writer->held > 0 && !allZero(writer->block, writer->held) &&
      !opsOf(*writer).writeAll(writer->file, writer->block, writer->held, error))
    return 0;
  writer->held = 0;
  return opsOf(*writer).setFileSize(writer->file, writer->at, error);
}

int skipBytes(FileHandle file, std::uint64_t n, int* error) {
  if (lseek(fd(file), static_cast<off_t>(n), SEEK_CUR) < 0)
    return fail(error);
  return 1;
}

int setFileSize(FileHandle file, std::uint64_t size, int* error) {
  if (ftruncate(fd(file), static_cast<off_t>(size)) != 0)
    return fail(error);
  return 1;
}
