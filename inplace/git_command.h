#ifndef EOLMORPH_INPLACE_GIT_COMMAND_H_
#define EOLMORPH_INPLACE_GIT_COMMAND_H_

#include <string>
#include <vector>

#include "platform/subprocess.h"

/// Runs git with args (no shell; git is looked up on PATH), input on its standard input, each
/// piece of its standard output handed to onOutput as it comes; its standard error is this
/// program's unless quiet
/// is 1. Returns 1 when git ran and exited with status 0; else 0 with *problem saying
/// what went wrong ("git ls-files failed (exit status 128)"). onOutput returning 0 stops git
/// and fails the run with *problem empty: the caller says why.
int runGit(const std::vector<std::string>& args, const std::string& input, int quiet,
           SubprocessOutput onOutput, void* context, std::string* problem);

/// As runGit, with all of git's standard output collected in *output.
int runGitCollecting(const std::vector<std::string>& args, const std::string& input, int quiet,
                     std::string* output, std::string* problem);

#endif  // EOLMORPH_INPLACE_GIT_COMMAND_H_
