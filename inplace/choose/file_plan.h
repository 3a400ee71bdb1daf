#ifndef EOLMORPH_INPLACE_CHOOSE_FILE_PLAN_H_
#define EOLMORPH_INPLACE_CHOOSE_FILE_PLAN_H_

// Choosing the files (inplace/choose/): the walk of the arguments, the names read from a
// list, the excludes, and the file plan that turns them, git's files and the policy's
// decisions into the items to work on, in order. The room calls the policy and git rooms
// and the platform; it hands items to the conversion and never converts one itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/line_ending_engine.h"
#include "inplace/choose/walk.h"
#include "inplace/file_outcome.h"
#include "inplace/inplace_options.h"

/// What is to be done with one file: its own target and the rule that gave it, or, decided
/// already, its outcome.
struct FilePlan {
  LineEndingKind target = LineEndingKind::MIXED;  ///< MIXED: none, the file is only listed.
  std::string rule;  ///< With --policy: "eol=crlf from .gitattributes", and so on.
  int settled = 0;   ///< outcome is final: the file is not to be converted.
  FileOutcome outcome;
  /// With --policy, the encoding a rule gives the file and the rule (see PolicyDecision);
  /// BYTES: none, or bytes by a rule with bytesByRule.
  TextEncoding encoding = TextEncoding::BYTES;
  int eitherOrder = 0;
  std::string encodingRule;
  int bytesByRule = 0;
};

/// A plan as a table holds it: the rule by its number in the table, an outcome decided
/// already by its result, reason and the kind the file held.
struct HeldPlan {
  std::uint32_t rule = 0;
  LineEndingKind target = LineEndingKind::MIXED;
  unsigned char settled = 0;
  FileResult result = FileResult::UNCHANGED;
  FileReason reason = FileReason::NONE;
  LineEndingKind kind = LineEndingKind::NORC;
  TextEncoding encoding = TextEncoding::BYTES;
  unsigned char eitherOrder = 0;
  unsigned char bytesByRule = 0;
  std::uint32_t encodingRule = 0;  ///< By its number in the table, as rule.
};

/// The plans of many paths, held compactly: the paths' bytes one after another in one
/// string, each plan a small record, and each rule's text once, however many files it
/// governs (a tree's files share a handful).
struct PlanTable {
  std::string bytes;                  ///< The paths, one after another.
  std::vector<std::uint64_t> ends;    ///< Where each path ends in bytes.
  std::vector<std::uint32_t> byName;  ///< The paths' numbers in the order of their bytes.
  std::vector<HeldPlan> plans;
  std::vector<std::string> rules;
};

/// The files of a run and their plans.
struct RunPlan {
  /// What the walk is to walk: the paths named, or (--git) the files git tracks under them.
  std::vector<std::string> arguments;
  int recursive = 0;
  LineEndingKind commandLine = LineEndingKind::MIXED;
  /// With --policy: each file's plan, by its path as the walk shows it.
  int byRules = 0;
  PlanTable byPath;
  /// The arguments from this one on came from git or a list (see Walk::linkFreeFrom), from
  /// linkFreeTop; with tracked, from git.
  std::size_t linkFreeFrom = static_cast<std::size_t>(-1);
  std::string linkFreeTop;
  int tracked = 0;
  /// The files whose outcome is known before anything is walked, in git's order: with
  /// --cached every file, judged by its staged content (nothing is walked); with --git the
  /// paths git never checks out, refused.
  std::vector<std::pair<std::string, FilePlan>> settled;
};

/// Plans a run. With --git the files are those git tracks under the paths; with --policy
/// each file's target comes from its rules, which one git process reads for every file
/// before any is worked on (for a walk, a first pass collects the paths; their directories
/// are not held open meanwhile); with --cached each file is judged by its staged content.
/// Returns 0 with *problem when git cannot give the files or their rules: nothing is done.
int planRun(const InplaceOptions& options, const std::atomic<int>* stop, RunPlan* plan,
            std::string* problem);

/// Sets walk up to walk the plan's arguments (none with --cached), as startWalk does.
void startPlannedWalk(Walk* walk, const RunPlan& plan, const std::atomic<int>* stop,
                      std::size_t levelsHeldOpen = kLevelsHeldOpen);

/// The plan of an item the walk gave.
FilePlan planOf(const RunPlan& plan, const WalkItem& item);

#endif  // EOLMORPH_INPLACE_CHOOSE_FILE_PLAN_H_
