#include "inplace/file_plan.h"

#include <algorithm>
#include <thread>

#include "inplace/git_files.h"
#include "inplace/policy.h"

namespace {

constexpr unsigned kSymlinkMode = 0120000;

void settle(WalkItem* item, FileResult result, FileReason reason,
            LineEndingKind kind = LineEndingKind::NORC) {
  item->settled = 1;
  item->outcome = FileOutcome();
  item->outcome.result = result;
  item->outcome.reason = reason;
  item->outcome.kind = kind;
}

/// Judges the staged content of the files not settled yet, from one git process.
int judgeStaged(const InplaceOptions& options, const std::vector<GitFile>& tracked,
                std::vector<WalkItem>* items, const std::vector<FilePlan>& plans,
                std::string* problem) {
  std::vector<GitFile> asked;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < items->size(); ++i)
    if (!(*items)[i].settled) {
      asked.push_back(tracked[i]);
      index.push_back(i);
    }
  std::vector<StagedScan> scans;
  if (!scanStagedFiles(asked, &scans, problem))
    return 0;
  for (std::size_t k = 0; k < index.size(); ++k) {
    WalkItem& item = (*items)[index[k]];
    const StagedScan& scan = scans[k];
    const LineEndingKind target = plans[index[k]].target;
    if (!scan.found)
      settle(&item, FileResult::FAILED, FileReason::NOT_STAGED);
    else if (scan.binary && !options.force)
      settle(&item, FileResult::SKIPPED, FileReason::BINARY, scan.kind);
    else if (target == LineEndingKind::MIXED)
      settle(&item, FileResult::LISTED, FileReason::NONE, scan.kind);
    else if (scan.kind == LineEndingKind::NORC || scan.kind == target)
      settle(&item, FileResult::UNCHANGED, FileReason::NONE, scan.kind);
    else
      settle(&item, FileResult::CONVERTED, FileReason::NONE, scan.kind);
  }
  return 1;
}

}  // namespace

int planFiles(const InplaceOptions& options, const std::atomic<int>* stop,
              std::vector<WalkItem>* items, std::vector<FilePlan>* plans, std::string* problem) {
  items->clear();
  plans->clear();
  problem->clear();
  std::vector<GitFile> tracked;
  if (options.git) {
    if (!listGitFiles(options.paths, &tracked, problem))
      return 0;
    items->resize(tracked.size());
    for (std::size_t i = 0; i < tracked.size(); ++i) {
      WalkItem& item = (*items)[i];
      item.path = tracked[i].path;
      // Staged, a symbolic link is the name it points to; an unmerged path has no one
      // staged content.
      if (options.cached && tracked[i].mode == kSymlinkMode)
        settle(&item, FileResult::SKIPPED, FileReason::SYMLINK);
      else if (options.cached && tracked[i].unmerged)
        settle(&item, FileResult::SKIPPED, FileReason::UNMERGED);
    }
  } else {
    *items = collectPaths(options.paths, options.recursive, stop);
  }
  FilePlan byCommandLine;
  byCommandLine.target = options.target;
  plans->assign(items->size(), byCommandLine);

  if (options.policy) {
    std::vector<std::string> paths;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < items->size(); ++i)
      if (!(*items)[i].settled) {
        paths.push_back((*items)[i].path);
        index.push_back(i);
      }
    PolicySettings settings;
    settings.commandLine = options.majority ? LineEndingKind::MIXED : options.target;
    settings.cached = options.cached;
    settings.jobs = options.jobs > 0
                        ? options.jobs
                        : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    std::vector<PolicyDecision> decisions;
    if (!decidePolicies(paths, settings, &decisions, problem))
      return 0;
    for (std::size_t k = 0; k < index.size(); ++k) {
      const PolicyDecision& d = decisions[k];
      WalkItem& item = (*items)[index[k]];
      FilePlan& plan = (*plans)[index[k]];
      plan.rule = d.rule;
      switch (d.verdict) {
        case PolicyVerdict::TARGET:
          plan.target = d.target;
          break;
        case PolicyVerdict::NO_TARGET:
          plan.target = LineEndingKind::MIXED;
          if (options.majority)
            plan.rule = "no rule: the command line's auto";
          break;
        case PolicyVerdict::LEAVE_ALONE:
          settle(&item, FileResult::SKIPPED, FileReason::RULE_LEAVE_ALONE);
          break;
        case PolicyVerdict::CONFLICT:
          settle(&item, FileResult::REFUSED, FileReason::RULE_CONFLICT);
          break;
        case PolicyVerdict::ERROR:
          settle(&item, FileResult::FAILED, FileReason::RULE_UNREADABLE);
          break;
      }
    }
  }
  if (options.cached && !judgeStaged(options, tracked, items, *plans, problem))
    return 0;
  return 1;
}
