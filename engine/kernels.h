// The kernels: interchangeable implementations of the engine's heart, and one table of them.
#ifndef EOLMORPH_ENGINE_KERNELS_H_
#define EOLMORPH_ENGINE_KERNELS_H_

#include <cstddef>

#include "engine/line_counts.h"
#include "engine/line_ending_kind.h"
#include "engine/scan_state.h"
#include "engine/text_encoding.h"

/// One implementation of the engine's heart; every kernel gives the same bytes and state.
struct Kernel {
  const char* name;
  /// Whether this CPU, and the system's saved state, let the kernel run.
  int (*supported)();
  /// Notes in state the line endings of in[0, n), continuing from what state holds.
  void (*scan)(ScanState* state, const unsigned char* in, std::size_t n);
  /// As scan, and converts in[0, n) with every line ending rewritten to target into out,
  /// which holds maxConvertedSize(n) bytes; a range that needs no change may be left where
  /// it is. Returns where the converted bytes are (in, or out) and sets *size to their count.
  const unsigned char* (*convert)(ScanState* state, LineEndingKind target, const unsigned char* in,
                                  std::size_t n, unsigned char* out, std::size_t* size);
  /// As scan, and adds up in counts the line endings of in[0, n) (see LineCounts),
  /// continuing from what state and counts hold.
  void (*count)(ScanState* state, LineCounts* counts, const unsigned char* in, std::size_t n);
  // The same three for text of 16- or 32-bit code units (encoding is not BYTES): a line
  // ending is a CR or LF unit, the NUL looked for a zero unit, n a whole number of units;
  // sizes, LineCounts::bytes and offsets stay in bytes.
  void (*scanUnits)(TextEncoding encoding, ScanState* state, const unsigned char* in,
                    std::size_t n);
  const unsigned char* (*convertUnits)(TextEncoding encoding, ScanState* state,
                                       LineEndingKind target, const unsigned char* in,
                                       std::size_t n, unsigned char* out, std::size_t* size);
  void (*countUnits)(TextEncoding encoding, ScanState* state, LineCounts* counts,
                     const unsigned char* in, std::size_t n);
};

/// Every kernel compiled in, slowest first: the reference, the portable kernel, then the
/// vector kernels in the order of their speed.
struct KernelTable {
  const Kernel* const* first;
  std::size_t count;
  const Kernel* const* begin() const { return first; }
  const Kernel* const* end() const { return first + count; }
};
KernelTable kernelTable();

/// The fastest kernel this CPU can run: the last supported one of the table. The CPU is
/// examined at the first call only.
const Kernel& bestKernel();

/// The kernel of the table with this name, or null.
const Kernel* kernelNamed(const char* name);

/// A supported predicate for kernels that run everywhere.
int alwaysSupported();

/// The byte-at-a-time loop that every other kernel is checked against.
extern const Kernel kReferenceKernel;

#endif  // EOLMORPH_ENGINE_KERNELS_H_
