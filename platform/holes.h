#ifndef EOLMORPH_PLATFORM_HOLES_H_
#define EOLMORPH_PLATFORM_HOLES_H_

// Sparse files: a file with holes is rewritten with holes where its new version holds whole
// blocks of zero bytes, so that a conversion does not make it take its full size on disk.
// Each function returns 1 on success and 0 on failure with *error set to the system's code.

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

/// Bytes of a block that becomes a hole: where the new file holds this many zero bytes,
/// starting at a multiple of it, nothing is written.
constexpr std::size_t kHoleBlock = 4096;

/// Whether file has a hole: a range that reads as zero bytes with no disk space behind it.
/// Always 0 where the system cannot tell (and on Windows).
int hasHoles(FileHandle file);

class FileOps;

/// Moves file's position n bytes on, leaving what it passes a hole where nothing is written.
int skipBytes(FileHandle file, std::uint64_t n, int* error);

/// Makes file size bytes long.
int setFileSize(FileHandle file, std::uint64_t size, int* error);

/// Writes a new file from its start: straight through, or with holes for its blocks of
/// zero bytes when holes is 1. Each write, skip and the size at the end go through ops
/// (platform/file_ops.h), the system's when not set.
struct HoleWriter {
  FileOps* ops = nullptr;
  FileHandle file = kNoFile;
  int holes = 0;
  std::uint64_t at = 0;  ///< Bytes taken so far: where the next byte goes.
  std::size_t held = 0;  ///< Of them, bytes of a block not yet whole, kept in block.
  unsigned char block[kHoleBlock] = {};
};

/// Takes the next n bytes of the new file.
int writeKeepingHoles(HoleWriter* writer, const unsigned char* buf, std::size_t n, int* error);

/// Writes what is held back and gives the file its size, which a hole at the end does not.
int finishKeepingHoles(HoleWriter* writer, int* error);

#endif  // EOLMORPH_PLATFORM_HOLES_H_
