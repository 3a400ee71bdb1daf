#include "inplace/convert/line_position.h"

#include "engine/line_ending_engine.h"

namespace {

/// The index of the last CR or LF in block[0, end), or end when there is none.
std::size_t lastEnding(const unsigned char* block, std::size_t end) {
  for (std::size_t i = end; i > 0; --i) {
    if (block[i - 1] == '\r' || block[i - 1] == '\n')
      return i - 1;
  }
  return end;
}

}  // namespace

void passBlock(LineStart* line, const unsigned char* block, std::size_t n,
               std::uint64_t blockStart) {
  const std::size_t last = lastEnding(block, n);
  if (last == n)
    return;
  if (last + 1 == n && block[last] == '\r') {
    const std::size_t before = lastEnding(block, last);
    line->beforeLastCR = before == last ? line->start : blockStart + before + 1;
  } else {
    line->beforeLastCR = blockStart + last + 1;
  }
  line->start = blockStart + last + 1;
}

std::uint64_t columnAt(const LineStart& line, const unsigned char* block, std::size_t n,
                       std::uint64_t blockStart, std::uint64_t offset) {
  if (offset < blockStart)
    return offset - line.beforeLastCR + 1;
  const auto at = static_cast<std::size_t>(offset - blockStart);
  const std::size_t before = lastEnding(block, at < n ? at : n);
  if (before != (at < n ? at : n))
    return offset - (blockStart + before);
  return offset - line.start + 1;
}

void countBlock(CountingScan* count, const unsigned char* in, std::size_t n) {
  const std::uint64_t start = count->counts.bytes;
  const int looking = count->counts.firstOffLine == 0 && isConvention(count->counts.target);
  countRange(&count->state, &count->counts, in, n);
  if (!looking)
    return;
  if (count->counts.firstOffLine != 0)
    count->column = columnAt(count->line, in, n, start, count->counts.firstOffOffset);
  else
    passBlock(&count->line, in, n, start);
}

LineEndingKind finishCounting(CountingScan* count) {
  const int looking = count->counts.firstOffLine == 0;
  const LineEndingKind kind = finishCount(&count->state, &count->counts);
  if (looking && count->counts.firstOffLine != 0)
    count->column = columnOfFinalCR(count->line, count->counts.firstOffOffset);
  count->done = 1;
  return kind;
}
