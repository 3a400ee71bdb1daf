#include "inplace/convert/line_position.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

/// Each line ending of data: its first byte's offset, and where its line began.
struct Ending {
  std::uint64_t offset;
  std::uint64_t lineStart;
};

std::vector<Ending> endingsOf(const std::vector<unsigned char>& data) {
  std::vector<Ending> out;
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\r' && data[i] != '\n')
      continue;
    out.push_back({i, start});
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  return out;
}

// Every line ending of random inputs, split into blocks of every size, is found at the point
// a counting scan reports it: in the block that holds it, in the next one for a CR that ends
// a block, at the end for a CR that ends the input.
TEST(LinePosition, EveryEndingsColumnWhateverTheBlocks) {
  std::mt19937 random(7);
  const unsigned char alphabet[] = {'a', 'b', '\r', '\n'};
  for (int round = 0; round < 300; ++round) {
    std::vector<unsigned char> data(1 + random() % 60);
    for (unsigned char& c : data)
      c = alphabet[random() % 4];
    for (const Ending& e : endingsOf(data)) {
      for (std::size_t size = 1; size <= data.size(); ++size) {
        LineStart line;
        std::uint64_t column = 0;
        for (std::size_t from = 0; from < data.size() && column == 0; from += size) {
          const std::size_t n = std::min(size, data.size() - from);
          const int endsBlock = data[e.offset] == '\r' && e.offset + 1 == from + n;
          const int inBlock = e.offset >= from && e.offset < from + n && !endsBlock;
          const int carried = e.offset + 1 == from && data[e.offset] == '\r';
          if (inBlock || carried)
            column = columnAt(line, data.data() + from, n, from, e.offset);
          passBlock(&line, data.data() + from, n, from);
        }
        if (column == 0)  // the CR at the very end
          column = columnOfFinalCR(line, e.offset);
        ASSERT_EQ(column, e.offset - e.lineStart + 1)
            << "round " << round << " offset " << e.offset << " block " << size;
      }
    }
  }
}

}  // namespace
