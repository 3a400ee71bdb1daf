#include "platform/holes.h"

// Files are written straight through: a sparse file on Windows is one marked so, which the
// conversion does not look for.

int hasHoles(FileHandle) { return 0; }

int writeKeepingHoles(HoleWriter* writer, const unsigned char* buf, std::size_t n, int* error) {
  if (!writeAll(writer->file, buf, n, error))
    return 0;
  writer->at += n;
  return 1;
}

int finishKeepingHoles(HoleWriter*, int*) { return 1; }
