#ifndef EOLMORPH_INPLACE_INPLACE_OPTIONS_H_
#define EOLMORPH_INPLACE_INPLACE_OPTIONS_H_

#include <string>
#include <vector>

#include "engine/line_ending_engine.h"

/// What the command line asks for.
enum class InplaceAction : unsigned char { CONVERT, HELP, VERSION };

/// The settings of one run.
struct InplaceOptions {
  InplaceAction action = InplaceAction::CONVERT;
  LineEndingKind target = LineEndingKind::MIXED;  ///< MIXED until a target is given.
  int check = 0;
  int recursive = 0;
  int keepDate = 0;
  int force = 0;
  int quiet = 0;
  int jobs = 0;  ///< 0: one per processor.
  int sync = 1;
  std::vector<std::string> paths;
};

/// The largest number of files worked on at once.
constexpr int kMaxJobs = 1024;

/// The usage text.
extern const char kInplaceUsage[];

/// Parses args (args[0] is the program's name) into options. Returns 1 when the command line
/// is valid, 0 with *problem describing it when not.
int parseInplaceOptions(const std::vector<std::string>& args, InplaceOptions* options,
                        std::string* problem);

#endif  // EOLMORPH_INPLACE_INPLACE_OPTIONS_H_
