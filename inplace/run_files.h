#ifndef EOLMORPH_INPLACE_RUN_FILES_H_
#define EOLMORPH_INPLACE_RUN_FILES_H_

// The program's side of a check or conversion of files (eolmorph-inplace without --doctor
// or --suggest-gitattributes): it plans the run, runs the work on the files and prints,
// in order, what became of each, the progress line and the totals. With main.cpp, the
// only part of the companion that prints.

#include <atomic>
#include <memory>
#include <string>

#include "inplace/inplace_options.h"
#include "platform/process.h"

constexpr int kStatusTrouble = 2;

/// Writes a problem that ends the run to standard error. What it says may come from
/// outside (a name, a rule file's path, what git answered): its control bytes are escaped
/// as names are.
void reportProblem(const std::string& problem, const char* after = "");

/// Checks or converts the files options names, ending watcher's watch once the last one is
/// done; returns the program's status. *reserve is memory set aside, given back when memory
/// runs out so that what was done can still be reported and summed up.
int runFiles(const InplaceOptions& options, std::atomic<int>* stop, StopWatcher* watcher,
             std::unique_ptr<char[]>* reserve);

#endif  // EOLMORPH_INPLACE_RUN_FILES_H_
