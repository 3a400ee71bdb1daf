#include "platform/process.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

int writeText(int toError, const char* text, std::size_t n) {
  return std::fwrite(text, 1, n, toError ? stderr : stdout) == n;
}

namespace {

/// The signals that would end the process by default and that it can wait for: each is a
/// request to stop (a timer's, a job scheduler's, the CPU-time limit's), so that only one
/// that cannot be caught leaves a new file half written. (SIGIO, which tells that a write
/// lease is broken, is ignored where the lease is taken, and asked about instead.)
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signo :
       {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU})
    sigaddset(&set, signo);
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
  return set;
}

}  // namespace

namespace {

void* runThread(void* thread) {
  Thread* t = static_cast<Thread*>(thread);
  t->run(t->context);
  return nullptr;
}

void waitForStopRequests(void* context) {
  StopWatcher* watcher = static_cast<StopWatcher*>(context);
  const sigset_t set = stopSignals();
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0 || watcher->ending)
      return;
    watcher->stop->store(signo);
  }
}

pthread_t threadOf(const Thread& thread) {
  pthread_t t;
  std::memcpy(&t, &thread.handle, sizeof t);
  return t;
}

}  // namespace

long openFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > 0x7FFFFFFF)
    return 0;
  return static_cast<long>(limit.rlim_cur);
}

std::uint64_t addressSpaceLeft() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 0;
  const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
  std::uint64_t taken = 0;
  // Linux tells the pages the process has mapped; elsewhere the whole limit is counted.
  if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
    char line[128] = {};
    const long pageBytes = sysconf(_SC_PAGESIZE);
    if (std::fgets(line, sizeof line, statm) && pageBytes > 0)
      taken = std::strtoull(line, nullptr, 10) * static_cast<std::uint64_t>(pageBytes);
    std::fclose(statm);
  }
  return most > taken ? most - taken : 1;
}

std::uint64_t addressSpacePerThread() {
  std::size_t stack = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  if (stack == 0)
    stack = std::size_t{8} << 20;
  std::uint64_t arena = 0;
#ifdef __GLIBC__
  // The GNU C library gives each thread that allocates an arena of its own, which reserves
  // 64 MiB of address space on a 64-bit system (1 MiB on a 32-bit one).
  arena = sizeof(void*) >= 8 ? std::uint64_t{64} << 20 : std::uint64_t{1} << 20;
#endif
  return static_cast<std::uint64_t>(stack) + arena;
}

unsigned usableCpuCount() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

int startThread(Thread* thread) {
  static_assert(sizeof(pthread_t) <= sizeof thread->handle, "a thread fits in its handle");
  pthread_t t;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return thread->started = 0;
  if (thread->stackBytes > 0)
    pthread_attr_setstacksize(&attributes,
                              std::max<std::size_t>(thread->stackBytes, PTHREAD_STACK_MIN));
  thread->started = pthread_create(&t, &attributes, runThread, thread) == 0;
  pthread_attr_destroy(&attributes);
  if (thread->started)
    std::memcpy(&thread->handle, &t, sizeof t);
  return thread->started;
}

void joinThread(Thread* thread) {
  if (!thread->started)
    return;
  pthread_join(threadOf(*thread), nullptr);
  thread->started = 0;
}

int watchStopRequests(StopWatcher* watcher, std::atomic<int>* stop) {
  // A write past the file-size limit fails with EFBIG instead of ending the process, and a
  // closed standard output is a write error, not the end of a conversion half done.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = stopSignals();
  // Blocked here, so in every thread started later: only the waiter takes them.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    return 0;
  watcher->stop = stop;
  watcher->ending = 0;
  watcher->waiter.run = waitForStopRequests;
  watcher->waiter.context = watcher;
  // It only waits for signals: a small stack, which a tight address-space limit leaves room for.
  watcher->waiter.stackBytes = std::size_t{64} << 10;
  if (!startThread(&watcher->waiter)) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return 0;
  }
  return 1;
}

void endStopRequests(StopWatcher* watcher) {
  if (!watcher->waiter.started)
    return;
  watcher->ending = 1;
  pthread_kill(threadOf(watcher->waiter), SIGHUP);
  joinThread(&watcher->waiter);
}
