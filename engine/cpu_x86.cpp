/*
 * Answers whether the CPU has a vector instruction set and, for the AVX sets, whether the system
 * saves its registers. The first query reads CPUID and XCR0 into one record; later queries only
 * test its bits.
 */
#include "engine/cpu_x86.h"

#include <cpuid.h>

namespace {

struct CpuFeatures {
  unsigned leaf1Ecx = 0, leaf1Edx = 0, leaf7Ebx = 0, leaf7Ecx = 0;
  unsigned long long xcr0 = 0;  ///< The state components the system saves.
};

CpuFeatures readFeatures() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return f;
  f.leaf1Ecx = c;
  f.leaf1Edx = d;
  // Asking for a leaf above the maximum can return another leaf's data, so without leaf 7 its
  // fields stay 0.
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.leaf7Ebx = b;
    f.leaf7Ecx = c;
  }
  // XGETBV faults when this bit is clear; xcr0 then stays 0 and both AVX queries answer 0.
  if (f.leaf1Ecx & (1u << 27)) {  // OSXSAVE: the system enables XGETBV
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    f.xcr0 = (static_cast<unsigned long long>(hi) << 32) | lo;
  }
  return f;
}

const CpuFeatures& features() {
  static const CpuFeatures f = readFeatures();
  return f;
}

constexpr unsigned long long kYmmState = 0x6;   // SSE and AVX state
constexpr unsigned long long kZmmState = 0xE6;  // and opmask, ZMM0-15 upper, ZMM16-31

}  // namespace

int cpuHasSse2() { return (features().leaf1Edx >> 26) & 1; }

int cpuHasSsse3() { return cpuHasSse2() && (features().leaf1Ecx >> 9 & 1); }

int cpuHasAvx2() {
  const CpuFeatures& f = features();
  // Every state bit must be set: an xcr0 of 0x3 (x87 and SSE) masks to 0x2, not 0x6, and fails.
  return (f.leaf1Ecx >> 28 & 1) && (f.leaf1Ecx >> 23 & 1) && (f.leaf7Ebx >> 5 & 1) &&
         (f.leaf7Ebx >> 3 & 1) && (f.leaf7Ebx >> 8 & 1) && (f.xcr0 & kYmmState) == kYmmState;
}

int cpuHasAvx512Vbmi2() {
  const CpuFeatures& f = features();
  const unsigned avx512fBw = (1u << 16) | (1u << 30);
  const unsigned bmi2 = 1u << 8;
  const unsigned vbmi2 = 1u << 6;
  return cpuHasAvx2() && (f.leaf7Ebx & avx512fBw) == avx512fBw && (f.leaf7Ebx & bmi2) &&
         (f.leaf7Ecx & vbmi2) && (f.xcr0 & kZmmState) == kZmmState;
}
