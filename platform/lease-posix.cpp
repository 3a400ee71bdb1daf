#include "platform/lease.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>

Lease refusedLease(int error) {
  return error == EAGAIN || error == EBUSY ? Lease::OPEN_ELSEWHERE : Lease::UNAVAILABLE;
}

#if defined(__linux__) && defined(F_SETLEASE)

namespace {

int fd(FileHandle file) { return static_cast<int>(file); }

}  // namespace

void ignoreLeaseBreakSignal() { std::signal(SIGIO, SIG_IGN); }

Lease takeWriteLease(FileHandle file) {
  if (fcntl(fd(file), F_SETLEASE, F_WRLCK) == 0)
    return Lease::HELD;
  return refusedLease(errno);
}

int leaseKept(FileHandle file) {
  // While a break waits, the lease reads as what it must become: F_RDLCK for a reader,
  // F_UNLCK for a writer or a truncation.
  switch (fcntl(fd(file), F_GETLEASE)) {
    case F_WRLCK:
      return 1;
    case F_RDLCK:
      return fcntl(fd(file), F_SETLEASE, F_RDLCK) == 0;
    default:
      return 0;
  }
}

void releaseLease(FileHandle file) { fcntl(fd(file), F_SETLEASE, F_UNLCK); }

#else

void ignoreLeaseBreakSignal() {}

Lease takeWriteLease(FileHandle) { return Lease::UNAVAILABLE; }

int leaseKept(FileHandle) { return 1; }

void releaseLease(FileHandle) {}

#endif
