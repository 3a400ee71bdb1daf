// eolmorph-inplace: converts the line endings of files where they lie.
//
// The companion's rooms, each calling only those below it: report/ (the text of each
// format), choose/ (the walk, lists, excludes and the file plan), policy/ (.gitattributes,
// .editorconfig and their combination), git/ (its commands, tracked files and staged
// content), and convert/ (one file, converted and replaced). This file parses the
// options, runs the work window over the chosen files and prints the reports in order.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/display_name.h"
#include "engine/line_ending_engine.h"
#include "engine/parallel_convert.h"
#include "inplace/choose/file_plan.h"
#include "inplace/choose/name_list.h"
#include "inplace/choose/walk.h"
#include "inplace/convert/convert_file.h"
#include "inplace/doctor/doctor.h"
#include "inplace/git/git_command.h"
#include "inplace/inplace_options.h"
#include "inplace/report/report.h"
#include "inplace/work_window.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stream.h"

#ifndef EOLMORPH_VERSION
#define EOLMORPH_VERSION "unknown"
#endif

namespace {

constexpr int kStatusTrouble = 2;
constexpr int kStatusSignalBase = 128;
/// Files open for each file being converted, and besides: the standard streams, and room
/// for what the system keeps open (a descriptor the process was started with).
constexpr long kFilesOpenPerJob = 3;
constexpr long kFilesOpenBesides = 5;
/// Items taken from the walk and not yet reported, at most: per job, and at least.
constexpr std::size_t kWindowPerJob = 64;
constexpr std::size_t kWindowLeast = 64;

/// One item of the walk being worked on, or done and waiting for its turn to be reported.
struct WindowItem {
  WalkItem item;
  FilePlan plan;
  FileOutcome outcome;
};

/// What the window's workers share: the walk, the window's items, and each worker's buffers.
struct Work {
  const ConvertSettings* settings = nullptr;
  const RunPlan* plan = nullptr;
  const std::atomic<int>* stop = nullptr;
  Walk walk;
  std::vector<WindowItem> window;
  std::vector<ConvertBuffers> buffers;  ///< By worker.
  /// Memory ran out where the run cannot go on without it (the walk's, the reports'): no
  /// item is taken any more, and the run ends with status 2 once the items taken are
  /// reported.
  std::atomic<int> outOfMemory{0};
};

/// The walk's next item, or none once memory for it ran out (or had run out elsewhere).
int takeItem(Work* work, std::size_t slot) {
  if (work->outOfMemory.load() != 0)
    return 0;
  try {
    return nextInWalk(&work->walk, &work->window[slot].item);
  } catch (const std::bad_alloc&) {
    work->outOfMemory = 1;
    return 0;
  }
}

/// Looks at or converts the item of slot; memory that runs out on the way is the file's
/// failure.
void workOnItem(Work* work, std::size_t slot, std::size_t worker) {
  WindowItem* w = &work->window[slot];
  try {
    w->plan = planOf(*work->plan, w->item);
    FileOutcome o = w->plan.outcome;
    if (!w->plan.settled) {
      // Each file to its own target; a file without one is only looked at.
      ConvertSettings settings = *work->settings;
      settings.target = w->plan.target;
      if (w->plan.encoding != TextEncoding::BYTES) {
        settings.encoding = w->plan.encoding;
        settings.encodingByRule = 1;
        settings.eitherOrder = w->plan.eitherOrder;
      }
      // -o auto chooses for a file no rule gave a target.
      settings.majority = settings.majority && settings.target == LineEndingKind::MIXED;
      const int listOnly = settings.target == LineEndingKind::MIXED && !settings.majority;
      settings.checkOnly = settings.checkOnly || listOnly;
      settings.listed = w->item.listed;
      settings.looked = w->item.lookedKnown ? &w->item.looked : nullptr;
      o = convertFile(w->item.directory->handle(), w->item.name.c_str(), settings,
                      &work->buffers[worker], work->stop);
      if (listOnly && (o.result == FileResult::CONVERTED || o.result == FileResult::UNCHANGED))
        o.result = FileResult::LISTED;
    }
    w->outcome = o;
  } catch (const std::bad_alloc&) {
    w->plan = FilePlan();
    w->outcome = FileOutcome();
    w->outcome.result = FileResult::FAILED;
    w->outcome.reason = FileReason::MEMORY;
    w->outcome.code = ENOMEM;
  }
  if (w->outcome.reason != FileReason::TEMP_NAME)
    w->item.directory.reset();  // (that of a new file's name is looked in again)
}

/// Adds the names in the list options name to options->paths. Returns 1, or 0 with *problem
/// set when the list cannot be read.
int addListedNames(InplaceOptions* options, std::string* problem) {
  const int fromStdin = options->filesFrom == "-";
  std::FILE* list = fromStdin ? stdin : openInput(options->filesFrom.c_str());
  options->firstListed = options->paths.size();
  int code = list == nullptr ? errno : 0;
  const int ok = list != nullptr && setUntranslatedMode(list) &&
                 readNameList(list, options->nulSeparated, &options->paths, &code);
  if (!ok)
    *problem = "cannot read the list of files " + options->filesFrom +
               (code != 0 ? ": " + describeError(code) : std::string());
  if (list != nullptr && !fromStdin)
    std::fclose(list);
  return ok;
}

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
  if (p == nullptr || !p->shown)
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
  Progress* progress = nullptr;
  ReportStyle style;
  int check = 0;
  LineEndingKind target = LineEndingKind::MIXED;
  int majority = 0;
  RunSummary summary;
  int stdoutFailed = 0;
};

void report(const std::string& line) { writeText(1, line.data(), line.size()); }

/// Memory set aside at the start, given back when memory runs out, so that what was done
/// can still be reported and summed up.
constexpr std::size_t kReserveBytes = std::size_t{4} << 20;

/// Said, from memory that needs no allocating, when a file's report cannot be made.
constexpr char kReportLost[] =
    "eolmorph-inplace: out of memory: the report of a file is lost; the run stops\n";
constexpr char kRunStopped[] =
    "eolmorph-inplace: out of memory: the run stopped; the files after those reported were "
    "not looked at\n";

/// Reports a problem that ends the run. What it says may come from outside (a name, a rule
/// file's path, what git answered): its control bytes are escaped as names are.
void reportProblem(const std::string& problem, const char* after = "") {
  report("eolmorph-inplace: " + displayName(problem) + after + "\n");
}

void noteStdoutFailure(Output* out) {
  out->stdoutFailed = 1;
  report("eolmorph-inplace: write error on standard output\n");
}

/// Reports a skip or an error after the lines before it, which may go to the same place.
void reportInTurn(Output* out, const std::string& line) {
  if (!out->stdoutFailed && std::fflush(stdout) != 0)
    noteStdoutFailure(out);
  eraseProgress(out->progress);
  report(line);
}

void printOut(Output* out, const std::string& text) {
  if (text.empty() || out->stdoutFailed)
    return;
  eraseProgress(out->progress);
  if (!writeText(0, text.data(), text.size()))
    noteStdoutFailure(out);
}

/// Where the github format's names start from: the top of the git work tree the current
/// directory is in, when git says which.
void annotationBase(ReportStyle* style) {
  std::error_code ec;
  style->cwd = std::filesystem::current_path(ec).generic_u8string();
  std::string top;
  std::string problem;
  if (ec || !runGitCollecting({"rev-parse", "--show-toplevel"}, "", 1, &top, &problem))
    return;
  // One name and its line feed, whatever the name holds.
  if (!top.empty() && top.back() == '\n')
    top.pop_back();
  if (!top.empty() && top.back() == '\r')
    top.pop_back();
#ifdef _WIN32
  for (char& c : top)
    if (c == '\\')
      c = '/';
#endif
  style->top = top;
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
  FileReport file = reportOf(path, o, out->check, plan.rule);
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

/// --doctor: the facts of each tracked file under the paths, and what resolves a
/// disagreement; 1 when a file's facts disagree.
int runDoctor(const InplaceOptions& options) {
  DoctorSettings settings;
  std::vector<DoctorFacts> facts;
  std::string problem;
  if (!gatherDoctorFacts(options.paths, &settings, &facts, &problem)) {
    reportProblem(problem);
    return kStatusTrouble;
  }
  std::vector<Diagnosis> diagnoses;
  diagnoses.reserve(facts.size());
  int disagree = 0;
  for (const DoctorFacts& f : facts) {
    diagnoses.push_back(diagnose(f, settings));
    disagree = disagree || diagnoses.back().disagrees;
  }
  const std::string text =
      formatDoctor(settings, facts, diagnoses, options.format == ReportFormat::JSON);
  if (!writeText(0, text.data(), text.size()) || std::fflush(stdout) != 0)
    return kStatusTrouble;
  return disagree ? 1 : 0;
}

/// Runs the program; memory that runs out where a file's own failure cannot take it ends it
/// with status 2, every line so far written.
int run(int argc, char** argv) {
  std::unique_ptr<char[]> reserve(new (std::nothrow) char[kReserveBytes]);
  if (!holdClosedStandardDescriptors())
    return kStatusTrouble;
  const std::vector<std::string> args = commandLineArguments(argc, argv);
  InplaceOptions options;
  std::string problem;
  if (!parseInplaceOptions(args, &options, &problem)) {
    reportProblem(problem);
    report(kInplaceUsage);
    return kStatusTrouble;
  }
  if (options.action != InplaceAction::CONVERT) {
    const std::string text = options.action == InplaceAction::HELP
                                 ? std::string(kInplaceUsage)
                                 : std::string("eolmorph-inplace " EOLMORPH_VERSION "\n");
    const int ok = writeText(0, text.data(), text.size()) && std::fflush(stdout) == 0;
    return ok ? 0 : kStatusTrouble;
  }

  std::atomic<int> stop{0};
  StopWatcher watcher;
  if (!watchStopRequests(&watcher, &stop)) {
    const char text[] = "eolmorph-inplace: cannot watch for interrupts\n";
    writeText(1, text, sizeof text - 1);
    return kStatusTrouble;
  }

  if (options.hasFilesFrom && !addListedNames(&options, &problem)) {
    reportProblem(problem);
    endStopRequests(&watcher);
    return kStatusTrouble;
  }
  if (options.doctor) {
    endStopRequests(&watcher);
    return runDoctor(options);
  }
  if (options.suggest) {
    endStopRequests(&watcher);
    std::vector<SuggestedFile> files;
    if (!gatherSuggestedFiles(options.paths, &files, &problem)) {
      reportProblem(problem);
      return kStatusTrouble;
    }
    const std::string text = suggestGitattributes(files);
    return writeText(0, text.data(), text.size()) && std::fflush(stdout) == 0 ? 0 : kStatusTrouble;
  }
  // The pre-commit framework sets PRE_COMMIT=1 for the hooks it runs, whose users gave the
  // target in the hook's arguments.
  if (const char* hook = std::getenv("PRE_COMMIT"); hook != nullptr && std::string(hook) == "1")
    options.targetGiven = "the hook's arguments";
  RunPlan plan;
  if (!planRun(options, &stop, &plan, &problem)) {
    reportProblem(problem, "; nothing done");
    endStopRequests(&watcher);
    return kStatusTrouble;
  }
  ConvertSettings settings;
  settings.target = options.target;
  settings.checkOnly = options.check;
  settings.keepDate = options.keepDate;
  settings.force = options.force;
  settings.encoding = options.encoding;
  settings.sync = options.sync;
  settings.majority = options.majority;
  for (const int toError : {0, 1}) {
    FileIdentity output;
    int code = 0;
    if (identityOfStandardStream(toError, &output, &code) && output.type == FileType::REGULAR)
      settings.outputs.emplace_back(output.device, output.inode);
  }

  Work work;
  work.settings = &settings;
  work.plan = &plan;
  work.stop = &stop;
  std::size_t jobs = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                      : std::max(1U, std::thread::hardware_concurrency());
  // A file being converted has up to three files open (it, its new file, its directory),
  // and the walk holds a directory open for each level it is in, up to a number; beyond
  // the limit on open files, more jobs or levels would only fail.
  std::size_t levels = kLevelsHeldOpen;
  if (const long limit = openFileLimit(); limit > 0) {
    const long room = std::max(1L, limit - kFilesOpenBesides);
    levels = std::min(kLevelsHeldOpen, static_cast<std::size_t>(std::max(1L, room / 4)));
    jobs = std::min(jobs, static_cast<std::size_t>(
                              std::max(1L, (room - static_cast<long>(levels)) / kFilesOpenPerJob)));
  }
  // Each job but the main thread's is a thread with its buffers: beyond the address space
  // left (a quarter of it kept for the walk, the output and the main thread's buffers),
  // more jobs would only fail for want of memory.
  if (const std::uint64_t left = addressSpaceLeft(); left > 0) {
    const std::uint64_t perJob = addressSpacePerThread() + convertBufferBytes();
    jobs = static_cast<std::size_t>(std::min<std::uint64_t>(jobs, 1 + left / 4 * 3 / perJob));
  }
  // (The walk takes the arguments over: with --git there is one for each file tracked.)
  std::vector<std::string> arguments;
  arguments.swap(plan.arguments);
  startPlannedWalk(&work.walk, plan, &stop, levels);
  work.walk.arguments = std::move(arguments);
  work.walk.excludes = options.excludes;
  if (!plan.recursive)
    jobs = std::min(jobs, work.walk.arguments.size());
  jobs = std::max<std::size_t>(1, jobs);
  // A large file is read and converted on several threads where the jobs leave processors
  // to spare, as when it is named alone; EOLMORPH_THREADS=1 keeps each file on one.
  settings.workers =
      parallelWorkers(std::getenv("EOLMORPH_THREADS"),
                      static_cast<unsigned>(std::max<std::size_t>(1, usableCpuCount() / jobs)));
  work.window.resize(std::max(kWindowLeast, kWindowPerJob * jobs));
  Output out;
  out.style.format = options.format;
  out.style.quiet = options.quiet;
  out.style.showSkipped = options.showSkipped;
  out.style.inventory = !options.policy;
  if (options.format == ReportFormat::GITHUB)
    annotationBase(&out.style);
  out.check = options.check;
  out.target = options.target;
  out.majority = options.majority;
  // Progress on a terminal only, beside lines a person reads.
  Progress progress;
  progress.enabled =
      options.progress >= 0 && options.format == ReportFormat::TEXT && isTerminal(stderr);
  if (options.progress > 0)
    progress.after = std::chrono::milliseconds(0);
  if (options.git && !plan.recursive)
    progress.total = plan.settled.size() + work.walk.arguments.size();
  out.progress = &progress;
  int status = 0;
  // What was settled before the walk, in git's order.
  for (const auto& settled : plan.settled) {
    status =
        std::max(status, printOutcome(&out, settled.first, settled.second.outcome, settled.second));
    noteProgress(&progress, settled.first, settled.second.outcome.counts.bytes);
  }
  // Reports an item done; with the reserve given back, once more. When memory runs out,
  // nothing more is taken from the walk: the rest is reported, the summary too.
  const auto reportItem = [&](std::size_t slot) {
    WindowItem* w = &work.window[slot];
    // Every file before it is done: a new file of this run's is gone by now.
    if (!isGoneTempItem(w->item)) {
      int reported = 0;
      for (int attempt = 0; attempt < 2 && !reported; ++attempt) {
        try {
          status = std::max(status, printOutcome(&out, w->item.path, w->outcome, w->plan));
          reported = 1;
          noteProgress(&progress, w->item.path, w->outcome.counts.bytes);
        } catch (const std::bad_alloc&) {
          work.outOfMemory = 1;
          reserve.reset();
        }
      }
      if (!reported) {
        if (!out.stdoutFailed && std::fflush(stdout) != 0)
          out.stdoutFailed = 1;
        writeText(1, kReportLost, sizeof kReportLost - 1);
        status = kStatusTrouble;
      }
    }
    w->item.directory.reset();
  };
  // The main thread reports, in order, what is done; it converts files too only when it is
  // the one worker (-j 1, or the system refused every thread). Should the system refuse a
  // thread, the work is shared by those it started.
  struct Turn {
    Work* work;
    decltype(reportItem)* report;
  } turn{&work, &reportItem};
  WindowWork window;
  window.context = &turn;
  window.take = [](void* c, std::size_t slot) {
    return takeItem(static_cast<Turn*>(c)->work, slot);
  };
  window.work = [](void* c, std::size_t slot, std::size_t worker) {
    workOnItem(static_cast<Turn*>(c)->work, slot, worker);
  };
  window.handBack = [](void* c, std::size_t slot) { (*static_cast<Turn*>(c)->report)(slot); };
  work.buffers = std::vector<ConvertBuffers>(jobs);
  runWorkWindow(window, work.window.size(), jobs);
  eraseProgress(&progress);
  endStopRequests(&watcher);
  if (work.outOfMemory.load() != 0) {
    reserve.reset();
    if (!out.stdoutFailed && std::fflush(stdout) != 0)
      noteStdoutFailure(&out);
    writeText(1, kRunStopped, sizeof kRunStopped - 1);
    status = kStatusTrouble;
  }
  // An editor reads the gcc format's standard output as a list of places: the totals go to
  // standard error.
  const auto printSummary = [&] {
    if (options.format == ReportFormat::GCC && options.summary)
      reportInTurn(&out, formatSummary(options.format, out.summary));
    else if (options.summary || options.format == ReportFormat::JSON)
      printOut(&out, formatSummary(options.format, out.summary));
  };
  try {
    printSummary();
  } catch (const std::bad_alloc&) {
    reserve.reset();
    printSummary();  // with the reserve; failing even so, run's caller says so
  }
  if (std::fflush(stdout) != 0 && !out.stdoutFailed)
    noteStdoutFailure(&out);
  if (stop.load() != 0)
    return kStatusSignalBase + stop.load();
  return out.stdoutFailed ? kStatusTrouble : status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Before any file was taken, or after every one was reported.
    static const char text[] = "eolmorph-inplace: out of memory; the run stopped\n";
    writeText(1, text, sizeof text - 1);
    return kStatusTrouble;
  }
}
