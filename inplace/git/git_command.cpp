#include "inplace/git/git_command.h"

#include <cerrno>

#include "platform/files.h"

namespace {

/// The status of a child whose program could not be started, where the system reports that
/// only from the child (qemu's user mode, which runs vfork as fork), as shells do.
constexpr int kNotFound = 127;

const char kGitMissing[] = "cannot run git: it is not installed, or not on PATH";

/// The git command's name for messages: "git" and its first argument that is not an option.
std::string commandName(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-C" || args[i] == "-c") {
      ++i;
      continue;
    }
    if (args[i].empty() || args[i][0] != '-')
      return "git " + args[i];
  }
  return "git";
}

/// What git wrote to its standard error, for a problem: after ": ", without the line ending
/// at its end; empty when it wrote nothing. Its bytes are as git wrote them (a path of the
/// repository may be among them): whoever writes the problem escapes it for its output.
std::string gitSaid(std::string said) {
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
    said.pop_back();
  return said.empty() ? said : ": " + said;
}

int collect(const unsigned char* data, std::size_t n, void* context) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), n);
  return 1;
}

}  // namespace

int runGit(const std::vector<std::string>& args, const std::string& input, int quiet,
           SubprocessOutput onOutput, void* context, std::string* problem) {
  problem->clear();
  // A repository's configuration can name programs that git starts on its own (an
  // fsmonitor hook on every ls-files): none is wanted here, where the repository may be
  // someone else's; nor does a check refresh the index, which optional locks would do.
  std::vector<std::string> argv = {"git", "-c", "core.fsmonitor=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  Subprocess child;
  child.quiet = quiet;
  // What git says goes into the problem, escaped where it is written, never to this
  // program's standard error raw: it may name the repository's paths.
  child.keepErrors = !quiet;
  // Git flushes its output after each answer into a pipe, for a reader that waits on each
  // one; this one reads them all as they come, in far fewer pieces.
  child.environment.emplace_back("GIT_FLUSH=0");
  child.environment.emplace_back("GIT_OPTIONAL_LOCKS=0");
  int error = 0;
  if (!startSubprocess(argv, &child, &error)) {
    // ENOENT, and ERROR_FILE_NOT_FOUND on Windows, which has the same value.
    *problem =
        error == ENOENT ? std::string(kGitMissing) : "cannot run git: " + describeError(error);
    return 0;
  }
  const int exchanged =
      exchangeWithSubprocess(&child, reinterpret_cast<const unsigned char*>(input.data()),
                             input.size(), onOutput, context, &error);
  const int exchangeError = error;
  SubprocessEnd end;
  const int waited = waitForSubprocess(&child, &end, &error);
  if (!exchanged) {
    if (exchangeError != 0)
      *problem = "cannot talk to " + commandName(args) + ": " + describeError(exchangeError);
    return 0;
  }
  if (!waited) {
    *problem = "cannot wait for " + commandName(args) + ": " + describeError(error);
    return 0;
  }
  if (!end.exited) {
    *problem = commandName(args) + " was ended by signal " + std::to_string(end.status) +
               gitSaid(child.errors);
    return 0;
  }
  if (end.status == kNotFound) {
    *problem = kGitMissing;
    return 0;
  }
  if (end.status != 0) {
    *problem = commandName(args) + " failed (exit status " + std::to_string(end.status) + ")" +
               gitSaid(child.errors);
    return 0;
  }
  return 1;
}

int runGitCollecting(const std::vector<std::string>& args, const std::string& input, int quiet,
                     std::string* output, std::string* problem) {
  output->clear();
  return runGit(args, input, quiet, collect, output, problem);
}

int gitWorkTreeTop(std::string* top) {
  std::string said;
  std::string problem;
  if (!runGitCollecting({"rev-parse", "--show-toplevel"}, "", 1, &said, &problem))
    return 0;
  // One name and its line feed, whatever the name holds.
  if (!said.empty() && said.back() == '\n')
    said.pop_back();
  if (!said.empty() && said.back() == '\r')
    said.pop_back();
#ifdef _WIN32
  for (char& c : said)
    if (c == '\\')
      c = '/';
#endif
  *top = said;
  return 1;
}
