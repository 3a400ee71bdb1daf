// The state a scan carries from one range of an input to the next.
#ifndef EOLMORPH_ENGINE_SCAN_STATE_H_
#define EOLMORPH_ENGINE_SCAN_STATE_H_

#include <cstddef>

#include "engine/line_ending_kind.h"

/// What the scan has seen so far; all zero at the start of an input.
struct ScanState {
  int pendingCR = 0;  ///< The last byte seen was a CR whose successor is not yet known.
  int sawCR = 0;      ///< A lone CR was seen.
  int sawLF = 0;      ///< A lone LF was seen.
  int sawCRLF = 0;    ///< A CR LF pair was seen.
  int findNUL = 0;    ///< set by the caller: note whether the input holds a NUL byte
  int sawNUL = 0;     ///< a NUL byte was seen (only when findNUL)
};

/// The room a conversion of n input bytes needs: twice as many, and 128 to work in.
constexpr std::size_t maxConvertedSize(std::size_t n) { return 2 * n + 128; }

/// Ends the scan of an input (a trailing CR is lone) and classifies what it held.
LineEndingKind finishScan(ScanState* state);

#endif  // EOLMORPH_ENGINE_SCAN_STATE_H_
