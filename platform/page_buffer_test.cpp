/*
 * Checks the alignment of page buffers for sizes from zero to 3 MiB.
 */
#include "platform/page_buffer.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(PageBuffer, StartsAtAPageAndHoldsWhatWasAsked) {
  const std::size_t page = pageSize();
  ASSERT_GE(page, 4096u);
  // True only of a power of two: 4096 & 4095 is 0.
  ASSERT_EQ(page & (page - 1), 0u);
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{100}, page + 1, std::size_t{3} << 20}) {
    unsigned char* p = allocatePages(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % page, 0u) << size;
    // Touches every byte asked for.
    std::memset(p, 0xA5, size);
    freePages(p);
  }
  freePages(nullptr);
}

}  // namespace
