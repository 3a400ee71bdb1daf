#include "inplace/choose/file_plan.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "inplace/choose/exclude.h"
#include "inplace/git/git_files.h"
#include "inplace/policy/policy.h"

namespace {

constexpr unsigned kSymlinkMode = 0120000;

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
    if (!item.settled)
      paths.push_back(item.path);
    item.directory.reset();
  }
  return paths;
}

/// The plan a rule's decision gives a file.
FilePlan planOfDecision(const InplaceOptions& options, const PolicyDecision& d) {
  FilePlan plan;
  plan.rule = d.rule;
  plan.encoding = d.encoding;
  plan.eitherOrder = d.eitherOrder;
  plan.encodingRule = d.encodingRule;
  plan.bytesByRule = d.bytesByRule;
  switch (d.verdict) {
    case PolicyVerdict::TARGET:
      plan.target = d.target;
      break;
    case PolicyVerdict::NO_TARGET:
      plan.target = LineEndingKind::MIXED;
      if (options.majority)
        plan.rule = "no rule: " + options.targetGiven + "'s auto";
      break;
    case PolicyVerdict::LEAVE_ALONE:
      settle(&plan, FileResult::SKIPPED, FileReason::RULE_LEAVE_ALONE);
      break;
    case PolicyVerdict::KEPT_CRLF:
      settle(&plan, FileResult::SKIPPED, FileReason::COMMITTED_CRLF);
      break;
    case PolicyVerdict::CONFLICT:
      settle(&plan, FileResult::REFUSED, FileReason::RULE_CONFLICT);
      break;
    case PolicyVerdict::ERROR:
      settle(&plan, FileResult::FAILED, FileReason::RULE_UNREADABLE);
      break;
  }
  return plan;
}

/// What the lookups of a run's batches keep, cleared (its copies removed) at the end.
struct KeptLookups {
  std::vector<EditorconfigCache> caches;
  KeptLookups() = default;
  KeptLookups(const KeptLookups&) = delete;
  KeptLookups& operator=(const KeptLookups&) = delete;
  ~KeptLookups() {
    for (EditorconfigCache& cache : caches)
      clearEditorconfigCache(&cache);
  }
};

/// The decisions the rules give paths, from one git process for all of them.
int decideByRules(const InplaceOptions& options, const std::vector<std::string>& paths,
                  std::vector<PolicyDecision>* decisions, std::string* problem,
                  KeptLookups* kept = nullptr) {
  PolicySettings settings;
  settings.caches = kept ? &kept->caches : nullptr;
  settings.commandLine = options.majority ? LineEndingKind::MIXED : options.target;
  settings.cached = options.cached;
  settings.targetGiven = options.targetGiven;
  settings.builtinRules = options.builtinRules;
  settings.checkout = options.checkout;
  settings.jobs = options.jobs > 0
                      ? options.jobs
                      : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  return decidePolicies(paths, settings, decisions, problem);
}

/// The outcome of a file by its staged content, as scan found it, and its plan: the record
/// a check of the same bytes in the work tree gives.
FileOutcome stagedOutcome(const InplaceOptions& options, const FilePlan& plan,
                          const StagedScan& scan) {
  FileOutcome o;
  if (plan.settled)
    return plan.outcome;  // by a rule, not read
  if (!scan.found) {
    o.result = FileResult::FAILED;
    o.reason = FileReason::NOT_STAGED;
    return o;
  }
  o.kind = scan.kind;
  o.counts = scan.counts;
  o.encoding = scan.encoding;
  if (scan.damaged) {
    o.result = FileResult::REFUSED;
    o.reason = FileReason::DAMAGED;
    o.damagedLength = scan.damagedLength;
    o.damagedAt = scan.damagedAt;
    o.damagedCrBytes = scan.damagedCrBytes;
    return o;
  }
  if (scan.binary && !options.force) {
    o.result = FileResult::SKIPPED;
    o.reason = FileReason::BINARY;
    return o;  // where a check stops reading: its counts are not the whole file's
  }
  o.counted = 1;
  o.firstColumn = scan.firstColumn;
  if (plan.target == LineEndingKind::MIXED) {
    o.result = FileResult::LISTED;
    return o;
  }
  o.target = plan.target;
  o.result = scan.kind == LineEndingKind::NORC || scan.kind == plan.target ? FileResult::UNCHANGED
                                                                           : FileResult::CONVERTED;
  return o;
}

/// Judges each staged file by its content, from one git process, but those settled
/// already (a text=auto one only once its copy is seen: git may keep it as it is).
int judgeStaged(const InplaceOptions& options, const std::vector<GitFile>& tracked,
                std::vector<PolicyDecision>* decisions, std::vector<FilePlan>* plans,
                std::string* problem) {
  std::vector<GitFile> asked;
  std::vector<LineEndingKind> targets;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < tracked.size(); ++i) {
    const FilePlan& plan = (*plans)[i];
    const int undecided = !decisions->empty() && (*decisions)[i].autoText &&
                          plan.outcome.reason != FileReason::SYMLINK &&
                          plan.outcome.reason != FileReason::UNMERGED;
    if (plan.settled && !undecided)
      continue;
    asked.push_back(tracked[i]);
    // A text=auto file's counts find the first ending against the target it has when it
    // holds CR LF: otherwise its target is LF, and it holds none that is not.
    const PolicyDecision* d = decisions->empty() ? nullptr : &(*decisions)[i];
    targets.push_back(d && d->autoText && d->keptVerdict == PolicyVerdict::TARGET ? d->keptTarget
                                                                                  : plan.target);
    index.push_back(i);
  }
  // A copy without a mark is what an .editorconfig's charset says (git stores its bytes).
  std::vector<TextEncoding> unmarked;
  unmarked.reserve(index.size());
  for (const std::size_t i : index)
    unmarked.push_back(decisions->empty() ? TextEncoding::BYTES : (*decisions)[i].stagedEncoding);
  std::vector<StagedScan> scans;
  if (!scanStagedFiles(asked, targets, &scans, problem, &unmarked))
    return 0;
  for (std::size_t k = 0; k < index.size(); ++k) {
    FilePlan& plan = (*plans)[index[k]];
    if (!decisions->empty() && (*decisions)[index[k]].autoText) {
      PolicyDecision& d = (*decisions)[index[k]];
      applyIndexCopy(&d, indexCopyOf(scans[k]));
      plan = planOfDecision(options, d);
    }
    const FileOutcome o = stagedOutcome(options, plan, scans[k]);
    plan.settled = 1;
    plan.outcome = o;
  }
  return 1;
}

std::string_view pathIn(const PlanTable& table, std::size_t i) {
  const std::uint64_t start = i == 0 ? 0 : table.ends[i - 1];
  return std::string_view(table.bytes).substr(start, table.ends[i] - start);
}

/// Adds path and its plan to table; numbers gives each rule's number by its text.
void addToTable(const std::string& path, const FilePlan& plan,
                std::unordered_map<std::string, std::uint32_t>* numbers, PlanTable* table) {
  table->bytes += path;
  table->ends.push_back(table->bytes.size());
  HeldPlan held;
  held.target = plan.target;
  held.settled = static_cast<unsigned char>(plan.settled != 0);
  held.result = plan.outcome.result;
  held.reason = plan.outcome.reason;
  held.kind = plan.outcome.kind;
  held.encoding = plan.encoding;
  held.eitherOrder = static_cast<unsigned char>(plan.eitherOrder != 0);
  held.bytesByRule = static_cast<unsigned char>(plan.bytesByRule != 0);
  const auto numberOf = [numbers, table](const std::string& rule) {
    auto known = numbers->find(rule);
    if (known == numbers->end()) {
      table->rules.push_back(rule);
      known = numbers->emplace(rule, static_cast<std::uint32_t>(table->rules.size() - 1)).first;
    }
    return known->second;
  };
  held.rule = numberOf(plan.rule);
  held.encodingRule = numberOf(plan.encodingRule);
  table->plans.push_back(held);
}

/// Orders the paths of table for lookups.
void sortTable(PlanTable* table) {
  table->byName.resize(table->plans.size());
  for (std::size_t i = 0; i < table->byName.size(); ++i)
    table->byName[i] = static_cast<std::uint32_t>(i);
  std::sort(table->byName.begin(), table->byName.end(), [table](std::uint32_t a, std::uint32_t b) {
    return pathIn(*table, a) < pathIn(*table, b);
  });
}

/// The plan table holds for path, or 0 when it holds none.
int planInTable(const PlanTable& table, const std::string& path, FilePlan* plan) {
  const auto at = std::lower_bound(
      table.byName.begin(), table.byName.end(), std::string_view(path),
      [&table](std::uint32_t i, std::string_view p) { return pathIn(table, i) < p; });
  if (at == table.byName.end() || pathIn(table, *at) != path)
    return 0;
  const HeldPlan& held = table.plans[*at];
  *plan = FilePlan();
  plan->target = held.target;
  plan->rule = table.rules[held.rule];
  plan->encoding = held.encoding;
  plan->eitherOrder = held.eitherOrder;
  plan->encodingRule = table.rules[held.encodingRule];
  plan->bytesByRule = held.bytesByRule;
  if (held.settled) {
    settle(plan, held.result, held.reason, held.kind);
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
    if (!listGitFiles(options.paths, &tracked, problem, &plan->linkFreeTop))
      return 0;
    plan->arguments.clear();
    plan->recursive = 0;
    plan->linkFreeFrom = 0;
    plan->tracked = 1;
    // A path git itself would never check out is refused before anything is opened for it,
    // its rules included.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tracked.size(); ++i) {
      GitFile& f = tracked[i];
      if (!options.excludes.empty() && isExcluded(options.excludes, f.path))
        continue;  // as a walk leaves it out, and with --cached too
      if (!gitChecksOut(f.fromTop, kWindowsPaths)) {
        FilePlan refused;
        settle(&refused, FileResult::FAILED, FileReason::GIT_REFUSES);
        plan->settled.emplace_back(std::move(f.fromTop), refused);
        continue;
      }
      std::string().swap(f.fromTop);  // not needed from here
      if (kept != i)
        tracked[kept] = std::move(f);
      ++kept;
    }
    tracked.resize(kept);
    plan->arguments.reserve(kept);
    for (GitFile& f : tracked)
      plan->arguments.push_back(options.cached ? f.path : std::move(f.path));
    if (!options.cached)
      std::vector<GitFile>().swap(tracked);  // only the staged content needs the rest
  }
  if (!options.policy && !options.cached)
    return 1;

  std::vector<std::string> walked;
  if (!options.git)
    walked = walkedPaths(*plan, stop);
  const std::vector<std::string>& paths = options.git ? plan->arguments : walked;
  FilePlan byCommandLine;
  byCommandLine.target = options.target;
  std::vector<PolicyDecision> decisions;
  if (options.cached) {
    if (options.policy && !decideByRules(options, paths, &decisions, problem))
      return 0;
    std::vector<FilePlan> plans(paths.size(), byCommandLine);
    for (std::size_t i = 0; i < decisions.size(); ++i)
      plans[i] = planOfDecision(options, decisions[i]);
    // Staged, a symbolic link is the name it points to; an unmerged path has no one staged
    // content.
    for (std::size_t i = 0; i < tracked.size(); ++i)
      if (tracked[i].mode == kSymlinkMode)
        settle(&plans[i], FileResult::SKIPPED, FileReason::SYMLINK);
      else if (tracked[i].unmerged)
        settle(&plans[i], FileResult::SKIPPED, FileReason::UNMERGED);
    if (!judgeStaged(options, tracked, &decisions, &plans, problem))
      return 0;
    plan->settled.reserve(plan->settled.size() + paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
      plan->settled.emplace_back(paths[i], std::move(plans[i]));
    plan->arguments.clear();  // nothing is walked
    return 1;
  }
  // The rules of a few thousand files at a time (a git process for each batch), each batch's
  // plans into the table before the next is decided: what the rules say of a file takes
  // far more room than the table's record of it.
  constexpr std::size_t kFilesABatch = 8192;
  if (paths.size() > std::numeric_limits<std::uint32_t>::max()) {
    *problem = "too many files for one run";
    return 0;
  }
  PlanTable& table = plan->byPath;
  std::size_t bytes = 0;
  for (const std::string& path : paths)
    bytes += path.size();
  table.bytes.reserve(bytes);
  table.ends.reserve(paths.size());
  table.plans.reserve(paths.size());
  std::unordered_map<std::string, std::uint32_t> numbers;
  std::vector<std::string> batch;
  KeptLookups kept;
  for (std::size_t first = 0; first < paths.size(); first += kFilesABatch) {
    const std::size_t end = std::min(paths.size(), first + kFilesABatch);
    batch.assign(paths.begin() + static_cast<std::ptrdiff_t>(first),
                 paths.begin() + static_cast<std::ptrdiff_t>(end));
    if (!decideByRules(options, batch, &decisions, problem, &kept))
      return 0;
    for (std::size_t i = 0; i < batch.size(); ++i)
      addToTable(batch[i], planOfDecision(options, decisions[i]), &numbers, &table);
  }
  sortTable(&table);
  plan->byRules = 1;
  return 1;
}

void startPlannedWalk(Walk* walk, const RunPlan& plan, const std::atomic<int>* stop,
                      std::size_t levelsHeldOpen) {
  startWalk(walk, plan.arguments, plan.recursive, stop, levelsHeldOpen);
  walk->linkFreeFrom = plan.linkFreeFrom;
  walk->linkFreeTop = plan.linkFreeTop;
  walk->tracked = plan.tracked;
}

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
  if (planInTable(plan.byPath, item.path, &p))
    return p;
  // Not there when the rules were read: created since, under a walked directory.
  p.rule = "it appeared after the rules were read";
  settle(&p, FileResult::FAILED, FileReason::RULE_UNREADABLE);
  return p;
}
