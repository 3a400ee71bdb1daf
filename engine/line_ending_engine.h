#ifndef EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_
#define EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_

#include <cstdio>

#include "engine/line_ending_kind.h"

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

#endif  // EOLMORPH_ENGINE_LINE_ENDING_ENGINE_H_
