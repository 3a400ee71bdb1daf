// A base for the tests' file operations that change a few steps: every other step is the
// system's. What a file holds beside its bytes (a lease, holes, extended attributes) is
// FileOps's default, none, unless the test says otherwise.
#ifndef EOLMORPH_PLATFORM_FILE_OPS_TEST_SUPPORT_H_
#define EOLMORPH_PLATFORM_FILE_OPS_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_ops.h"

// Passes file steps on to the system's FileOps, so that a test derives from it and overrides just
// the steps it wants to watch, change or make fail. An override can still do the real work by
// calling the same step on sys_. The directory walk and the steps for holes are not forwarded
// here: the base class already sends those to the system.
class SystemStepsForTests : public FileOps {
 public:
  int statAt(FileHandle d, const char* n, FileIdentity* i, int* e) override {
    return sys_.statAt(d, n, i, e);
  }
  // openForReadingWaitingAt is not overridden, and its base version calls this virtual function,
  // so a test that replaces this one step catches the waiting opens as well.
  int openForReadingAt(FileHandle d, const char* n, FileHandle* f, int* e) override {
    return sys_.openForReadingAt(d, n, f, e);
  }
  int identityOf(FileHandle f, FileIdentity* i, int* e) override {
    return sys_.identityOf(f, i, e);
  }
  long readSome(FileHandle f, unsigned char* b, std::size_t n, int* e) override {
    return sys_.readSome(f, b, n, e);
  }
  // An override that counts calls or changes what is read needs its own locking, since this step
  // may run in several threads at once.
  long readSomeAt(FileHandle f, std::uint64_t at, unsigned char* b, std::size_t n,
                  int* e) override {
    return sys_.readSomeAt(f, at, b, n, e);
  }
  int writeAll(FileHandle f, const unsigned char* b, std::size_t n, int* e) override {
    return sys_.writeAll(f, b, n, e);
  }
  int rewindFile(FileHandle f, int* e) override { return sys_.rewindFile(f, e); }
  int createTempIn(FileHandle d, unsigned m, std::uint64_t* q, std::string* n, FileHandle* f,
                   int* e) override {
    return sys_.createTempIn(d, m, q, n, f, e);
  }
  int syncFile(FileHandle f, int* e) override { return sys_.syncFile(f, e); }
  int setOwner(FileHandle f, unsigned u, unsigned g, int* e) override {
    return sys_.setOwner(f, u, g, e);
  }
  int setMode(FileHandle f, unsigned m, int* e) override { return sys_.setMode(f, m, e); }
  int keepAccessOf(FileHandle o, FileHandle f, int* e) override {
    return sys_.keepAccessOf(o, f, e);
  }
  int setTimes(FileHandle f, const FileIdentity& t, int* e) override {
    return sys_.setTimes(f, t, e);
  }
  int closeFile(FileHandle f, int* e) override { return sys_.closeFile(f, e); }
  int exchangeAt(FileHandle d, const char* a, const char* b, int* e) override {
    return sys_.exchangeAt(d, a, b, e);
  }
  int renameAt(FileHandle d, const char* a, const char* b, int* e) override {
    return sys_.renameAt(d, a, b, e);
  }
  int removeAt(FileHandle d, const char* n, int* e) override { return sys_.removeAt(d, n, e); }
  int syncDirectory(FileHandle d, int* e) override { return sys_.syncDirectory(d, e); }

 protected:
  // Bound when the object is constructed, so making any such test object also triggers the
  // process-wide signal setting of systemFileOps(). The object referred to is shared, not owned.
  FileOps& sys_ = systemFileOps();
};

#endif  // EOLMORPH_PLATFORM_FILE_OPS_TEST_SUPPORT_H_
