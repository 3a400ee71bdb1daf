// What a counting scan adds up over an input: its line endings by kind, and where the first
// one not in a chosen form is.
#ifndef EOLMORPH_ENGINE_LINE_COUNTS_H_
#define EOLMORPH_ENGINE_LINE_COUNTS_H_

#include <cstdint>

#include "engine/line_ending_kind.h"
#include "engine/scan_state.h"

/// The counts of a counting scan (Kernel::count, countRange), carried from one range of an
/// input to the next as ScanState is; all zero at the start of an input but for target,
/// which the caller sets. A CR that ends a range is counted once the next byte is known: a
/// CR at the end of one range and an LF at the start of the next are one pair, and a CR at
/// the very end of the input is a lone CR counted by finishCount.
///
/// Lines and offsets: the input's bytes are numbered from 0 at its start (across every
/// range); its line n (from 1) is the line that its n-th line ending ends, so that a line
/// ending's line is 1 more than the number of line endings before it. A line ending's
/// offset is the number of its first byte (the CR of a pair).
struct LineCounts {
  /// Set by the caller: MAC, UNIX or DOS finds the first line ending not in that form;
  /// any other value finds none.
  LineEndingKind target = LineEndingKind::NORC;
  std::uint64_t loneCR = 0;  ///< CRs not followed by an LF.
  std::uint64_t loneLF = 0;  ///< LFs not preceded by a CR.
  std::uint64_t crlf = 0;    ///< CR LF pairs.
  std::uint64_t bytes = 0;   ///< Bytes of input counted: the offset of the next range's first.
  /// The line of the first line ending not in target's form, or 0 while none was found.
  std::uint64_t firstOffLine = 0;
  /// The offset of that line ending, when firstOffLine is not 0.
  std::uint64_t firstOffOffset = 0;
};

/// Ends the counting scan of an input: a trailing CR is a lone CR, counted (and perhaps the
/// first line ending not in target's form); then classifies the input as finishScan does.
LineEndingKind finishCount(ScanState* state, LineCounts* counts);

/// finishCount for text of code units of unitBytes bytes each, whose trailing CR starts
/// that many bytes before the end.
LineEndingKind finishUnitCount(ScanState* state, LineCounts* counts, unsigned unitBytes);

#endif  // EOLMORPH_ENGINE_LINE_COUNTS_H_
