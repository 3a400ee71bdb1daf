#ifndef EOLMORPH_PLATFORM_FILE_OPS_H_
#define EOLMORPH_PLATFORM_FILE_OPS_H_

// The file operations of the companion as one interface, for converting a file and for
// walking the trees it is in: the system's in the program, fakes in the tests, which see
// every step taken and can make any step fail or find something changed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/holes.h"
#include "platform/lease.h"
#include "platform/metadata.h"

/// The operations of platform/files.h a conversion uses; each behaves as described there.
class FileOps {
 public:
  FileOps() = default;
  FileOps(const FileOps&) = delete;
  FileOps& operator=(const FileOps&) = delete;
  virtual ~FileOps() = default;

  virtual int statAt(FileHandle directory, const char* name, FileIdentity* identity,
                     int* error) = 0;
  virtual int openForReadingAt(FileHandle directory, const char* name, FileHandle* file,
                               int* error) = 0;
  /// Unless a FileOps says otherwise, no file is leased: as openForReadingAt.
  virtual int openForReadingWaitingAt(FileHandle directory, const char* name, FileHandle* file,
                                      int* error) {
    return openForReadingAt(directory, name, file, error);
  }
  virtual int identityOf(FileHandle file, FileIdentity* identity, int* error) = 0;
  virtual long readSome(FileHandle file, unsigned char* buf, std::size_t size, int* error) = 0;
  /// Called from several threads at once.
  virtual long readSomeAt(FileHandle file, std::uint64_t offset, unsigned char* buf,
                          std::size_t size, int* error) = 0;
  virtual int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error) = 0;
  virtual int rewindFile(FileHandle file, int* error) = 0;
  virtual int createTempIn(FileHandle directory, unsigned mode, std::uint64_t* sequence,
                           std::string* name, FileHandle* file, int* error) = 0;
  virtual int syncFile(FileHandle file, int* error) = 0;
  virtual int setOwner(FileHandle file, unsigned uid, unsigned gid, int* error) = 0;
  virtual int setMode(FileHandle file, unsigned mode, int* error) = 0;
  virtual int keepAccessOf(FileHandle original, FileHandle file, int* error) = 0;
  virtual int setTimes(FileHandle file, const FileIdentity& times, int* error) = 0;
  virtual int closeFile(FileHandle file, int* error) = 0;
  virtual int exchangeAt(FileHandle directory, const char* a, const char* b, int* error) = 0;
  virtual int renameAt(FileHandle directory, const char* from, const char* to, int* error) = 0;
  virtual int removeAt(FileHandle directory, const char* name, int* error) = 0;
  virtual int syncDirectory(FileHandle directory, int* error) = 0;

  // The walk's steps over directories. Unless a FileOps says otherwise, the system's.
  virtual int openParentOf(const char* path, FileHandle* directory, std::string* name,
                           int* symlinkOnPath, int* error) {
    return ::openParentOf(path, directory, name, symlinkOnPath, error);
  }
  virtual int openDirectoryAt(FileHandle directory, const char* name, FileHandle* opened,
                              int* error) {
    return ::openDirectoryAt(directory, name, opened, error);
  }
  virtual int listDirectory(FileHandle directory,
                            void (*add)(const DirectoryEntry& entry, void* context), void* context,
                            int* error) {
    return ::listDirectory(directory, add, context, error);
  }

  // The steps of writing a new file with holes (platform/holes.h). Unless a FileOps says
  // otherwise, the system's.
  virtual int skipBytes(FileHandle file, std::uint64_t n, int* error) {
    return ::skipBytes(file, n, error);
  }
  virtual int setFileSize(FileHandle file, std::uint64_t size, int* error) {
    return ::setFileSize(file, size, error);
  }

  // What a file holds beside its bytes (platform/lease.h, holes.h, metadata.h). Unless a
  // FileOps says otherwise, a file has none of it: no lease to be had, no holes, no
  // extended attributes.
  virtual Lease takeWriteLease(FileHandle) { return Lease::UNAVAILABLE; }
  virtual int leaseKept(FileHandle) { return 1; }
  virtual int hasHoles(FileHandle) { return 0; }
  virtual int readAttributes(FileHandle, ExtendedAttributes* attributes, int*) {
    attributes->entries.clear();
    return 1;
  }
  virtual int keepAttributes(FileHandle, const ExtendedAttributes&, std::string*, int*) {
    return 1;
  }
};

/// The system's file operations: those of platform/files.h. Had the first time, they make
/// the process ignore the signal of a broken lease (ignoreLeaseBreakSignal), once a run.
FileOps& systemFileOps();

#endif  // EOLMORPH_PLATFORM_FILE_OPS_H_
