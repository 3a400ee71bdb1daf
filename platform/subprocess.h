#ifndef EOLMORPH_PLATFORM_SUBPROCESS_H_
#define EOLMORPH_PLATFORM_SUBPROCESS_H_

// Another program run by this one, with pipes to its standard input and from its standard
// output; its standard error is this process's, or kept for the caller to tell. Names and arguments
// are UTF-8; each function returns 1 on success and 0 on failure with *error set to the system's
// code, which describeError (platform/files.h) turns into text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// A started program.
struct Subprocess {
  std::intptr_t process = -1;    ///< Its process id, or a Windows process handle.
  std::intptr_t toChild = -1;    ///< Writing end of its standard input.
  std::intptr_t fromChild = -1;  ///< Reading end of its standard output.
  int running = 0;
  int quiet = 0;  ///< Set before it starts: its standard error goes nowhere.
  /// Set before it starts: what it writes to its standard error is kept in errors, its
  /// first kSubprocessErrorsKept bytes (the rest is read and dropped), for the caller to
  /// tell as its own output's format requires.
  int keepErrors = 0;
  std::intptr_t errorsFromChild = -1;  ///< Reading end of its standard error, when kept.
  std::string errors;
  /// Set before it starts: "NAME=value" entries added to the environment it inherits.
  std::vector<std::string> environment;
};

/// The bytes of a child's standard error that keepErrors keeps.
constexpr std::size_t kSubprocessErrorsKept = 16384;

/// How a program ended.
struct SubprocessEnd {
  int exited = 0;  ///< It returned from main or called exit: status holds its exit status.
  int status = 0;  ///< The exit status, or the signal that ended it when exited is 0.
};

/// Starts argv[0], looked up on PATH when it holds no directory, with the arguments argv[1..]
/// passed as they are (no shell). A program that cannot be found or started is an error:
/// ENOENT (ERROR_FILE_NOT_FOUND on Windows) when it is not there.
int startSubprocess(const std::vector<std::string>& argv, Subprocess* child, int* error);

/// Receives a piece of the child's standard output; returns 0 to stop reading (the child's
/// output is then closed, and it may end with a broken pipe).
using SubprocessOutput = int (*)(const unsigned char* data, std::size_t n, void* context);

/// Writes input[0, n) to the child's standard input and then closes it, while handing
/// everything the child writes to its standard output to onOutput as it comes, until the
/// child closes its output (and its standard error, when kept, is read into errors until the
/// child closes it too). Writing and reading go on together, so a child that answers each
/// line before it reads the next never blocks this process, however large the input. A child
/// that stops reading early ends the writing without an error; the caller learns from its
/// exit status whether that was a failure. Returns 0 when onOutput asked to stop, too (with
/// *error 0).
int exchangeWithSubprocess(Subprocess* child, const unsigned char* input, std::size_t n,
                           SubprocessOutput onOutput, void* context, int* error);

/// Closes what is still open of the pipes and waits for the child to end.
int waitForSubprocess(Subprocess* child, SubprocessEnd* end, int* error);

#endif  // EOLMORPH_PLATFORM_SUBPROCESS_H_
