#ifndef EOLMORPH_ENGINE_KERNELS_H_
#define EOLMORPH_ENGINE_KERNELS_H_

#include <cstddef>

#include "engine/line_ending_engine.h"

/// One implementation of the engine's heart; every kernel gives the same bytes and state.
struct Kernel {
  const char* name;
  /// As scanRange.
  void (*scan)(ScanState* state, const unsigned char* in, std::size_t n);
  /// As convertRange, except that a range that needs no change may be left where it is:
  /// returns where the converted bytes are (in, or out) and sets *size to their count.
  const unsigned char* (*convert)(ScanState* state, LineEndingKind target, const unsigned char* in,
                                  std::size_t n, unsigned char* out, std::size_t* size);
};

/// The byte-at-a-time loop that every other kernel is checked against.
extern const Kernel kReferenceKernel;
/// The 64-byte block kernel in plain C++, for any CPU.
extern const Kernel kPortableKernel;
#if EOLMORPH_X86_KERNELS
extern const Kernel kSse2Kernel;
extern const Kernel kAvx2Kernel;
#endif
#if EOLMORPH_NEON_KERNEL
extern const Kernel kNeonKernel;
#endif

/// The fastest kernel this CPU can run: the last that supportedKernels lists.
const Kernel& bestKernel();

/// Fills list with every kernel this CPU can run, slowest first (the reference, then the
/// portable kernel); returns the count.
std::size_t supportedKernels(const Kernel** list, std::size_t capacity);

#endif  // EOLMORPH_ENGINE_KERNELS_H_
