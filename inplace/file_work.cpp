#include "inplace/file_work.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "engine/parallel_convert.h"
#include "inplace/work_window.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

/// Files open for each file being converted, and besides: the standard streams, and room
/// for what the system keeps open (a descriptor the process was started with).
constexpr long kFilesOpenPerJob = 3;
constexpr long kFilesOpenBesides = 5;
/// Items taken from the walk and not yet reported, at most: per job, and at least.
constexpr std::size_t kWindowPerJob = 64;
constexpr std::size_t kWindowLeast = 64;

/// The walk's next item, or none once memory for it ran out (or had run out elsewhere).
int takeItem(FileWork* work, std::size_t slot) {
  if (work->outOfMemory.load() != 0)
    return 0;
  try {
    return nextInWalk(&work->walk, &work->window[slot].item);
  } catch (const std::bad_alloc&) {
    work->outOfMemory = 1;
    return 0;
  }
}

/// Looks at or converts the item of slot; memory that runs out on the way is the file's
/// failure.
void workOnItem(FileWork* work, std::size_t slot, std::size_t worker) {
  WindowItem* w = &work->window[slot];
  try {
    w->plan = planOf(*work->plan, w->item);
    FileOutcome o = w->plan.outcome;
    if (!w->plan.settled) {
      int listOnly = 0;
      ConvertSettings settings = fileSettings(*work->settings, w->plan, w->item.listed, &listOnly);
      // The walk's look at the name, where it looked, is the conversion's.
      settings.looked = w->item.lookedKnown ? &w->item.looked : nullptr;
      o = convertFile(w->item.directory->handle(), w->item.name.c_str(), settings,
                      &work->buffers[worker], work->stop);
      if (listOnly && (o.result == FileResult::CONVERTED || o.result == FileResult::UNCHANGED))
        o.result = FileResult::LISTED;
    }
    w->outcome = o;
  } catch (const std::bad_alloc&) {
    w->plan = FilePlan();
    w->outcome = FileOutcome();
    w->outcome.result = FileResult::FAILED;
    w->outcome.reason = FileReason::MEMORY;
    w->outcome.code = ENOMEM;
  }
  if (w->outcome.reason != FileReason::TEMP_NAME)
    w->item.directory.reset();  // (that of a new file's name is looked in again)
}

}  // namespace

MachineLimits machineLimits() {
  MachineLimits limits;
  limits.processors = std::thread::hardware_concurrency();
  limits.usable = usableCpuCount();
  limits.openFiles = openFileLimit();
  limits.addressSpaceLeft = addressSpaceLeft();
  limits.bytesPerJob = addressSpacePerThread() + convertBufferBytes();
  limits.threadsSetting = std::getenv("EOLMORPH_THREADS");
  return limits;
}

WorkSize sizeOfWork(int jobsAsked, int recursive, std::size_t arguments,
                    const MachineLimits& limits) {
  WorkSize size;
  std::size_t jobs =
      jobsAsked > 0 ? static_cast<std::size_t>(jobsAsked) : std::max(1U, limits.processors);
  // A file being converted has up to three files open (it, its new file, its directory),
  // and the walk holds a directory open for each level it is in, up to a number; beyond
  // the limit on open files, more jobs or levels would only fail.
  if (limits.openFiles > 0) {
    const long room = std::max(1L, limits.openFiles - kFilesOpenBesides);
    size.levelsHeldOpen =
        std::min(kLevelsHeldOpen, static_cast<std::size_t>(std::max(1L, room / 4)));
    jobs = std::min(jobs,
                    static_cast<std::size_t>(std::max(
                        1L, (room - static_cast<long>(size.levelsHeldOpen)) / kFilesOpenPerJob)));
  }
  // Each job but the main thread's is a thread with its buffers: beyond the address space
  // left (a quarter of it kept for the walk, the output and the main thread's buffers),
  // more jobs would only fail for want of memory.
  if (limits.addressSpaceLeft > 0 && limits.bytesPerJob > 0)
    jobs = static_cast<std::size_t>(
        std::min<std::uint64_t>(jobs, 1 + limits.addressSpaceLeft / 4 * 3 / limits.bytesPerJob));
  if (!recursive)
    jobs = std::min(jobs, arguments);
  size.jobs = std::max<std::size_t>(1, jobs);
  // A large file is read and converted on several threads where the jobs leave processors
  // to spare, as when it is named alone; EOLMORPH_THREADS=1 keeps each file on one.
  size.fileWorkers =
      parallelWorkers(limits.threadsSetting,
                      static_cast<unsigned>(std::max<std::size_t>(1, limits.usable / size.jobs)));
  size.slots = std::max(kWindowLeast, kWindowPerJob * size.jobs);
  return size;
}

ConvertSettings runSettings(const InplaceOptions& options) {
  ConvertSettings settings;
  settings.target = options.target;
  settings.checkOnly = options.check;
  settings.keepDate = options.keepDate;
  settings.force = options.force;
  settings.encoding = options.encoding;
  settings.sync = options.sync;
  settings.majority = options.majority;
  for (const int toError : {0, 1}) {
    FileIdentity output;
    int code = 0;
    if (identityOfStandardStream(toError, &output, &code) && output.type == FileType::REGULAR)
      settings.outputs.emplace_back(output.device, output.inode);
  }
  return settings;
}

ConvertSettings fileSettings(const ConvertSettings& run, const FilePlan& plan, int listed,
                             int* listOnly) {
  ConvertSettings settings = run;
  settings.target = plan.target;
  if (plan.encoding != TextEncoding::BYTES) {
    settings.encoding = plan.encoding;
    settings.encodingByRule = 1;
    settings.eitherOrder = plan.eitherOrder;
  } else if (plan.bytesByRule) {
    settings.encoding = TextEncoding::BYTES;  // a rule's, before --encoding
  }
  // -o auto chooses for a file no rule gave a target.
  settings.majority = settings.majority && settings.target == LineEndingKind::MIXED;
  *listOnly = settings.target == LineEndingKind::MIXED && !settings.majority;
  settings.checkOnly = settings.checkOnly || *listOnly;
  settings.listed = listed;
  return settings;
}

void startFileWork(FileWork* work, RunPlan* plan, const ConvertSettings* settings,
                   const std::vector<std::string>& excludes, const WorkSize& size,
                   const std::atomic<int>* stop) {
  work->settings = settings;
  work->plan = plan;
  work->stop = stop;
  // Taken over, not copied: startPlannedWalk would copy them.
  std::vector<std::string> arguments;
  arguments.swap(plan->arguments);
  startPlannedWalk(&work->walk, *plan, stop, size.levelsHeldOpen);
  work->walk.arguments = std::move(arguments);
  work->walk.excludes = excludes;
  work->window.resize(size.slots);
}

void runFileWork(FileWork* work, std::size_t jobs,
                 void (*handBack)(void* context, std::size_t slot), void* context) {
  struct Turn {
    FileWork* work;
    void (*handBack)(void*, std::size_t);
    void* context;
  } turn{work, handBack, context};
  WindowWork window;
  window.context = &turn;
  window.take = [](void* c, std::size_t slot) {
    return takeItem(static_cast<Turn*>(c)->work, slot);
  };
  window.work = [](void* c, std::size_t slot, std::size_t worker) {
    workOnItem(static_cast<Turn*>(c)->work, slot, worker);
  };
  window.handBack = [](void* c, std::size_t slot) {
    const Turn* t = static_cast<Turn*>(c);
    t->handBack(t->context, slot);
  };
  work->buffers = std::vector<ConvertBuffers>(jobs);
  runWorkWindow(window, work->window.size(), jobs);
}
