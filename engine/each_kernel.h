// Tests run once for each kernel of the table, each named after its kernel: one the CPU
// cannot run is reported as skipped, by name, rather than passed over in silence.
#ifndef EOLMORPH_ENGINE_EACH_KERNEL_H_
#define EOLMORPH_ENGINE_EACH_KERNEL_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/kernels.h"

/// The names of the table's kernels, the reference among them when withReference is 1.
inline std::vector<std::string> kernelNames(int withReference) {
  std::vector<std::string> names;
  for (const Kernel* k : kernelTable()) {
    if (withReference || k != &kReferenceKernel)
      names.emplace_back(k->name);
  }
  return names;
}

/// A test of the kernel its parameter names, skipped where the CPU cannot run it.
class EachKernel : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    kernel_ = kernelNamed(GetParam().c_str());
    ASSERT_NE(kernel_, nullptr) << GetParam();
    if (!kernel_->supported())
      GTEST_SKIP() << "the " << GetParam() << " kernel cannot run on this CPU";
  }
  const Kernel* kernel_ = nullptr;
};

/// A test name's suffix: the kernel's name.
inline std::string kernelTestName(const testing::TestParamInfo<std::string>& info) {
  return info.param;
}

#endif  // EOLMORPH_ENGINE_EACH_KERNEL_H_
