#include "platform/subprocess.h"

#include <algorithm>
#include <cwchar>

#include <windows.h>

#include "platform/process.h"
#include "platform/unicode-win32.h"

namespace {

/// Bytes handed to the child, or taken from it, at a time.
constexpr DWORD kChunk = 65536;

int failWith(DWORD code, int* error) {
  *error = code != 0 ? static_cast<int>(code) : static_cast<int>(ERROR_GEN_FAILURE);
  return 0;
}

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

void closeEnd(std::intptr_t* h) {
  if (*h != -1)
    CloseHandle(handleOf(*h));
  *h = -1;
}

/// One argument as the C runtime's parser reads it back: quoted when it holds a space, a tab
/// or a quote, or is empty; backslashes doubled where a quote follows them.
void appendQuoted(const std::wstring& arg, std::wstring* line) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line->append(2 * backslashes + 1, L'\\');
    else
      line->append(backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(2 * backslashes, L'\\');
  line->push_back(L'"');
}

/// The writing side of an exchange, on a thread of its own.
struct Feed {
  HANDLE to = nullptr;
  const unsigned char* data = nullptr;
  std::size_t n = 0;
  DWORD failure = 0;
};

void feedChild(void* context) {
  Feed* feed = static_cast<Feed*>(context);
  std::size_t sent = 0;
  while (sent < feed->n) {
    const DWORD size = feed->n - sent < kChunk ? static_cast<DWORD>(feed->n - sent) : kChunk;
    DWORD put = 0;
    if (!WriteFile(feed->to, feed->data + sent, size, &put, nullptr)) {
      const DWORD code = GetLastError();
      // A child that reads no more is no failure of the feed.
      if (code != ERROR_NO_DATA && code != ERROR_BROKEN_PIPE && code != ERROR_OPERATION_ABORTED)
        feed->failure = code;
      break;
    }
    sent += put;
  }
  // The end of its input, which the child may wait for before it ends its output.
  CloseHandle(feed->to);
}

/// The reading of a child's standard error, kept, on a thread of its own.
void keepErrors(void* context) {
  Subprocess* child = static_cast<Subprocess*>(context);
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handleOf(child->errorsFromChild), buf, sizeof buf, &got, nullptr))
      break;  // the child closed it, or the read was cancelled
    if (child->errors.size() < kSubprocessErrorsKept)
      child->errors.append(
          buf, std::min<std::size_t>(got, kSubprocessErrorsKept - child->errors.size()));
  }
}

}  // namespace

int startSubprocess(const std::vector<std::string>& argv, Subprocess* child, int* error) {
  *error = 0;
  if (argv.empty())
    return failWith(ERROR_INVALID_PARAMETER, error);
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty())
      line.push_back(L' ');
    appendQuoted(wide(arg.c_str()), &line);
  }
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr;
  HANDLE inWrite = nullptr;
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inheritable, 0))
    return failWith(GetLastError(), error);
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) {
    const DWORD code = GetLastError();
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return failWith(code, error);
  }
  // This process's ends stay here; the child gets an inheritable copy of standard error.
  HANDLE errorCopy = nullptr;
  const HANDLE self = GetCurrentProcess();
  const HANDLE stdError = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE errorsRead = nullptr;
  if (child->keepErrors) {
    if (!CreatePipe(&errorsRead, &errorCopy, &inheritable, 0)) {
      const DWORD code = GetLastError();
      CloseHandle(inRead);
      CloseHandle(inWrite);
      CloseHandle(outRead);
      CloseHandle(outWrite);
      return failWith(code, error);
    }
    SetHandleInformation(errorsRead, HANDLE_FLAG_INHERIT, 0);
  } else if (child->quiet) {
    errorCopy = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, 0, nullptr);
    if (errorCopy == INVALID_HANDLE_VALUE)
      errorCopy = nullptr;
  } else if (stdError != nullptr && stdError != INVALID_HANDLE_VALUE) {
    DuplicateHandle(self, stdError, self, &errorCopy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errorCopy;
  // The environment block: this process's, then the entries added (a later entry wins).
  std::wstring environment;
  if (!child->environment.empty()) {
    wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* e = inherited; e && *e; e += wcslen(e) + 1) {
      environment.append(e);
      environment.push_back(L'\0');
    }
    if (inherited)
      FreeEnvironmentStringsW(inherited);
    for (const std::string& entry : child->environment) {
      environment.append(wide(entry.c_str()));
      environment.push_back(L'\0');
    }
    environment.push_back(L'\0');
  }
  PROCESS_INFORMATION info = {};
  // The program is looked up as the system does for a command line: the folder of this
  // program, the current folder, the system's folders, then PATH, with ".exe" added.
  const BOOL started =
      CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     environment.empty() ? nullptr : &environment[0], nullptr, &startup, &info);
  const DWORD code = started ? 0 : GetLastError();
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (errorCopy)
    CloseHandle(errorCopy);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    if (errorsRead)
      CloseHandle(errorsRead);
    return failWith(code, error);
  }
  if (errorsRead)
    child->errorsFromChild = reinterpret_cast<std::intptr_t>(errorsRead);
  CloseHandle(info.hThread);
  child->process = reinterpret_cast<std::intptr_t>(info.hProcess);
  child->toChild = reinterpret_cast<std::intptr_t>(inWrite);
  child->fromChild = reinterpret_cast<std::intptr_t>(outRead);
  child->running = 1;
  return 1;
}

int exchangeWithSubprocess(Subprocess* child, const unsigned char* input, std::size_t n,
                           SubprocessOutput onOutput, void* context, int* error) {
  *error = 0;
  Feed feed;
  feed.to = handleOf(child->toChild);
  feed.data = input;
  feed.n = n;
  Thread writer;
  writer.run = feedChild;
  writer.context = &feed;
  if (n == 0) {
    closeEnd(&child->toChild);
  } else {
    if (!startThread(&writer))
      return failWith(ERROR_NOT_ENOUGH_MEMORY, error);
    child->toChild = -1;  // The writer closes it.
  }
  Thread errorsReader;
  errorsReader.run = keepErrors;
  errorsReader.context = child;
  if (child->errorsFromChild != -1 && !startThread(&errorsReader))
    closeEnd(&child->errorsFromChild);  // its standard error is then lost, not waited on
  std::vector<unsigned char> buf(kChunk);
  int ok = 1;
  DWORD readFailure = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handleOf(child->fromChild), buf.data(), kChunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code != ERROR_BROKEN_PIPE)
        readFailure = code;
      break;
    }
    if (got == 0)
      continue;
    if (!onOutput(buf.data(), got, context)) {
      ok = 0;
      break;
    }
  }
  closeEnd(&child->fromChild);
  if (writer.started) {
    // A child that neither reads nor ends would hold the writer for ever.
    if (!ok || readFailure != 0)
      CancelSynchronousIo(handleOf(writer.handle));
    joinThread(&writer);
  }
  if (errorsReader.started) {
    if (!ok || readFailure != 0)
      CancelSynchronousIo(handleOf(errorsReader.handle));
    joinThread(&errorsReader);
  }
  if (readFailure != 0)
    return failWith(readFailure, error);
  if (ok && feed.failure != 0)
    return failWith(feed.failure, error);
  return ok;
}

int waitForSubprocess(Subprocess* child, SubprocessEnd* end, int* error) {
  *error = 0;
  closeEnd(&child->toChild);
  closeEnd(&child->fromChild);
  closeEnd(&child->errorsFromChild);
  if (!child->running)
    return failWith(ERROR_INVALID_HANDLE, error);
  const HANDLE process = handleOf(child->process);
  child->running = 0;
  DWORD status = 0;
  const int ok = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(process, &status);
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(process);
  child->process = -1;
  if (!ok)
    return failWith(code, error);
  end->exited = 1;
  end->status = static_cast<int>(status);
  return 1;
}
