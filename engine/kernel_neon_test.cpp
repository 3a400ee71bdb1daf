#include <gtest/gtest.h>

#include "engine/kernels.h"

namespace {

#if defined(__aarch64__)
// Every AArch64 CPU has NEON: a build for one that left the kernel out of the table, or
// listed it behind a check that can fail, would quietly run the portable kernel, and the
// differential tests would pass without ever meeting the NEON code.
TEST(NeonKernel, IsInTheTableAndChosenOnAArch64) {
  const Kernel* neon = kernelNamed("neon");
  ASSERT_NE(neon, nullptr);
  EXPECT_TRUE(neon->supported());
  EXPECT_EQ(&bestKernel(), neon);
}
#endif

}  // namespace
