#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/display_name.h"
#include "cli/options.h"
#include "engine/line_ending_engine.h"
#include "platform/process.h"
#include "platform/stream.h"

namespace {

/// Exit status after a read or write error.
constexpr int kStatusIoError = 2;

/// How the processing of one input ended: done, failed (the run goes on, and ends with
/// kStatusIoError), or stopped by an output failure, already reported (the run ends).
enum class Outcome { DONE, FAILED, STOPPED };

/// format with its one %s replaced by name, as the name is printed.
std::string formatted(const char* format, const char* name) {
  const std::string shown = displayName(name);
  const int n = std::snprintf(nullptr, 0, format, shown.c_str());
  if (n <= 0)
    return std::string();
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, shown.c_str());
  text.resize(static_cast<std::size_t>(n));
  return text;
}

/// Writes a line of the program's own to stream, standard output or standard error (on a
/// Windows console as Unicode text); returns a negative value when it could not be written.
int printLine(std::FILE* stream, const std::string& text) {
  return writeText(stream == stderr, text.data(), text.size()) ? static_cast<int>(text.size()) : -1;
}

/// Writes the check-result line for kind; returns a negative value when it failed.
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
  return printLine(stream, formatted(format, name));
}

/// Reports an output failure: once, where it is met.
void reportWriteError(int code) {
  std::fprintf(stderr, "eolmorph: err: write error on stdout: %s\n", std::strerror(code));
}

/// Runs the engine over one open input and writes its check-result line to report.
Outcome processInput(std::FILE* input, const char* name, const Options& options,
                     std::FILE* report) {
  if (options.convert && isSameRegularFile(input, stdout)) {
    // Its own output would be read back: refused, as nothing of it can be written safely.
    printLine(stderr, formatted("eolmorph: err: input file %s is output file\n", name));
    return Outcome::FAILED;
  }
  setUntranslatedMode(input);
  setUntranslatedMode(stdout);
  IoError error;
  const LineEndingKind kind = scanAndConvert(options.convert, options.target, input, &error);
  if (error.failure == IoFailure::WRITE) {
    reportWriteError(error.code);
    return Outcome::STOPPED;
  }
  if (options.check)
    setTextMode(stdout);
  if (error.failure == IoFailure::READ) {
    printLine(stderr, formatted("eolmorph: err: read error on %s: ", name) +
                          std::strerror(error.code) + "\n");
    return Outcome::FAILED;
  }
  errno = 0;
  if (printCheckResult(report, name, kind) < 0 && report == stdout) {
    reportWriteError(errno != 0 ? errno : EIO);
    return Outcome::STOPPED;
  }
  return Outcome::DONE;
}

/// Flushes and closes stdout, reporting what could not be written; returns the final status.
int closeStdout(int status) {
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

int run(int argc, char** argv) {
  holdClosedStandardDescriptors();
  // UTF-8, whatever the system's code page: on Windows, read from the wide command line.
  const std::vector<std::string> args = commandLineArguments(argc, argv);
  std::vector<const char*> names;
  names.reserve(args.size() + 1);
  for (const std::string& arg : args)
    names.push_back(arg.c_str());
  names.push_back(nullptr);
  argc = static_cast<int>(args.size());
  Options options;
  int firstFileIndex = argc;
  if (!parseOptions(&firstFileIndex, names.data(), &options)) {
    printUsage(0);
    return 0;
  }
  if (!options.convert && !options.check) {
    printUsage(1);
    return closeStdout(1);
  }
  if (options.convert)
    enlargePipe(stdout);
  std::FILE* report = options.convert ? stderr : stdout;
  int status = 0;
  if (firstFileIndex == argc) {
    const Outcome outcome = processInput(stdin, "stdin", options, report);
    if (outcome == Outcome::STOPPED)
      return kStatusIoError;
    if (outcome == Outcome::FAILED)
      status = kStatusIoError;
  }
  for (int i = firstFileIndex; i < argc; ++i) {
    const char* name = names[static_cast<std::size_t>(i)];
    std::FILE* input = openInput(name);
    if (!input) {
      printLine(stderr, formatted("eolmorph: err: file %s not found!!\n", name));
      continue;
    }
    const Outcome outcome = processInput(input, name, options, report);
    std::fclose(input);
    if (outcome == Outcome::STOPPED)
      return kStatusIoError;
    if (outcome == Outcome::FAILED)
      status = kStatusIoError;
  }
  return closeStdout(status);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    static const char text[] = "eolmorph: out of memory\n";
    writeText(1, text, sizeof text - 1);
    return kStatusIoError;
  }
}
