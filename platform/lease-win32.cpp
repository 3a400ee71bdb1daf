#include "platform/lease.h"

// Windows has no leases a program can take on a local file; a file another program has open
// with write access is seen when it is replaced, which fails while it is open without
// FILE_SHARE_DELETE.

Lease refusedLease(int) { return Lease::UNAVAILABLE; }

void ignoreLeaseBreakSignal() {}

Lease takeWriteLease(FileHandle) { return Lease::UNAVAILABLE; }

int leaseKept(FileHandle) { return 1; }

void releaseLease(FileHandle) {}
