#ifndef EOLMORPH_INPLACE_GIT_GIT_COMMAND_H_
#define EOLMORPH_INPLACE_GIT_GIT_COMMAND_H_

#include <string>
#include <vector>

#include "platform/subprocess.h"

/// Runs git with args (no shell; git is looked up on PATH), input on its standard input, each
/// piece of its standard output handed to onOutput as it comes. Its standard error goes
/// nowhere when quiet is 1; else it is kept, and told in *problem when git fails (a warning
/// of a git that succeeds is not told). Returns 1 when git ran and exited with status 0;
/// else 0 with *problem saying what went wrong ("git ls-files failed (exit status 128):
/// fatal: ..."), git's words as it wrote them: the caller escapes them where it writes them.
/// onOutput returning 0 stops git and fails the run with *problem empty: the caller says why.
int runGit(const std::vector<std::string>& args, const std::string& input, int quiet,
           SubprocessOutput onOutput, void* context, std::string* problem);

/// As runGit, with all of git's standard output collected in *output.
int runGitCollecting(const std::vector<std::string>& args, const std::string& input, int quiet,
                     std::string* output, std::string* problem);

/// The top folder of the git work tree the current directory is in, as git rev-parse
/// --show-toplevel names it, '/' between names. Returns 0, setting nothing, when git names
/// none (not in a work tree, or no git).
int gitWorkTreeTop(std::string* top);

#endif  // EOLMORPH_INPLACE_GIT_GIT_COMMAND_H_
