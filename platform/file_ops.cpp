/*
 * Hands each file operation of the FileOps interface to the free function of the same name,
 * passing arguments and result through unchanged. Callers reach the one shared object through
 * systemFileOps(), whose first call builds it; the constructor performs the process-wide signal
 * step before any operation can go through the object. Steps that the base class itself sends to
 * the system, such as listDirectory and skipBytes, are not overridden here and reach their
 * functions by the base's bodies.
 */
#include "platform/file_ops.h"

namespace {

// The leading :: in these bodies matters: each member has the name of the function it calls, so an
// unqualified call would find the member first and recurse without end.
class SystemFileOps final : public FileOps {
 public:
  SystemFileOps() { ignoreLeaseBreakSignal(); }
  int statAt(FileHandle directory, const char* name, FileIdentity* identity, int* error) override {
    return ::statAt(directory, name, identity, error);
  }
  int openForReadingAt(FileHandle directory, const char* name, FileHandle* file,
                       int* error) override {
    return ::openForReadingAt(directory, name, file, error);
  }
  // Overridden because the base's version is a plain openForReadingAt, which does not wait for a
  // lease to end.
  int openForReadingWaitingAt(FileHandle directory, const char* name, FileHandle* file,
                              int* error) override {
    return ::openForReadingWaitingAt(directory, name, file, error);
  }
  int identityOf(FileHandle file, FileIdentity* identity, int* error) override {
    return ::identityOf(file, identity, error);
  }
  long readSome(FileHandle file, unsigned char* buf, std::size_t size, int* error) override {
    return ::readSome(file, buf, size, error);
  }
  // Calls from several threads share nothing here, as the object has no fields.
  long readSomeAt(FileHandle file, std::uint64_t offset, unsigned char* buf, std::size_t size,
                  int* error) override {
    return ::readSomeAt(file, offset, buf, size, error);
  }
  int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error) override {
    return ::writeAll(file, buf, n, error);
  }
  int rewindFile(FileHandle file, int* error) override { return ::rewindFile(file, error); }
  int createTempIn(FileHandle directory, unsigned mode, std::uint64_t* sequence, std::string* name,
                   FileHandle* file, int* error) override {
    return ::createTempIn(directory, mode, sequence, name, file, error);
  }
  int syncFile(FileHandle file, int* error) override { return ::syncFile(file, error); }
  int setOwner(FileHandle file, unsigned uid, unsigned gid, int* error) override {
    return ::setOwner(file, uid, gid, error);
  }
  int setMode(FileHandle file, unsigned mode, int* error) override {
    return ::setMode(file, mode, error);
  }
  int keepAccessOf(FileHandle original, FileHandle file, int* error) override {
    return ::keepAccessOf(original, file, error);
  }
  int setTimes(FileHandle file, const FileIdentity& times, int* error) override {
    return ::setTimes(file, times, error);
  }
  int closeFile(FileHandle file, int* error) override { return ::closeFile(file, error); }
  int exchangeAt(FileHandle directory, const char* a, const char* b, int* error) override {
    return ::exchangeAt(directory, a, b, error);
  }
  int renameAt(FileHandle directory, const char* from, const char* to, int* error) override {
    return ::renameAt(directory, from, to, error);
  }
  int removeAt(FileHandle directory, const char* name, int* error) override {
    return ::removeAt(directory, name, error);
  }
  int syncDirectory(FileHandle directory, int* error) override {
    return ::syncDirectory(directory, error);
  }
  // Without this override and the four after it, the base would report no lease, no holes and no
  // attributes for every file.
  Lease takeWriteLease(FileHandle file) override { return ::takeWriteLease(file); }
  int leaseKept(FileHandle file) override { return ::leaseKept(file); }
  int hasHoles(FileHandle file) override { return ::hasHoles(file); }
  int readAttributes(FileHandle file, ExtendedAttributes* attributes, int* error) override {
    return ::readAttributes(file, attributes, error);
  }
  int keepAttributes(FileHandle file, const ExtendedAttributes& attributes, std::string* failedName,
                     int* error) override {
    return ::keepAttributes(file, attributes, failedName, error);
  }
};

}  // namespace

// C++ initialises the local static once even if threads race to the first call.
FileOps& systemFileOps() {
  // Without state of its own: every call goes to the system (the signal's disposition is
  // the process's, set here once).
  static SystemFileOps ops;
  return ops;
}
