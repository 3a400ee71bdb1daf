#ifndef EOLMORPH_INPLACE_FILE_PLAN_H_
#define EOLMORPH_INPLACE_FILE_PLAN_H_

#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/line_ending_engine.h"
#include "inplace/convert_file.h"
#include "inplace/inplace_options.h"
#include "inplace/walk.h"

/// What is to be done with one file: its own target and the rule that gave it, or, decided
/// already, its outcome.
struct FilePlan {
  LineEndingKind target = LineEndingKind::MIXED;  ///< MIXED: none, the file is only listed.
  std::string rule;  ///< With --policy: "eol=crlf from .gitattributes", and so on.
  int settled = 0;   ///< outcome is final: the file is not to be converted.
  FileOutcome outcome;
};

/// The files of a run and their plans.
struct RunPlan {
  /// What the walk is to walk: the paths named, or (--git) the files git tracks under them.
  std::vector<std::string> arguments;
  int recursive = 0;
  LineEndingKind commandLine = LineEndingKind::MIXED;
  /// With --policy: each file's plan, by its path as the walk shows it.
  int byRules = 0;
  std::unordered_map<std::string, FilePlan> byPath;
  /// With --cached: every file and its outcome, judged by its staged content, in git's order;
  /// nothing is walked.
  std::vector<std::pair<std::string, FilePlan>> staged;
};

/// Plans a run. With --git the files are those git tracks under the paths; with --policy
/// each file's target comes from its rules, which one git process reads for every file
/// before any is worked on (for a walk, a first pass collects the paths; their directories
/// are not held open meanwhile); with --cached each file is judged by its staged content.
/// Returns 0 with *problem when git cannot give the files or their rules: nothing is done.
int planRun(const InplaceOptions& options, const std::atomic<int>* stop, RunPlan* plan,
            std::string* problem);

/// The plan of an item the walk gave.
FilePlan planOf(const RunPlan& plan, const WalkItem& item);

#endif  // EOLMORPH_INPLACE_FILE_PLAN_H_
