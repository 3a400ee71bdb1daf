#ifndef EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_
#define EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_

#include <cstddef>
#include <cstdio>

#include "engine/line_counts.h"
#include "engine/line_ending_kind.h"
#include "engine/scan_state.h"
#include "engine/text_encoding.h"

/// Where an input's processing stopped short.
enum class IoFailure : unsigned char { NONE, READ, WRITE };

/// The failure that stopped scanAndConvert, with the system's error number.
struct IoError {
  IoFailure failure = IoFailure::NONE;
  int code = 0;
};

/// Reads input to its end and classifies its line endings. When convert is 1, writes the
/// data to stdout with its line endings rewritten to target. Hands each read's output to
/// stdout before waiting for more input. On a read or write failure, stops and fills error
/// (memory for the buffers that cannot be had counts as a read failure); the result then
/// covers only what was read.
LineEndingKind scanAndConvert(int convert, LineEndingKind target, std::FILE* input, IoError* error);

/// As scanAndConvert, writing the converted data to output instead of stdout. A write
/// failure leaves output's error indicator or errno as the system set it; output is
/// neither flushed at the end nor closed.
LineEndingKind scanAndConvertTo(int convert, LineEndingKind target, std::FILE* input,
                                std::FILE* output, IoError* error);

// For callers that read their input themselves, range by range (the in-place converter,
// which decides from the first ranges whether a file needs writing at all). Each range goes
// to the fastest kernel this CPU can run; state carries what one range leaves to the next.

/// Notes in state the line endings of in[0, n), continuing from what state holds.
void scanRange(ScanState* state, const unsigned char* in, std::size_t n);

/// As scanRange, and adds up in counts the line endings of in[0, n), continuing from what
/// counts holds: how many of each kind, and where the first one not in counts->target's
/// form is (see LineCounts). finishCount ends the input.
void countRange(ScanState* state, LineCounts* counts, const unsigned char* in, std::size_t n);

/// As scanRange, and converts in[0, n) with every line ending rewritten to target. out holds
/// maxConvertedSize(n) bytes. Returns where the converted bytes are (out, or in itself when
/// the range needed no change) and sets *size to their count.
const unsigned char* convertRange(ScanState* state, LineEndingKind target, const unsigned char* in,
                                  std::size_t n, unsigned char* out, std::size_t* size);

// The same for text in any encoding: with BYTES, the functions above; otherwise a line
// ending is a CR or LF code unit (see Kernel::scanUnits), and n is a whole number of units.

void scanTextRange(TextEncoding encoding, ScanState* state, const unsigned char* in, std::size_t n);
void countTextRange(TextEncoding encoding, ScanState* state, LineCounts* counts,
                    const unsigned char* in, std::size_t n);
const unsigned char* convertTextRange(TextEncoding encoding, ScanState* state,
                                      LineEndingKind target, const unsigned char* in, std::size_t n,
                                      unsigned char* out, std::size_t* size);

#endif  // EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_
