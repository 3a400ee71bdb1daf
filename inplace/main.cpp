// eolmorph-inplace: converts the line endings of files where they lie.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/display_name.h"
#include "engine/line_ending_engine.h"
#include "inplace/convert_file.h"
#include "inplace/inplace_options.h"
#include "inplace/name_list.h"
#include "inplace/report.h"
#include "inplace/walk.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stream.h"

#ifndef EOLMORPH_VERSION
#define EOLMORPH_VERSION "unknown"
#endif

namespace {

constexpr int kStatusNeedsConversion = 1;
constexpr int kStatusTrouble = 2;
constexpr int kStatusSignalBase = 128;
/// Files open for each file being converted, and besides: the standard streams, and room
/// for what the system keeps open (a descriptor the process was started with).
constexpr long kFilesOpenPerJob = 3;
constexpr long kFilesOpenBesides = 5;

/// The outcomes of the files being worked on, filled in any order.
struct Board {
  std::mutex lock;
  std::condition_variable changed;  ///< Signalled only while the main thread waits.
  std::vector<FileOutcome> outcomes;
  std::vector<char> done;
  int workersLeft = 0;
  int mainWaiting = 0;
};

/// What every worker shares.
struct Work {
  const std::vector<WalkItem>* items = nullptr;
  const ConvertSettings* settings = nullptr;
  std::atomic<std::size_t> next{0};
  const std::atomic<int>* stop = nullptr;
  Board board;
};

/// Works on the next file nobody took yet; 0 when none is left or a stop was requested.
int workOnNext(Work* work, ConvertBuffers* buffers) {
  const std::size_t i = work->next.fetch_add(1);
  if (i >= work->items->size())
    return 0;
  // Every file taken gets an outcome, so that those after it are reported; one taken after
  // a stop request is left alone without a word.
  const int stopped = work->stop->load() != 0;
  const WalkItem& item = (*work->items)[i];
  const FileOutcome o = stopped || item.settled
                            ? (stopped ? FileOutcome() : item.outcome)
                            : convertFile(item.path.c_str(), *work->settings, buffers, work->stop);
  const std::lock_guard<std::mutex> guard(work->board.lock);
  work->board.outcomes[i] = o;
  work->board.done[i] = 1;
  if (work->board.mainWaiting)
    work->board.changed.notify_all();
  return !stopped;
}

void workUntilDone(void* context) {
  Work* work = static_cast<Work*>(context);
  ConvertBuffers buffers;
  while (workOnNext(work, &buffers)) {
  }
  const std::lock_guard<std::mutex> guard(work->board.lock);
  --work->board.workersLeft;
  if (work->board.mainWaiting)
    work->board.changed.notify_all();
}

/// Adds the names in the list options name to options->paths. Returns 1, or 0 with *problem
/// set when the list cannot be read.
int addListedNames(InplaceOptions* options, std::string* problem) {
  const int fromStdin = options->filesFrom == "-";
  std::FILE* list = fromStdin ? stdin : openInput(options->filesFrom.c_str());
  int code = list == nullptr ? errno : 0;
  const int ok = list != nullptr && setUntranslatedMode(list) &&
                 readNameList(list, options->nulSeparated, &options->paths, &code);
  if (!ok)
    *problem = "cannot read the list of files " + displayName(options->filesFrom) +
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
int printOutcome(Output* out, const std::string& path, const FileOutcome& o) {
  FileReport file = reportOf(path, o, out->check);
  if (out->style.inventory && file.action == ReportAction::LISTED)
    file.action = ReportAction::UNCHANGED;  // without a target nothing is out of place
  if (out->target != LineEndingKind::MIXED) {
    file.hasTarget = 1;
    file.target = out->target;
    file.rule = targetOption(out->target);
  }
  addToSummary(&out->summary, file);
  const ReportLines lines = formatFile(out->style, file);
  printOut(out, lines.out);
  if (!lines.err.empty())
    reportInTurn(out, lines.err);
  return statusOf(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (!holdClosedStandardDescriptors())
    return kStatusTrouble;
  const std::vector<std::string> args = commandLineArguments(argc, argv);
  InplaceOptions options;
  std::string problem;
  if (!parseInplaceOptions(args, &options, &problem)) {
    const std::string text = "eolmorph-inplace: " + problem + "\n" + kInplaceUsage;
    writeText(1, text.data(), text.size());
    return kStatusTrouble;
  }
  if (const char* option = unavailableOption(options);
      options.action == InplaceAction::CONVERT && option != nullptr) {
    const std::string text =
        std::string("eolmorph-inplace: ") + option + " is not available in this version\n";
    writeText(1, text.data(), text.size());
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

  if (options.hasFilesFrom) {
    std::string problem;
    if (!addListedNames(&options, &problem)) {
      const std::string text = "eolmorph-inplace: " + problem + "\n";
      writeText(1, text.data(), text.size());
      return kStatusTrouble;
    }
  }
  const std::vector<WalkItem> items = collectPaths(options.paths, options.recursive, &stop);
  ConvertSettings settings;
  settings.target = options.target;
  settings.checkOnly = options.check;
  settings.keepDate = options.keepDate;
  settings.force = options.force;
  settings.sync = options.sync;
  for (const int toError : {0, 1}) {
    FileIdentity output;
    int code = 0;
    if (identityOfStandardStream(toError, &output, &code) && output.type == FileType::REGULAR)
      settings.outputs.emplace_back(output.device, output.inode);
  }

  Work work;
  work.items = &items;
  work.settings = &settings;
  work.stop = &stop;
  Board& board = work.board;
  board.outcomes.resize(items.size());
  board.done.assign(items.size(), 0);
  std::size_t jobs = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                      : std::max(1U, std::thread::hardware_concurrency());
  // A file being converted has up to three files open (it, its new file, its directory);
  // beyond the limit on open files, more jobs would only fail.
  if (const long limit = openFileLimit(); limit > 0)
    jobs = std::min(jobs, static_cast<std::size_t>(
                              std::max(1L, (limit - kFilesOpenBesides) / kFilesOpenPerJob)));
  jobs = std::max<std::size_t>(1, std::min(jobs, items.size()));
  // The main thread is one of the workers: it converts files too, and prints, in order, what
  // is done whenever it finishes one; it waits only when nothing is left for it to take.
  // Should the system refuse a thread, the work is shared by those it started.
  board.workersLeft = static_cast<int>(jobs - 1);
  std::vector<Thread> workers(jobs - 1);
  for (Thread& worker : workers) {
    worker.run = workUntilDone;
    worker.context = &work;
    if (!startThread(&worker)) {
      const std::lock_guard<std::mutex> guard(board.lock);
      --board.workersLeft;
    }
  }

  Output out;
  out.style.format = options.format;
  out.style.quiet = options.quiet;
  out.style.showSkipped = options.showSkipped;
  out.style.inventory = options.check && !hasTarget(options) && !options.policy;
  out.check = options.check;
  out.target = options.target;
  out.majority = options.majority;
  int status = 0;
  ConvertBuffers buffers;
  int mainWorks = 1;
  std::vector<FileOutcome> ready;
  for (std::size_t printed = 0; printed < items.size();) {
    {
      std::unique_lock<std::mutex> guard(board.lock);
      if (!board.done[printed] && !mainWorks) {
        board.mainWaiting = 1;
        board.changed.wait(guard, [&] { return board.done[printed] || board.workersLeft == 0; });
        board.mainWaiting = 0;
        if (!board.done[printed])
          break;  // stopped
      }
      ready.clear();
      for (std::size_t i = printed; i < items.size() && board.done[i]; ++i)
        ready.push_back(board.outcomes[i]);
    }
    for (const FileOutcome& o : ready)
      status = std::max(status, printOutcome(&out, items[printed++].path, o));
    if (mainWorks && !workOnNext(&work, &buffers))
      mainWorks = 0;
  }
  for (Thread& worker : workers)
    joinThread(&worker);
  endStopRequests(&watcher);
  if (options.summary || options.format == ReportFormat::JSON)
    printOut(&out, formatSummary(options.format, out.summary));
  if (std::fflush(stdout) != 0 && !out.stdoutFailed)
    noteStdoutFailure(&out);
  if (stop.load() != 0)
    return kStatusSignalBase + stop.load();
  return out.stdoutFailed ? kStatusTrouble : status;
}
