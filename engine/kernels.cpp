#include "engine/kernels.h"

std::size_t supportedKernels(const Kernel** list, std::size_t capacity) {
  std::size_t n = 0;
  auto add = [&](const Kernel& k) {
    if (n < capacity)
      list[n++] = &k;
  };
  add(kReferenceKernel);
  add(kPortableKernel);
#if EOLMORPH_X86_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2"))
    add(kSse2Kernel);
  if (__builtin_cpu_supports("avx2"))
    add(kAvx2Kernel);
#endif
#if EOLMORPH_NEON_KERNEL
  add(kNeonKernel);
#endif
  return n;
}

const Kernel& bestKernel() {
  const Kernel* list[4] = {};
  const Kernel* fastest = list[supportedKernels(list, 4) - 1];
  return *fastest;
}
