/*
 * Gathers the compiled-in kernels into one table, picks the one to run, and ends a scan or count
 * once the input is exhausted. The choice is made once and kept, while the finish functions work
 * only on the caller's state and counts.
 */
#include "engine/kernels.h"

#include <cstring>

// Each kernel's definition lives in its own source file; its place here is one line.
extern const Kernel kPortableKernel;
#if EOLMORPH_X86_KERNELS
extern const Kernel kSse2Kernel;
extern const Kernel kSsse3Kernel;
extern const Kernel kAvx2Kernel;
#endif
#if EOLMORPH_AVX512_KERNEL
extern const Kernel kAvx512Kernel;
#endif
#if EOLMORPH_NEON_KERNEL
extern const Kernel kNeonKernel;
#endif

namespace {

// Order matters: fastestSupported takes the last entry that can run.
const Kernel* const kTable[] = {
    &kReferenceKernel, &kPortableKernel,
#if EOLMORPH_X86_KERNELS
    &kSse2Kernel,      &kSsse3Kernel,    &kAvx2Kernel,
#endif
#if EOLMORPH_AVX512_KERNEL
    &kAvx512Kernel,
#endif
#if EOLMORPH_NEON_KERNEL
    &kNeonKernel,
#endif
};

const Kernel* fastestSupported() {
#if defined(EOLMORPH_PINNED_KERNEL)
  // A benchmark's build of the tool, which runs the one kernel it was built for.
  const Kernel* pinned = kernelNamed(EOLMORPH_PINNED_KERNEL);
  if (pinned && pinned->supported())
    return pinned;
#endif
  // The reference kernel is always supported, so the result is never null.
  const Kernel* fastest = kTable[0];
  for (const Kernel* k : kTable) {
    if (k->supported())
      fastest = k;
  }
  return fastest;
}

}  // namespace

int alwaysSupported() { return 1; }

KernelTable kernelTable() { return KernelTable{kTable, sizeof kTable / sizeof kTable[0]}; }

const Kernel& bestKernel() {
  // Initialised once, safely when several threads ask at once.
  static const Kernel* const best = fastestSupported();
  return *best;
}

const Kernel* kernelNamed(const char* name) {
  for (const Kernel* k : kTable) {
    if (std::strcmp(k->name, name) == 0)
      return k;
  }
  return nullptr;
}

LineEndingKind finishScan(ScanState* state) {
  state->sawCR |= state->pendingCR;
  state->pendingCR = 0;
  // The sum is the number of kinds seen, which relies on each flag being 0 or 1.
  const int seen = state->sawCR + state->sawLF + state->sawCRLF;
  if (seen > 1)
    return LineEndingKind::MIXED;
  if (state->sawCR)
    return LineEndingKind::MAC;
  if (state->sawLF)
    return LineEndingKind::UNIX;
  if (state->sawCRLF)
    return LineEndingKind::DOS;
  return LineEndingKind::NORC;
}

LineEndingKind finishCount(ScanState* state, LineCounts* counts) {
  return finishUnitCount(state, counts, 1);
}

LineEndingKind finishUnitCount(ScanState* state, LineCounts* counts, unsigned unitBytes) {
  // This must come before finishScan, which clears pendingCR.
  if (state->pendingCR) {
    ++counts->loneCR;
    const LineEndingKind t = counts->target;
    // MAC is left out because a lone CR is already in its form.
    if (counts->firstOffLine == 0 && (t == LineEndingKind::UNIX || t == LineEndingKind::DOS)) {
      counts->firstOffLine = counts->loneCR + counts->loneLF + counts->crlf;
      counts->firstOffOffset = counts->bytes - unitBytes;
    }
  }
  return finishScan(state);
}
