#ifndef EOLMORPH_PLATFORM_LEASE_H_
#define EOLMORPH_PLATFORM_LEASE_H_

// A write lease on a file being converted: the system grants it only while nothing else has
// the file open, and tells when something opens it later, so that writes through a
// descriptor opened before the replacement are not lost with the old file.

#include "platform/files.h"

/// What asking for a write lease gave.
enum class Lease : unsigned char {
  HELD,            ///< Granted: nothing else had the file open.
  OPEN_ELSEWHERE,  ///< Refused: another descriptor, of this process or another, has it open.
  UNAVAILABLE,     ///< Not to be had: the process does not own the file and may not lease it
                   ///< anyway, the file system has no leases (NFS, say), or the system has
                   ///< none (only Linux has them).
};

/// Makes the signal that tells of a broken lease (SIGIO), which would end the process, one
/// that the process ignores: leaseKept tells instead. Called once, before the first lease
/// is taken (systemFileOps does).
void ignoreLeaseBreakSignal();

/// Asks for a write lease on file, open for reading only; ignoreLeaseBreakSignal was called
/// before.
Lease takeWriteLease(FileHandle file);

/// What a lease refused with the system's error code means: EAGAIN and EBUSY (which a file
/// system may give instead) that something else has the file open; any other, no lease.
Lease refusedLease(int error);

/// Whether the lease taken on file still shows that no writer opened the file since: 0 when
/// something opened it for writing or truncated it. A reader that opened it is let go on at
/// once, the lease kept for reading, which a writer still breaks. A descriptor opened by
/// something that waits on the lease gets the file only once the lease is released.
int leaseKept(FileHandle file);

/// Gives the lease up, so that whatever waits on it gets the file now.
void releaseLease(FileHandle file);

#endif  // EOLMORPH_PLATFORM_LEASE_H_
