#ifndef EOLMORPH_PLATFORM_STREAM_H_
#define EOLMORPH_PLATFORM_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// Gives each closed standard descriptor (0, 1, 2) a stand-in that fails as a closed one
/// would (stdin unreadable, stdout and stderr unwritable), so that no file opened later
/// takes its number and gets what is meant for them. Call before opening anything.
/// Returns 1 on success, 0 when a stand-in could not be had.
int holdClosedStandardDescriptors();

/// Opens an existing file (named in UTF-8 on Windows) for reading in text mode; null when name is
/// missing, is a directory or cannot be read.
std::FILE* openInput(const char* name);

/// Switches the descriptor beneath stream to untranslated mode. Bytes already
/// buffered keep the form they were written in. Returns 1 on success, 0 on failure.
int setUntranslatedMode(std::FILE* stream);

/// Switches the descriptor beneath stream back to text mode, as setUntranslatedMode.
int setTextMode(std::FILE* stream);

/// Reads what stream's descriptor has available, up to size bytes, waiting only when
/// nothing is. Returns the count, 0 at end of input, or -1 with *error set.
long readAvailable(std::FILE* stream, unsigned char* buf, std::size_t size, int* error);

/// Whether stream reads a regular file; if so, sets *position to where its descriptor reads
/// next and *size to the file's size now. Returns 0 for anything else (a pipe, a device).
int regularFileSpan(std::FILE* stream, std::uint64_t* position, std::uint64_t* size);

/// Reads up to size bytes of the regular file beneath stream, from offset on, from any
/// thread; where the descriptor reads next is left unspecified (see setReadPosition).
/// Returns the count, 0 at the file's end, or -1 with *error set.
long readAt(std::FILE* stream, std::uint64_t offset, unsigned char* buf, std::size_t size,
            int* error);

/// Moves where stream's descriptor reads next to position. Returns 1 on success.
int setReadPosition(std::FILE* stream, std::uint64_t position);

/// Whether stream writes in blocks rather than line by line (it is not a terminal), so that a
/// large write may go past its buffer.
int writesInBlocks(std::FILE* stream);

/// Whether stream is a terminal (on Windows, a console), which a line redrawn in place may
/// be written to.
int isTerminal(std::FILE* stream);

/// Writes up to n bytes straight to stream's descriptor, past its buffer. Returns the count
/// written, or -1 with *error set.
long writeSome(std::FILE* stream, const unsigned char* buf, std::size_t n, int* error);

/// One stretch of bytes of a gathered write.
struct WritePart {
  const unsigned char* data;
  std::size_t size;
};

/// As writeSome, for the parts' bytes one after the other, in one call where the system has
/// one (on Windows, the first part that is not empty). Returns the count written, or -1
/// with *error set.
long writeSomeParts(std::FILE* stream, const WritePart* parts, std::size_t count, int* error);

/// Whether stream writes into a pipe (a FIFO included). On Windows, always 0: its pipes
/// are written as files are.
int writesToPipe(std::FILE* stream);

/// Whether a and b are open on the same regular file.
int isSameRegularFile(std::FILE* a, std::FILE* b);

/// When stream writes to a pipe, asks for a larger pipe, so that a large write wakes the
/// reader fewer times; where that cannot be had, nothing changes.
void enlargePipe(std::FILE* stream);

#endif  // EOLMORPH_PLATFORM_STREAM_H_
