#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "engine/line_ending_engine.h"
#include "platform/stream.h"

namespace {

/// Exit status after a read or write error.
constexpr int kStatusIoError = 2;

/// How the processing of one input ended.
enum class InputOutcome { DONE, READ_FAILED, OUTPUT_FAILED };

/// Writes the check-result line for kind; returns the formatted write's result.
int printCheckResult(std::FILE* stream, const char* name, LineEndingKind kind) {
  const char* format;
  switch (kind) {
    case LineEndingKind::MAC:
      format = "%s:\tMAC\n";
      break;
    case LineEndingKind::UNIX:
      format = "%s:\tUNIX\n";
      break;
    case LineEndingKind::DOS:
      format = "%s:\tDOS\n";
      break;
    case LineEndingKind::MIXED:
      format = "%s:\tMIXED\n";
      break;
    default:
      format = "%s:\tNORC\n";
      break;
  }
  return std::fprintf(stream, format, name);
}

void reportWriteError(int code) {
  std::fprintf(stderr, "eolmorph: err: write error on stdout: %s\n", std::strerror(code));
}

/// Runs the engine over one open input and writes its check-result line to report.
InputOutcome processInput(std::FILE* input, const char* name, const Options& options,
                          std::FILE* report) {
  setUntranslatedMode(input);
  setUntranslatedMode(stdout);
  IoError error;
  const LineEndingKind kind = scanAndConvert(options.convert, options.target, input, &error);
  if (error.failure == IoFailure::WRITE) {
    reportWriteError(error.code);
    return InputOutcome::OUTPUT_FAILED;
  }
  if (options.check)
    setTextMode(stdout);
  if (error.failure == IoFailure::READ) {
    std::fprintf(stderr, "eolmorph: err: read error on %s: %s\n", name, std::strerror(error.code));
    return InputOutcome::READ_FAILED;
  }
  errno = 0;
  if (printCheckResult(report, name, kind) < 0 && report == stdout) {
    reportWriteError(errno != 0 ? errno : EIO);
    return InputOutcome::OUTPUT_FAILED;
  }
  return InputOutcome::DONE;
}

/// Flushes and closes stdout, reporting what could not be written; returns the final status.
int finishOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    reportWriteError(errno != 0 ? errno : EIO);
    return kStatusIoError;
  }
  // With nothing left to write, a stdout that was never open has lost nothing.
  if (std::fclose(stdout) != 0 && errno != EBADF) {
    reportWriteError(errno);
    return kStatusIoError;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int firstFileIndex = argc;
  if (!parseOptions(&firstFileIndex, argv, &options)) {
    printUsage(0);
    return 0;
  }
  if (!options.convert && !options.check) {
    printUsage(1);
    return finishOutput(1);
  }
  std::FILE* report = options.convert ? stderr : stdout;
  InputOutcome worst = InputOutcome::DONE;
  if (firstFileIndex == argc)
    worst = processInput(stdin, "stdin", options, report);
  for (int i = firstFileIndex; i < argc && worst != InputOutcome::OUTPUT_FAILED; ++i) {
    const char* name = argv[i];
    std::FILE* input = openInput(name);
    if (!input) {
      std::fprintf(stderr, "eolmorph: err: file %s not found!!\n", name);
      continue;
    }
    const InputOutcome outcome = processInput(input, name, options, report);
    std::fclose(input);
    if (outcome != InputOutcome::DONE)
      worst = outcome;
  }
  if (worst == InputOutcome::OUTPUT_FAILED)
    return kStatusIoError;
  return finishOutput(worst == InputOutcome::READ_FAILED ? kStatusIoError : 0);
}
