#ifndef EOLMORPH_ENGINE_KERNEL_DIFFERENTIAL_H_
#define EOLMORPH_ENGINE_KERNEL_DIFFERENTIAL_H_

#include <cstddef>
#include <string>

#include "engine/kernels.h"

/// Feeds in[0, n) to kernel and to the reference as consecutive ranges ending at each of
/// cuts (ascending, each at most n) and then at n, scanning only when convert is 0, and
/// looking for NULs as well when findNUL is 1 (ScanState::findNUL). Each
/// range is handed to the kernel where its last byte is the last readable one, before an
/// unreadable page, and the kernel writes into exactly the room it may use, also ending at
/// one, so that a read or write past either end faults (where the system has such pages).
/// Returns 1 when the bytes written, the state after every range and the final kind agree;
/// otherwise 0, with what differed in *why.
int agreesWithReference(const Kernel& kernel, int convert, int findNUL, LineEndingKind target,
                        const unsigned char* in, std::size_t n, const std::size_t* cuts,
                        std::size_t cutCount, std::string* why);

/// As agreesWithReference for a counting scan (Kernel::count) under counts' target, looking
/// for NULs when findNUL is 1: the state and the counts after every range and after
/// finishCount agree.
int countsAgreeWithReference(const Kernel& kernel, int findNUL, LineEndingKind target,
                             const unsigned char* in, std::size_t n, const std::size_t* cuts,
                             std::size_t cutCount, std::string* why);

/// The two above for text in encoding (its code units' scanUnits, convertUnits and
/// countUnits when it is not BYTES); n and every cut a whole number of units.
int agreesWithReference(TextEncoding encoding, const Kernel& kernel, int convert, int findNUL,
                        LineEndingKind target, const unsigned char* in, std::size_t n,
                        const std::size_t* cuts, std::size_t cutCount, std::string* why);
int countsAgreeWithReference(TextEncoding encoding, const Kernel& kernel, int findNUL,
                             LineEndingKind target, const unsigned char* in, std::size_t n,
                             const std::size_t* cuts, std::size_t cutCount, std::string* why);

#endif  // EOLMORPH_ENGINE_KERNEL_DIFFERENTIAL_H_
