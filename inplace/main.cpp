// eolmorph-inplace: converts the line endings of files where they lie.
//
// The companion's rooms, each calling only those below it: doctor/ (the facts of each
// tracked file and what resolves their disagreement), report/ (the text of each format),
// choose/ (the walk, lists, excludes and the file plan), policy/ (.gitattributes,
// .editorconfig and their combination), git/ (its commands, tracked files and staged
// content), and convert/ (one file, converted and replaced). Beside them file_work runs the
// work window over the chosen files. Only the program's side prints: this file, which
// parses the options and chooses the mode, and run_files, which prints a check's or a
// conversion's reports in order.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "inplace/choose/name_list.h"
#include "inplace/doctor/doctor.h"
#include "inplace/inplace_options.h"
#include "inplace/run_files.h"
#include "platform/process.h"
#include "platform/stream.h"

#ifndef EOLMORPH_VERSION
#define EOLMORPH_VERSION "unknown"
#endif

namespace {

/// Memory set aside at the start, given back when memory runs out, so that what was done
/// can still be reported and summed up.
constexpr std::size_t kReserveBytes = std::size_t{4} << 20;

/// Prints text on standard output; returns the status that calls for.
int printAll(const std::string& text) {
  return writeText(0, text.data(), text.size()) && std::fflush(stdout) == 0 ? 0 : kStatusTrouble;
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
  const int status =
      printAll(formatDoctor(settings, facts, diagnoses, options.format == ReportFormat::JSON));
  return status != 0 ? status : disagree;
}

/// --suggest-gitattributes: a .gitattributes that pins what the tracked files hold.
int runSuggest(const InplaceOptions& options) {
  std::vector<SuggestedFile> files;
  std::string problem;
  if (!gatherSuggestedFiles(options.paths, &files, &problem)) {
    reportProblem(problem);
    return kStatusTrouble;
  }
  return printAll(suggestGitattributes(files));
}

/// Runs the program; memory that runs out where a file's own failure cannot take it ends it
/// with status 2, every line so far written.
int run(int argc, char** argv) {
  std::unique_ptr<char[]> reserve(new (std::nothrow) char[kReserveBytes]);
  if (!holdClosedStandardDescriptors())
    return kStatusTrouble;
  InplaceOptions options;
  std::string problem;
  if (!parseInplaceOptions(commandLineArguments(argc, argv), &options, &problem)) {
    reportProblem(problem);
    writeText(1, kInplaceUsage, std::strlen(kInplaceUsage));
    return kStatusTrouble;
  }
  if (options.action == InplaceAction::HELP)
    return printAll(kInplaceUsage);
  if (options.action == InplaceAction::VERSION)
    return printAll("eolmorph-inplace " EOLMORPH_VERSION "\n");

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
  if (options.doctor || options.suggest) {
    endStopRequests(&watcher);
    return options.doctor ? runDoctor(options) : runSuggest(options);
  }
  // The pre-commit framework sets PRE_COMMIT=1 for the hooks it runs, whose users gave the
  // target in the hook's arguments.
  if (const char* hook = std::getenv("PRE_COMMIT"); hook != nullptr && std::string(hook) == "1")
    options.targetGiven = "the hook's arguments";
  return runFiles(options, &stop, &watcher, &reserve);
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
