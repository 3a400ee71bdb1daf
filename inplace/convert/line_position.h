#ifndef EOLMORPH_INPLACE_CONVERT_LINE_POSITION_H_
#define EOLMORPH_INPLACE_CONVERT_LINE_POSITION_H_

// The column of a line ending that a counting scan found, for reports that point at it.

#include <cstddef>
#include <cstdint>

#include "engine/line_counts.h"
#include "engine/line_ending_kind.h"
#include "engine/scan_state.h"
#include "engine/text_encoding.h"

/// Where the current line of an input began, carried from one block of it to the next;
/// offsets count from the input's start.
struct LineStart {
  std::uint64_t start = 0;         ///< The offset just after the last CR or LF seen.
  std::uint64_t beforeLastCR = 0;  ///< The same, less a CR that ended the last block.
};

/// Notes in *line the line endings of block, which starts at offset blockStart: CR and LF
/// bytes, or with code units of e CR and LF units (the block then whole units).
void passBlock(LineStart* line, const unsigned char* block, std::size_t n, std::uint64_t blockStart,
               TextEncoding e = TextEncoding::BYTES);

/// The column (from 1, in bytes or code units) in its line of the line ending whose first
/// byte is at offset: in block, which starts at blockStart, or the CR that ended the block
/// before it. line is as passBlock left it before block.
std::uint64_t columnAt(const LineStart& line, const unsigned char* block, std::size_t n,
                       std::uint64_t blockStart, std::uint64_t offset,
                       TextEncoding e = TextEncoding::BYTES);

/// The column of a CR that ends the input, with line as passBlock left it after the last block.
inline std::uint64_t columnOfFinalCR(const LineStart& line, std::uint64_t offset,
                                     TextEncoding e = TextEncoding::BYTES) {
  return (offset - line.beforeLastCR) / unitWidth(e) + 1;
}

/// An input's counting scan, block by block: its state, its counts, and the column of the
/// first line ending not in counts.target's form.
struct CountingScan {
  TextEncoding encoding = TextEncoding::BYTES;  ///< Set by the caller: how the input is stored.
  ScanState state;
  LineCounts counts;
  LineStart line;
  std::uint64_t column = 0;
  int done = 0;  ///< The input was counted to its end.
};

/// Counts in[0, n), the bytes of the input from count->counts.bytes on (whole units of
/// count->encoding).
void countBlock(CountingScan* count, const unsigned char* in, std::size_t n);

/// Ends the counting scan (finishCount) and returns the input's kind.
LineEndingKind finishCounting(CountingScan* count);

#endif  // EOLMORPH_INPLACE_CONVERT_LINE_POSITION_H_
