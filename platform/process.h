#ifndef EOLMORPH_PLATFORM_PROCESS_H_
#define EOLMORPH_PLATFORM_PROCESS_H_

// The services of the process itself: its arguments, its text on the standard streams, its
// limits, its threads and requests to stop it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The command line's arguments as UTF-8; on Windows read from the wide command line.
std::vector<std::string> commandLineArguments(int argc, char** argv);

/// Writes n bytes to standard output or, when toError is 1, standard error; on Windows a
/// console gets them as Unicode text. Returns 1 on success.
int writeText(int toError, const char* text, std::size_t n);

/// How many files the process may have open at once; 0 when the system sets no such limit.
long openFileLimit();

/// Bytes of address space the process may still take: its limit (RLIMIT_AS) less what it
/// has taken already, at least 1; 0 when the system sets no such limit.
std::uint64_t addressSpaceLeft();

/// Bytes of address space a thread started by startThread takes for itself: its stack,
/// and what the memory allocator sets aside for a thread that allocates.
std::uint64_t addressSpacePerThread();

/// How many CPUs this process may run on (its affinity); at least 1.
unsigned usableCpuCount();

/// A thread of the program's: it runs run(context); the record must stay where it is until
/// the thread is joined.
struct Thread {
  void (*run)(void* context) = nullptr;
  void* context = nullptr;
  std::intptr_t handle = 0;
  int started = 0;
  /// The address space its stack takes; 0 for the system's default (8 MiB on Linux, which
  /// under a tight address-space limit a thread that needs little should not take).
  std::size_t stackBytes = 0;
};

/// Starts thread->run on a new thread. Returns 0, starting nothing, when the system refuses
/// one (too many threads, no memory for its stack).
int startThread(Thread* thread);

/// Waits for a started thread to end.
void joinThread(Thread* thread);

/// What watches for requests to stop while files are being converted.
struct StopWatcher {
  std::atomic<int>* stop = nullptr;
  std::atomic<int> ending{0};
  Thread waiter;
};

/// From now on, an interrupt, terminate or hang-up request sets *stop to its signal number
/// instead of ending the process, and a file-size limit makes writes fail instead of ending
/// it. Call before any other thread starts. Returns 1 on success.
int watchStopRequests(StopWatcher* watcher, std::atomic<int>* stop);

/// Ends the watch; requests that come later are ignored until the process ends.
void endStopRequests(StopWatcher* watcher);

#endif  // EOLMORPH_PLATFORM_PROCESS_H_
