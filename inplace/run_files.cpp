#include "inplace/run_files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cli/display_name.h"
#include "inplace/choose/file_plan.h"
#include "inplace/file_work.h"
#include "inplace/git/git_command.h"
#include "inplace/report/report.h"
#include "platform/stream.h"

namespace {

constexpr int kStatusSignalBase = 128;

/// The progress line of a long run on a terminal's standard error: drawn at most four times
/// a second, erased before any other line is written and at the end.
struct Progress {
  int enabled = 0;
  int shown = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn = start;
  std::chrono::milliseconds after{1000};  ///< Shown only once the run has lasted this long.
  std::uint64_t files = 0;
  std::uint64_t total = 0;  ///< 0: not known.
  std::uint64_t bytes = 0;
  std::string folder;
};

constexpr std::size_t kProgressWidth = 79;

void eraseProgress(Progress* p) {
  if (!p->shown)
    return;
  const char erase[] = "\r\033[K";
  writeText(1, erase, sizeof erase - 1);
  p->shown = 0;
}

/// Counts a file done, and draws the line when it is time to.
void noteProgress(Progress* p, const std::string& path, std::uint64_t bytes) {
  if (!p->enabled)
    return;
  ++p->files;
  p->bytes += bytes;
  const auto now = std::chrono::steady_clock::now();
  if (now - p->start < p->after || (p->shown && now - p->drawn < std::chrono::milliseconds(250)))
    return;
  const std::size_t slash = path.find_last_of('/');
  p->folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const double seconds = std::chrono::duration<double>(now - p->start).count();
  const std::string line =
      "\r\033[K" + progressLine(p->files, p->total, p->bytes, seconds, p->folder, kProgressWidth);
  writeText(1, line.data(), line.size());
  p->shown = 1;
  p->drawn = now;
}

/// Where output goes, whether it still can, and the totals so far.
struct Output {
  Progress progress;
  ReportStyle style;
  int check = 0;
  int majority = 0;
  RunSummary summary;
  int stdoutFailed = 0;
};

void report(const std::string& line) { writeText(1, line.data(), line.size()); }

/// Said, from memory that needs no allocating, when a file's report cannot be made.
constexpr char kReportLost[] =
    "eolmorph-inplace: out of memory: the report of a file is lost; the run stops\n";
constexpr char kRunStopped[] =
    "eolmorph-inplace: out of memory: the run stopped; the files after those reported were "
    "not looked at\n";

void noteStdoutFailure(Output* out) {
  out->stdoutFailed = 1;
  report("eolmorph-inplace: write error on standard output\n");
}

/// Reports a skip or an error after the lines before it, which may go to the same place.
void reportInTurn(Output* out, const std::string& line) {
  if (!out->stdoutFailed && std::fflush(stdout) != 0)
    noteStdoutFailure(out);
  eraseProgress(&out->progress);
  report(line);
}

void printOut(Output* out, const std::string& text) {
  if (text.empty() || out->stdoutFailed)
    return;
  eraseProgress(&out->progress);
  if (!writeText(0, text.data(), text.size()))
    noteStdoutFailure(out);
}

/// The option that names a target given on the command line.
const char* targetOption(LineEndingKind target) {
  switch (target) {
    case LineEndingKind::MAC:
      return "-m";
    case LineEndingKind::DOS:
      return "-d";
    default:
      return "-u";
  }
}

/// Prints what became of one file; returns the status it calls for.
int printOutcome(Output* out, const std::string& path, const FileOutcome& o, const FilePlan& plan) {
  FileReport file = reportOf(path, o, out->check, plan.rule, plan.encodingRule);
  if (!plan.rule.empty()) {
    file.rule = plan.rule;  // a rule (--policy) gave the file its own target
    file.perFileTarget = 1;
  } else if (file.hasTarget) {
    file.rule = out->majority ? "-o auto" : targetOption(file.target);
    file.perFileTarget = out->majority;
  }
  if (!file.hasTarget && !out->majority && plan.target != LineEndingKind::MIXED) {
    file.hasTarget = 1;  // a file not read has its target all the same
    file.target = plan.target;
    if (file.rule.empty())
      file.rule = targetOption(plan.target);
  }
  addToSummary(&out->summary, file);
  const ReportLines lines = formatFile(out->style, file);
  printOut(out, lines.out);
  if (!lines.err.empty())
    reportInTurn(out, lines.err);
  return statusOf(file);
}

/// The output of a run: its format, and progress on a terminal only, beside lines a person
/// reads; total is the files of the run when they are known, else 0.
void startOutput(Output* out, const InplaceOptions& options, std::uint64_t total) {
  out->style.format = options.format;
  out->style.quiet = options.quiet;
  out->style.showSkipped = options.showSkipped;
  out->style.inventory = !options.policy;
  if (options.format == ReportFormat::GITHUB) {
    // The github format names files from the top of the git work tree.
    std::error_code ec;
    out->style.cwd = std::filesystem::current_path(ec).generic_u8string();
    if (!ec)
      gitWorkTreeTop(&out->style.top);
  }
  out->check = options.check;
  out->majority = options.majority;
  out->progress = Progress();  // timed from now, git's answer in
  out->progress.enabled =
      options.progress >= 0 && options.format == ReportFormat::TEXT && isTerminal(stderr);
  if (options.progress > 0)
    out->progress.after = std::chrono::milliseconds(0);
  out->progress.total = total;
}

/// What reports the items of the work as they are handed back, and the status so far.
struct Reporting {
  Output out;
  FileWork* work = nullptr;
  std::unique_ptr<char[]>* reserve = nullptr;
  int status = 0;
};

/// Reports an item done; with the reserve given back, once more. When memory runs out,
/// nothing more is taken from the walk: the rest is reported, the summary too.
void reportItem(void* context, std::size_t slot) {
  Reporting* r = static_cast<Reporting*>(context);
  WindowItem* w = &r->work->window[slot];
  // Every file before it is done: a new file of this run's is gone by now.
  if (!isGoneTempItem(w->item)) {
    int reported = 0;
    for (int attempt = 0; attempt < 2 && !reported; ++attempt) {
      try {
        r->status = std::max(r->status, printOutcome(&r->out, w->item.path, w->outcome, w->plan));
        reported = 1;
        noteProgress(&r->out.progress, w->item.path, w->outcome.counts.bytes);
      } catch (const std::bad_alloc&) {
        r->work->outOfMemory = 1;
        r->reserve->reset();
      }
    }
    if (!reported) {
      if (!r->out.stdoutFailed && std::fflush(stdout) != 0)
        r->out.stdoutFailed = 1;
      writeText(1, kReportLost, sizeof kReportLost - 1);
      r->status = kStatusTrouble;
    }
  }
  w->item.directory.reset();
}

/// The totals, where the format or --summary asks for them. An editor reads the gcc
/// format's standard output as a list of places: its totals go to standard error.
void printSummary(Output* out, const InplaceOptions& options) {
  if (options.format == ReportFormat::GCC && options.summary)
    reportInTurn(out, formatSummary(options.format, out->summary));
  else if (options.summary || options.format == ReportFormat::JSON)
    printOut(out, formatSummary(options.format, out->summary));
}

/// After the last item: what memory that ran out stopped, the totals, and the status.
int finishRun(Reporting* r, const InplaceOptions& options, const std::atomic<int>& stop) {
  Output* out = &r->out;
  if (r->work->outOfMemory.load() != 0) {
    r->reserve->reset();
    if (!out->stdoutFailed && std::fflush(stdout) != 0)
      noteStdoutFailure(out);
    writeText(1, kRunStopped, sizeof kRunStopped - 1);
    r->status = kStatusTrouble;
  }
  try {
    printSummary(out, options);
  } catch (const std::bad_alloc&) {
    r->reserve->reset();
    printSummary(out, options);  // with the reserve; failing even so, main says so
  }
  if (std::fflush(stdout) != 0 && !out->stdoutFailed)
    noteStdoutFailure(out);
  if (stop.load() != 0)
    return kStatusSignalBase + stop.load();
  return out->stdoutFailed ? kStatusTrouble : r->status;
}

}  // namespace

void reportProblem(const std::string& problem, const char* after) {
  report("eolmorph-inplace: " + displayName(problem) + after + "\n");
}

int runFiles(const InplaceOptions& options, std::atomic<int>* stop, StopWatcher* watcher,
             std::unique_ptr<char[]>* reserve) {
  RunPlan plan;
  std::string problem;
  if (!planRun(options, stop, &plan, &problem)) {
    reportProblem(problem, "; nothing done");
    endStopRequests(watcher);
    return kStatusTrouble;
  }
  ConvertSettings settings = runSettings(options);
  const WorkSize size =
      sizeOfWork(options.jobs, plan.recursive, plan.arguments.size(), machineLimits());
  settings.workers = size.fileWorkers;
  FileWork work;
  startFileWork(&work, &plan, &settings, options.excludes, size, stop);
  Reporting r;
  r.work = &work;
  r.reserve = reserve;
  const int counted = options.git && !plan.recursive;
  startOutput(&r.out, options, counted ? plan.settled.size() + work.walk.arguments.size() : 0);
  // What was settled before the walk, in git's order.
  for (const auto& settled : plan.settled) {
    r.status = std::max(
        r.status, printOutcome(&r.out, settled.first, settled.second.outcome, settled.second));
    noteProgress(&r.out.progress, settled.first, settled.second.outcome.counts.bytes);
  }
  // The main thread reports, in order, what is done; it converts files too only when it is
  // the one worker (-j 1, or the system refused every thread).
  runFileWork(&work, size.jobs, reportItem, &r);
  eraseProgress(&r.out.progress);
  endStopRequests(watcher);
  return finishRun(&r, options, *stop);
}
