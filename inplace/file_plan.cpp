/*
 * Decides, before any file is converted, which files a run covers and what becomes of each.
 * planRun gathers the paths, from git or from a first walk, and gives each a FilePlan: a target
 * still to be applied, or a settled outcome. Later the walk is started from the same RunPlan, and
 * planOf matches each item it yields to its plan by path. The helpers work on parallel vectors,
 * where plans[i] belongs to paths[i] and, with git, to tracked[i], so no step may reorder or drop
 * entries in one of them alone.
 */
#include "inplace/file_plan.h"

#include <algorithm>
#include <thread>

#include "inplace/exclude.h"
#include "inplace/git_files.h"
#include "inplace/policy.h"

namespace {

constexpr unsigned kSymlinkMode = 0120000;

// Starts from a fresh outcome, so nothing of an earlier decision remains in it. The plan's target
// and rule stay as they were, which lets a refused file still show the rule behind it.
void settle(FilePlan* plan, FileResult result, FileReason reason,
            LineEndingKind kind = LineEndingKind::NORC) {
  plan->settled = 1;
  plan->outcome = FileOutcome();
  plan->outcome.result = result;
  plan->outcome.reason = reason;
  plan->outcome.kind = kind;
}

/// Whether paths git gives are checked against what Windows cannot hold, too.
#ifdef _WIN32
constexpr int kWindowsPaths = 1;
#else
constexpr int kWindowsPaths = 0;
#endif

/// The paths a walk of the plan's arguments gives, in order, without holding anything open.
std::vector<std::string> walkedPaths(const RunPlan& plan, const std::atomic<int>* stop) {
  std::vector<std::string> paths;
  Walk walk;
  startPlannedWalk(&walk, plan, stop);
  WalkItem item;
  while (nextInWalk(&walk, &item)) {
    // Items the walk settled itself need no rule: planOf takes their outcome from the item when
    // the later walk meets them again.
    if (!item.settled)
      paths.push_back(item.path);
    item.directory.reset();
  }
  return paths;
}

/// The plans the rules give paths, from one git process for all of them.
int planByRules(const InplaceOptions& options, const std::vector<std::string>& paths,
                std::vector<FilePlan>* plans, std::string* problem) {
  PolicySettings settings;
  settings.commandLine = options.majority ? LineEndingKind::MIXED : options.target;
  settings.cached = options.cached;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  settings.jobs = options.jobs > 0
                      ? options.jobs
                      : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  std::vector<PolicyDecision> decisions;
  if (!decidePolicies(paths, settings, &decisions, problem))
    return 0;
  plans->assign(paths.size(), FilePlan());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const PolicyDecision& d = decisions[i];
    FilePlan& plan = (*plans)[i];
    // Set before the verdict is looked at, so that skipped, refused and failed files keep their
    // rule text too.
    plan.rule = d.rule;
    switch (d.verdict) {
      case PolicyVerdict::TARGET:
        plan.target = d.target;
        break;
      case PolicyVerdict::NO_TARGET:
        // MIXED stands for no target: the file is only listed, unless majority later picks a form
        // from its content.
        plan.target = LineEndingKind::MIXED;
        if (options.majority)
          plan.rule = "no rule: the command line's auto";
        break;
      case PolicyVerdict::LEAVE_ALONE:
        settle(&plan, FileResult::SKIPPED, FileReason::RULE_LEAVE_ALONE);
        break;
      case PolicyVerdict::CONFLICT:
        settle(&plan, FileResult::REFUSED, FileReason::RULE_CONFLICT);
        break;
      case PolicyVerdict::ERROR:
        settle(&plan, FileResult::FAILED, FileReason::RULE_UNREADABLE);
        break;
    }
  }
  return 1;
}

/// Judges each staged file not settled yet by its content, from one git process.
int judgeStaged(const InplaceOptions& options, const std::vector<GitFile>& tracked,
                std::vector<FilePlan>* plans, std::string* problem) {
  // asked[k] is tracked[index[k]]. With three files of which the second is settled, index is {0,
  // 2}, and scans[1] belongs to plans[2].
  std::vector<GitFile> asked;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < tracked.size(); ++i)
    if (!(*plans)[i].settled) {
      asked.push_back(tracked[i]);
      index.push_back(i);
    }
  std::vector<StagedScan> scans;
  if (!scanStagedFiles(asked, &scans, problem))
    return 0;
  for (std::size_t k = 0; k < index.size(); ++k) {
    FilePlan& plan = (*plans)[index[k]];
    const StagedScan& scan = scans[k];
    // The order of these tests matters. A missing object has no content to judge, and the MIXED
    // target must be caught before the kinds are compared, or a file of mixed endings would equal
    // it and pass as unchanged. CONVERTED means here that the staged content needs a conversion;
    // nothing is written.
    if (!scan.found)
      settle(&plan, FileResult::FAILED, FileReason::NOT_STAGED);
    else if (scan.binary && !options.force)
      settle(&plan, FileResult::SKIPPED, FileReason::BINARY, scan.kind);
    else if (plan.target == LineEndingKind::MIXED)
      settle(&plan, FileResult::LISTED, FileReason::NONE, scan.kind);
    else if (scan.kind == LineEndingKind::NORC || scan.kind == plan.target)
      settle(&plan, FileResult::UNCHANGED, FileReason::NONE, scan.kind);
    else
      settle(&plan, FileResult::CONVERTED, FileReason::NONE, scan.kind);
  }
  return 1;
}

}  // namespace

int planRun(const InplaceOptions& options, const std::atomic<int>* stop, RunPlan* plan,
            std::string* problem) {
  *plan = RunPlan();
  problem->clear();
  plan->commandLine = options.target;
  plan->arguments = options.paths;
  plan->recursive = options.recursive;
  plan->linkFreeFrom = options.firstListed;
  std::vector<GitFile> tracked;
  if (options.git) {
    std::vector<GitFile> listed;
    if (!listGitFiles(options.paths, &listed, problem, &plan->linkFreeTop))
      return 0;
    // The files git listed replace the paths the user named. Each is now an argument of its own,
    // so there is nothing left to recurse into.
    plan->arguments.clear();
    plan->recursive = 0;
    plan->linkFreeFrom = 0;
    plan->tracked = 1;
    // A path git itself would never check out is refused before anything is opened for it,
    // its rules included.
    for (GitFile& f : listed) {
      if (!options.excludes.empty() && isExcluded(options.excludes, f.path))
        continue;  // as a walk leaves it out, and with --cached too
      if (gitChecksOut(f.fromTop, kWindowsPaths)) {
        tracked.push_back(std::move(f));
        continue;
      }
      // Kept under its path from the top of the work tree and left out of tracked, so neither the
      // rules nor the staged scan sees it.
      FilePlan refused;
      settle(&refused, FileResult::FAILED, FileReason::GIT_REFUSES);
      plan->settled.emplace_back(f.fromTop, refused);
    }
    for (const GitFile& f : tracked)
      plan->arguments.push_back(f.path);
  }
  // With neither rules nor staged content to consult, the command line's target serves every file
  // and no first pass is needed.
  if (!options.policy && !options.cached)
    return 1;

  const std::vector<std::string> paths = options.git ? plan->arguments : walkedPaths(*plan, stop);
  // The plan of every file when --cached is used without --policy; planByRules replaces the whole
  // vector otherwise.
  FilePlan byCommandLine;
  byCommandLine.target = options.target;
  std::vector<FilePlan> plans(paths.size(), byCommandLine);
  if (options.policy && !planByRules(options, paths, &plans, problem))
    return 0;
  if (options.cached) {
    // Staged, a symbolic link is the name it points to; an unmerged path has no one staged
    // content.
    for (std::size_t i = 0; i < tracked.size(); ++i)
      if (tracked[i].mode == kSymlinkMode)
        settle(&plans[i], FileResult::SKIPPED, FileReason::SYMLINK);
      else if (tracked[i].unmerged)
        settle(&plans[i], FileResult::SKIPPED, FileReason::UNMERGED);
    // Runs after the loop above so that symbolic links and unmerged paths, settled there, are not
    // asked of git.
    if (!judgeStaged(options, tracked, &plans, problem))
      return 0;
    plan->settled.reserve(plan->settled.size() + paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
      plan->settled.emplace_back(paths[i], std::move(plans[i]));
    plan->arguments.clear();  // nothing is walked
    return 1;
  }
  // Tells planOf that a path missing from byPath is a failure, not a file for the command line's
  // target.
  plan->byRules = 1;
  plan->byPath.reserve(paths.size());
  // emplace keeps the first plan when a path occurs twice.
  for (std::size_t i = 0; i < paths.size(); ++i)
    plan->byPath.emplace(paths[i], std::move(plans[i]));
  return 1;
}

// The pass that collects paths and the walk that does the work both start here, so the same link
// limits hold for both.
void startPlannedWalk(Walk* walk, const RunPlan& plan, const std::atomic<int>* stop,
                      std::size_t levelsHeldOpen) {
  startWalk(walk, plan.arguments, plan.recursive, stop, levelsHeldOpen);
  walk->linkFreeFrom = plan.linkFreeFrom;
  walk->linkFreeTop = plan.linkFreeTop;
  walk->tracked = plan.tracked;
}

// An outcome the walk settled comes first, then the command line's target when there are no rules,
// then the lookup by path. The plan is returned as a copy, and the RunPlan is only read.
FilePlan planOf(const RunPlan& plan, const WalkItem& item) {
  FilePlan p;
  p.target = plan.commandLine;
  if (item.settled) {
    p.settled = 1;
    p.outcome = item.outcome;
    return p;
  }
  if (!plan.byRules)
    return p;
  const auto found = plan.byPath.find(item.path);
  if (found != plan.byPath.end())
    return found->second;
  // Not there when the rules were read: created since, under a walked directory.
  p.rule = "it appeared after the rules were read";
  settle(&p, FileResult::FAILED, FileReason::RULE_UNREADABLE);
  return p;
}
