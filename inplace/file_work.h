#ifndef EOLMORPH_INPLACE_FILE_WORK_H_
#define EOLMORPH_INPLACE_FILE_WORK_H_

// The work on the files a run chose: each item the walk gives, planned and looked at or
// converted to its own target, several at once through the work window, and handed back
// in the walk's order. The unit calls the choosing, the conversion and the window; it
// prints nothing: whoever runs it reports each item handed back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inplace/choose/file_plan.h"
#include "inplace/choose/walk.h"
#include "inplace/convert/convert_file.h"
#include "inplace/file_outcome.h"
#include "inplace/inplace_options.h"

/// What bounds a run's jobs: the system's limits, each 0 where it sets none.
struct MachineLimits {
  unsigned processors = 0;  ///< Those the hardware has.
  unsigned usable = 1;      ///< Those the process may run on.
  long openFiles = 0;
  std::uint64_t addressSpaceLeft = 0;
  std::uint64_t bytesPerJob = 0;         ///< A thread's address space and a worker's buffers.
  const char* threadsSetting = nullptr;  ///< EOLMORPH_THREADS.
};

/// The limits of this process.
MachineLimits machineLimits();

/// How a run's work is shared out.
struct WorkSize {
  std::size_t jobs = 1;
  std::size_t levelsHeldOpen = kLevelsHeldOpen;  ///< By the walk.
  std::size_t slots = 0;     ///< Of the window: items taken and not yet reported, at most.
  unsigned fileWorkers = 0;  ///< ConvertSettings::workers.
};

/// The size of the work for jobsAsked (0: one for each processor) over a plan of arguments
/// paths: no more jobs, and no deeper walk, than the open files and the address space
/// allow, and without recursive no more jobs than paths.
WorkSize sizeOfWork(int jobsAsked, int recursive, std::size_t arguments,
                    const MachineLimits& limits);

/// What the options ask of every file; the outputs are the standard streams that are
/// regular files.
ConvertSettings runSettings(const InplaceOptions& options);

/// The settings of one file, from the run's and its plan's target and encoding; *listOnly
/// is set when the file has no target and is only looked at.
ConvertSettings fileSettings(const ConvertSettings& run, const FilePlan& plan, int listed,
                             int* listOnly);

/// One item of the walk being worked on, or done and waiting for its turn to be reported.
struct WindowItem {
  WalkItem item;
  FilePlan plan;
  FileOutcome outcome;
};

/// What the window's workers share: the walk, the window's items, and each worker's buffers.
struct FileWork {
  const ConvertSettings* settings = nullptr;
  const RunPlan* plan = nullptr;
  const std::atomic<int>* stop = nullptr;
  Walk walk;
  std::vector<WindowItem> window;
  std::vector<ConvertBuffers> buffers;  ///< By worker.
  /// Memory ran out where the run cannot go on without it (the walk's, the reports'): no
  /// item is taken any more, and the run ends with status 2 once the items taken are
  /// reported.
  std::atomic<int> outOfMemory{0};
};

/// Sets work up to walk the plan's arguments, which it takes over (with --git there is one
/// for each file tracked), with the excludes and size given.
void startFileWork(FileWork* work, RunPlan* plan, const ConvertSettings* settings,
                   const std::vector<std::string>& excludes, const WorkSize& size,
                   const std::atomic<int>* stop);

/// Runs the work with jobs workers, each with its buffers, handing each item back by its
/// slot in work->window, in the walk's order, on the calling thread. Should the system
/// refuse a thread, the work is shared by those it started.
void runFileWork(FileWork* work, std::size_t jobs,
                 void (*handBack)(void* context, std::size_t slot), void* context);

#endif  // EOLMORPH_INPLACE_FILE_WORK_H_
