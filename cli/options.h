#ifndef EOLMORPH_CLI_OPTIONS_H_
#define EOLMORPH_CLI_OPTIONS_H_

#include "engine/line_ending_kind.h"

/// The settings of one run.
struct Options {
  int convert = 1;  ///< Copy the data to stdout.
  int check = 0;    ///< Set by -v and -c; stdout goes back to text mode after each input.
  LineEndingKind target = LineEndingKind::MIXED;
};

/// The help text, fifteen lines.
extern const char kUsageText[];

/// Parses argv[1, *firstFileIndex) into options. On entry *firstFileIndex is the argument
/// count; it becomes the index of the first file name when one is given. Returns 1 when
/// the command line is valid, 0 when it is not.
int parseOptions(int* firstFileIndex, const char* const* argv, Options* options);

/// Writes the usage text to stdout when selector is 1, to stderr otherwise.
/// Returns the formatted write's result.
int printUsage(int selector);

#endif  // EOLMORPH_CLI_OPTIONS_H_
