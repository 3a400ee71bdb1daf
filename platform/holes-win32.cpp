/*
 * Moves the position and sets the size through the Win32 file pointer, and passes each buffer to
 * the FileOps whole, whatever holes says. Nothing is held back between calls.
 */
#include "platform/holes.h"

#include <windows.h>

#include "platform/file_ops.h"

// Files are written straight through: a sparse file on Windows is one marked so, which the
// conversion does not look for.

namespace {

HANDLE handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

int fail(int* error) {
  const DWORD code = GetLastError();
  *error = code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE;
  return 0;
}

}  // namespace

int hasHoles(FileHandle) { return 0; }

int skipBytes(FileHandle file, std::uint64_t n, int* error) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(n);
  return SetFilePointerEx(handle(file), distance, nullptr, FILE_CURRENT) ? 1 : fail(error);
}

int setFileSize(FileHandle file, std::uint64_t size, int* error) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends the file at the current position, so the pointer has to move
  // first; it stays at size afterwards.
  if (!SetFilePointerEx(handle(file), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle(file)))
    return fail(error);
  return 1;
}

int writeKeepingHoles(HoleWriter* writer, const unsigned char* buf, std::size_t n, int* error) {
  FileOps& ops = writer->ops ? *writer->ops : systemFileOps();
  if (!ops.writeAll(writer->file, buf, n, error))
    return 0;
  // Counted only once the write succeeded, so a failed call leaves at unchanged.
  writer->at += n;
  return 1;
}

int finishKeepingHoles(HoleWriter*, int*) { return 1; }
