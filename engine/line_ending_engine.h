#ifndef EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_
#define EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_

#include <cstddef>
#include <cstdio>

/// A line-ending convention: what a scan found, or what a conversion writes.
/// As a conversion target MIXED means "write every line ending as found".
enum class LineEndingKind : unsigned char {
  NORC = 0,
  MAC = 1,
  UNIX = 2,
  DOS = 3,
  MIXED = 4,
};

/// What the scan has seen so far; all zero at the start of an input.
struct ScanState {
  int pendingCR = 0;  ///< The last byte seen was a CR whose successor is not yet known.
  int sawCR = 0;      ///< A lone CR was seen.
  int sawLF = 0;      ///< A lone LF was seen.
  int sawCRLF = 0;    ///< A CR LF pair was seen.
};

/// The room convertRange needs for n input bytes: twice as many, and 128 to work in.
constexpr std::size_t maxConvertedSize(std::size_t n) { return 2 * n + 128; }

/// Notes in state the line endings of in[0, n), continuing from what state holds.
void scanRange(ScanState* state, const unsigned char* in, std::size_t n);

/// Like scanRange, and writes in[0, n) to out with every line ending rewritten to target.
/// out must hold maxConvertedSize(n) bytes. Returns the number of bytes written.
std::size_t convertRange(ScanState* state, LineEndingKind target, const unsigned char* in,
                         std::size_t n, unsigned char* out);

/// Ends the scan of an input (a trailing CR is lone) and classifies what it held.
LineEndingKind finishScan(ScanState* state);

/// Where an input's processing stopped short.
enum class IoFailure : unsigned char { NONE, READ, WRITE };

/// The failure that stopped scanAndConvert, with the system's error number.
struct IoError {
  IoFailure failure = IoFailure::NONE;
  int code = 0;
};

/// Reads input to its end and classifies its line endings. When convert is 1, writes the
/// data to stdout with its line endings rewritten to target. Hands each read's output to
/// stdout before waiting for more input. On a read or write failure, stops and fills error;
/// the result then covers only what was read.
LineEndingKind scanAndConvert(int convert, LineEndingKind target, std::FILE* input, IoError* error);

/// As scanAndConvert, writing the converted data to output instead of stdout. A write
/// failure leaves output's error indicator or errno as the system set it; output is
/// neither flushed at the end nor closed.
LineEndingKind scanAndConvertTo(int convert, LineEndingKind target, std::FILE* input,
                                std::FILE* output, IoError* error);

#endif  // EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_
