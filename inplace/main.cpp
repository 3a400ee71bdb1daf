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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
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
#include "inplace/git/git_command.h"
#include "inplace/inplace_options.h"
#include "inplace/report/report.h"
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
struct Slot {
  WalkItem item;
  FilePlan plan;
  FileOutcome outcome;
  int done = 0;
};

/// What every worker shares: the walk, and a window of the items it gave that are not yet
/// reported. A worker takes the walk's next item only while the window has room, so that
/// what waits to be reported stays within the window however many files the walk finds.
struct Work {
  const ConvertSettings* settings = nullptr;
  const RunPlan* plan = nullptr;
  const std::atomic<int>* stop = nullptr;
  std::mutex lock;
  /// Signalled, while a worker waits on it, when the window has room or the walk ended.
  std::condition_variable room;
  /// Signalled, while the reporting thread waits on it, when the item it reports next is
  /// done or the walk ended: not at every item done, which would wake it for nothing.
  std::condition_variable reportable;
  Walk walk;
  int walkEnded = 0;
  std::vector<Slot> window;
  std::size_t taken = 0;     ///< Items taken from the walk.
  std::size_t reported = 0;  ///< Items reported, in order; the window holds the rest.
  int workersWaiting = 0;
  int reporterWaiting = 0;
  int workersLeft = 0;
  /// Memory ran out where the run cannot go on without it (the walk's, the reports'): no
  /// item is taken any more, and the run ends with status 2 once the items taken are
  /// reported.
  std::atomic<int> outOfMemory{0};
};

void notifyReporterLocked(Work* work) {
  if (work->reporterWaiting)
    work->reportable.notify_one();
}

void notifyWorkersLocked(Work* work) {
  if (work->workersWaiting)
    work->room.notify_all();
}

/// What workOnNext did.
enum class Took : unsigned char { ONE, WINDOW_FULL, NOTHING_LEFT };

/// Items a worker takes from the walk at once: a tree of small files would otherwise have
/// every worker queue for the lock twice a file.
constexpr std::size_t kTakenAtOnce = 4;

/// Looks at or converts the item of slot, outside the lock; memory that runs out on the way
/// is the file's failure.
void workOn(Work* work, Slot* slot, ConvertBuffers* buffers) try {
  slot->plan = planOf(*work->plan, slot->item);
  FileOutcome o = slot->plan.outcome;
  if (!slot->plan.settled) {
    // Each file to its own target; a file without one is only looked at.
    ConvertSettings settings = *work->settings;
    settings.target = slot->plan.target;
    // -o auto chooses for a file no rule gave a target.
    settings.majority = settings.majority && settings.target == LineEndingKind::MIXED;
    const int listOnly = settings.target == LineEndingKind::MIXED && !settings.majority;
    settings.checkOnly = settings.checkOnly || listOnly;
    o = convertFile(slot->item.directory->handle(), slot->item.name.c_str(), settings, buffers,
                    work->stop);
    if (listOnly && (o.result == FileResult::CONVERTED || o.result == FileResult::UNCHANGED))
      o.result = FileResult::LISTED;
  }
  slot->outcome = o;
} catch (const std::bad_alloc&) {
  slot->plan = FilePlan();
  slot->outcome = FileOutcome();
  slot->outcome.result = FileResult::FAILED;
  slot->outcome.reason = FileReason::MEMORY;
  slot->outcome.code = ENOMEM;
}

/// The walk's next item, or none once memory for it ran out (or had run out elsewhere).
int nextItem(Work* work, WalkItem* item) {
  if (work->outOfMemory.load() != 0)
    return 0;
  try {
    return nextInWalk(&work->walk, item);
  } catch (const std::bad_alloc&) {
    work->outOfMemory = 1;
    return 0;
  }
}

/// Works on the walk's next items, up to kTakenAtOnce of them and as many as the window
/// has room for. A worker thread (canWait) waits while the window is full; the main
/// thread, which reports, does not, and takes one at a time.
Took workOnNext(Work* work, ConvertBuffers* buffers, int canWait) {
  std::unique_lock<std::mutex> guard(work->lock);
  const std::size_t size = work->window.size();
  while (!work->walkEnded && work->taken >= work->reported + size) {
    if (!canWait)
      return Took::WINDOW_FULL;
    ++work->workersWaiting;
    work->room.wait(guard);
    --work->workersWaiting;
  }
  if (work->walkEnded)
    return Took::NOTHING_LEFT;
  // The room left, shared with the other workers.
  const std::size_t room = work->reported + size - work->taken;
  const std::size_t most = canWait ? std::max<std::size_t>(1, std::min(kTakenAtOnce, room / 2)) : 1;
  const std::size_t first = work->taken;
  while (work->taken - first < most) {
    Slot& slot = work->window[work->taken % size];
    if (!nextItem(work, &slot.item)) {
      work->walkEnded = 1;
      notifyWorkersLocked(work);
      notifyReporterLocked(work);
      break;
    }
    ++work->taken;
  }
  const std::size_t last = work->taken;
  if (first == last)
    return Took::NOTHING_LEFT;
  // The slots are this worker's until they are done: nobody else reads or writes them.
  guard.unlock();
  for (std::size_t i = first; i < last; ++i)
    workOn(work, &work->window[i % size], buffers);
  guard.lock();
  for (std::size_t i = first; i < last; ++i) {
    Slot& slot = work->window[i % size];
    if (slot.outcome.reason != FileReason::TEMP_NAME)
      slot.item.directory.reset();  // (that of a new file's name is looked in again)
    slot.done = 1;
  }
  if (work->reported >= first && work->reported < last)
    notifyReporterLocked(work);
  return Took::ONE;
}

void workUntilDone(void* context) {
  Work* work = static_cast<Work*>(context);
  ConvertBuffers buffers;
  while (workOnNext(work, &buffers, 1) == Took::ONE) {
  }
  const std::lock_guard<std::mutex> guard(work->lock);
  --work->workersLeft;
  notifyReporterLocked(work);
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

/// Where output goes, whether it still can, and the totals so far.
struct Output {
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
  report(line);
}

void printOut(Output* out, const std::string& text) {
  if (text.empty() || out->stdoutFailed)
    return;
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
  // The main thread reports, in order, what is done; it converts files too only when it is
  // the one worker (-j 1, or the system refused every thread). Should the system refuse a
  // thread, the work is shared by those it started.
  work.workersLeft = static_cast<int>(jobs - 1);
  std::vector<Thread> workers(jobs - 1);
  std::size_t started = 0;
  for (Thread& worker : workers) {
    worker.run = workUntilDone;
    worker.context = &work;
    if (startThread(&worker)) {
      ++started;
    } else {
      const std::lock_guard<std::mutex> guard(work.lock);
      --work.workersLeft;
    }
  }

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
  int status = 0;
  ConvertBuffers buffers;
  // With workers of its own the main thread only reports: one that converted too would let
  // the window fill while it did, and every worker wait on it.
  int mainWorks = started == 0;
  // What was settled before the walk, in git's order.
  for (const auto& settled : plan.settled)
    status =
        std::max(status, printOutcome(&out, settled.first, settled.second.outcome, settled.second));
  struct Done {
    std::string path;
    FileOutcome outcome;
    FilePlan plan;
  };
  std::vector<Done> ready;
  ready.reserve(work.window.size());
  // Reports done; with the reserve given back, once more. When memory runs out, nothing
  // more is taken from the walk: the rest is reported, the summary too.
  const auto reportDone = [&](const Done& done) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        status = std::max(status, printOutcome(&out, done.path, done.outcome, done.plan));
        return;
      } catch (const std::bad_alloc&) {
        work.outOfMemory = 1;
        reserve.reset();
      }
    }
    if (!out.stdoutFailed && std::fflush(stdout) != 0)
      out.stdoutFailed = 1;
    writeText(1, kReportLost, sizeof kReportLost - 1);
    status = kStatusTrouble;
  };
  for (;;) {
    ready.clear();
    {
      std::unique_lock<std::mutex> guard(work.lock);
      const std::size_t size = work.window.size();
      for (;;) {
        for (Slot* slot = &work.window[work.reported % size];
             work.reported < work.taken && slot->done; slot = &work.window[work.reported % size]) {
          // Every file before it is done: a new file of this run's is gone by now.
          if (!isGoneTempItem(slot->item))
            ready.push_back({std::move(slot->item.path), slot->outcome, std::move(slot->plan)});
          slot->item.directory.reset();
          slot->done = 0;
          ++work.reported;
        }
        if (!ready.empty()) {
          notifyWorkersLocked(&work);  // room in the window
          break;
        }
        if (work.walkEnded && work.reported == work.taken)
          break;
        // Nothing to report: take work while there is some and room for it, else wait.
        if (mainWorks && work.taken < work.reported + size && !work.walkEnded)
          break;
        ++work.reporterWaiting;
        work.reportable.wait(guard);
        --work.reporterWaiting;
      }
      if (ready.empty() && work.walkEnded && work.reported == work.taken)
        break;
    }
    for (const Done& done : ready)
      reportDone(done);
    if (mainWorks && workOnNext(&work, &buffers, 0) == Took::NOTHING_LEFT)
      mainWorks = 0;
  }
  for (Thread& worker : workers)
    joinThread(&worker);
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
