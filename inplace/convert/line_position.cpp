/*
 * Works out the column, counted in units from 1, of the first offset found off the target
 * convention, while text is counted block by block. Until one is found, each block passed moves
 * the recorded line start on, so earlier blocks need not be kept; blocks must come in order, with
 * finishCounting last.
 */
#include "inplace/convert/line_position.h"

#include "engine/line_ending_engine.h"

namespace {

/// The value of the unit of e at p.
std::uint32_t unitAt(TextEncoding e, const unsigned char* p) {
  const std::size_t w = unitWidth(e);
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < w; ++k)
    v = v << 8 | p[bigEndian(e) ? k : w - 1 - k];
  return v;
}

/// The offset of the last CR or LF unit in block[0, end), or end when there is none.
std::size_t lastEnding(TextEncoding e, const unsigned char* block, std::size_t end) {
  const std::size_t w = unitWidth(e);
  // A partial unit at the tail is left out: with 2-byte units and end 7, the units at 4, 2 and 0
  // are looked at.
  for (std::size_t i = end / w * w; i >= w; i -= w) {
    const std::uint32_t u = unitAt(e, block + i - w);
    if (u == '\r' || u == '\n')
      return i - w;
  }
  return end;
}

}  // namespace

void passBlock(LineStart* line, const unsigned char* block, std::size_t n, std::uint64_t blockStart,
               TextEncoding e) {
  const std::size_t w = unitWidth(e);
  const std::size_t last = lastEnding(e, block, n);
  if (last == n)
    return;
  // A CR that closes the block may be judged after the next block is seen, so the start of the
  // line it ends is kept too.
  if (last + w == n && unitAt(e, block + last) == '\r') {
    const std::size_t before = lastEnding(e, block, last);
    line->beforeLastCR = before == last ? line->start : blockStart + before + w;
  } else {
    line->beforeLastCR = blockStart + last + w;
  }
  line->start = blockStart + last + w;
}

std::uint64_t columnAt(const LineStart& line, const unsigned char* block, std::size_t n,
                       std::uint64_t blockStart, std::uint64_t offset, TextEncoding e) {
  const std::size_t w = unitWidth(e);
  if (offset < blockStart)
    return (offset - line.beforeLastCR) / w + 1;
  const auto at = static_cast<std::size_t>(offset - blockStart);
  const std::size_t before = lastEnding(e, block, at < n ? at : n);
  // The ending lies one unit ahead of its line's start, which replaces the + 1: 2-byte units,
  // blockStart 0, before 4 and offset 10 give column 3.
  if (before != (at < n ? at : n))
    return (offset - (blockStart + before)) / w;
  return (offset - line.start) / w + 1;
}

void countBlock(CountingScan* count, const unsigned char* in, std::size_t n) {
  // Taken before counting, as it must be the offset of this block's first byte.
  const std::uint64_t start = count->counts.bytes;
  const int looking = count->counts.firstOffLine == 0 && isConvention(count->counts.target);
  countTextRange(count->encoding, &count->state, &count->counts, in, n);
  if (!looking)
    return;
  if (count->counts.firstOffLine != 0)
    count->column =
        columnAt(count->line, in, n, start, count->counts.firstOffOffset, count->encoding);
  else
    passBlock(&count->line, in, n, start, count->encoding);
}

LineEndingKind finishCounting(CountingScan* count) {
  const int looking = count->counts.firstOffLine == 0;
  const auto w = static_cast<unsigned>(unitWidth(count->encoding));
  const LineEndingKind kind = finishUnitCount(&count->state, &count->counts, w);
  if (looking && count->counts.firstOffLine != 0)
    count->column = columnOfFinalCR(count->line, count->counts.firstOffOffset, count->encoding);
  count->done = 1;
  return kind;
}
