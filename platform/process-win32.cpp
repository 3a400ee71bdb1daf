#include "platform/process.h"

#include <cstdio>

#include <windows.h>

#include <shellapi.h>

#include "platform/unicode-win32.h"

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wideArgs = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wideArgs)
    return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i)
    args.push_back(narrow(wideArgs[i]));
  LocalFree(wideArgs);
  return args;
}

int writeText(int toError, const char* text, std::size_t n) {
  std::FILE* stream = toError ? stderr : stdout;
  const HANDLE h = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD consoleMode = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &consoleMode)) {
    // A console shows Unicode text whatever its code page.
    std::fflush(stream);
    const std::wstring line = wide(std::string(text, n).c_str());
    DWORD put = 0;
    return WriteConsoleW(h, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) != 0;
  }
  const int ok = std::fwrite(text, 1, n, stream) == n;
  // Standard error is buffered when it is not a console: a message leaves when it is written,
  // after the lines before it.
  return toError ? ok && std::fflush(stream) == 0 : ok;
}

namespace {

/// Where the console's control handler, which has no context of its own, records a request.
std::atomic<int>* stopRequest = nullptr;

BOOL WINAPI onControl(DWORD event) {
  if (!stopRequest)
    return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
      stopRequest->store(2);  // as SIGINT
      return TRUE;
    case CTRL_BREAK_EVENT:
      stopRequest->store(21);  // as SIGBREAK
      return TRUE;
    default:
      // The console is closing: the process ends when this returns; let the workers
      // remove their new files first.
      stopRequest->store(1);  // as SIGHUP
      Sleep(2000);
      return TRUE;
  }
}

}  // namespace

namespace {

DWORD WINAPI runThread(LPVOID thread) {
  Thread* t = static_cast<Thread*>(thread);
  t->run(t->context);
  return 0;
}

}  // namespace

long openFileLimit() {
  // Handles have no limit of their own.
  return 0;
}

std::uint64_t addressSpaceLeft() {
  // A job object can limit a process's memory, which is not looked for: the address space
  // itself is the limit, and a buffer that cannot be had is a file's error.
  return 0;
}

std::uint64_t addressSpacePerThread() {
  // The stack a thread reserves, as the program's header sets it (1 MiB by default).
  return std::uint64_t{1} << 20;
}

unsigned usableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process; process &= process - 1)
      ++count;
  }
  return count > 0 ? count : 1;
}

int startThread(Thread* thread) {
  const HANDLE h =
      CreateThread(nullptr, thread->stackBytes, runThread, thread,
                   thread->stackBytes > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  thread->started = h != nullptr;
  if (thread->started)
    thread->handle = reinterpret_cast<std::intptr_t>(h);
  return thread->started;
}

void joinThread(Thread* thread) {
  if (!thread->started)
    return;
  const HANDLE h = reinterpret_cast<HANDLE>(thread->handle);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  thread->started = 0;
}

int watchStopRequests(StopWatcher* watcher, std::atomic<int>* stop) {
  watcher->stop = stop;
  stopRequest = stop;
  return SetConsoleCtrlHandler(onControl, TRUE) != 0;
}

void endStopRequests(StopWatcher*) {
  SetConsoleCtrlHandler(onControl, FALSE);
  stopRequest = nullptr;
}
