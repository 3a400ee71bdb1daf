#include <cstring>

#include <gtest/gtest.h>

#include "engine/kernels.h"

namespace {

#if defined(__aarch64__)
// Every AArch64 CPU has NEON, so a build for one that left the kernel out, or listed it
// behind a check that can fail, would quietly run the portable kernel instead; the
// differential tests would pass without ever meeting the NEON code.
TEST(NeonKernel, IsListedAndChosenOnAArch64) {
  const Kernel* list[8];
  const std::size_t n = supportedKernels(list, 8);
  ASSERT_GE(n, 3u);
  EXPECT_STREQ(list[n - 1]->name, "neon");
  EXPECT_STREQ(bestKernel().name, "neon");
}
#endif

}  // namespace
