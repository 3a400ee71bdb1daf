#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/scratch_test_support.h"

#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

class FilesTest : public ScratchDirectoryTest {};

#ifndef _WIN32
TEST_F(FilesTest, NoSymbolicLinkIsFollowed) {
  std::ofstream(dir_ / "file") << "x";
  fs::create_directory(dir_ / "dir");
  fs::create_symlink(dir_ / "file", dir_ / "file-link");
  fs::create_directory_symlink(dir_ / "dir", dir_ / "dir-link");
  FileHandle opened = kNoFile;
  int code = 0;
  // As if each had been swapped for a link after it was looked at.
  EXPECT_FALSE(openForReadingAt(handle_, "file-link", &opened, &code));
  EXPECT_TRUE(isSymlinkError(code)) << describeError(code);
  // Cleared so that the next check cannot pass on the code left by the file link.
  code = 0;
  EXPECT_FALSE(openDirectoryAt(handle_, "dir-link", &opened, &code));
  EXPECT_TRUE(isSymlinkError(code)) << describeError(code);
  // A plain file opens through the same handle, so the refusals above come from the links.
  ASSERT_TRUE(openForReadingAt(handle_, "file", &opened, &code));
  closeFile(opened, &code);
}

TEST_F(FilesTest, OnlyTrustedLinksAreFollowedOnTheWayToANameGiven) {
  // A link of the user's own (or root's) on the way, as a linked home or project directory:
  // followed, to the directory it points to. Another user's: not followed.
  fs::create_directories(dir_ / "real/sub");
  std::ofstream(dir_ / "real/sub/f") << "x";
  fs::create_directory_symlink("real", dir_ / "own");
  fs::create_directory_symlink(dir_ / "real", dir_ / "absolute");
  fs::create_directory_symlink("..", dir_ / "real/sub/up");
  // The third path enters real/sub, climbs to real by the link up and comes down again to f: a
  // relative target counts from the directory holding the link. The last path ends in a separator,
  // so name is "." and a directory is found.
  for (const char* path : {"own/sub/f", "absolute/sub/f", "own/sub/up/sub/f", "own/"}) {
    SCOPED_TRACE(path);
    FileHandle parent = kNoFile;
    std::string name;
    int symlinkOnPath = 0;
    int code = 0;
    ASSERT_TRUE(openParentOf((dir_ / path).string().c_str(), &parent, &name, &symlinkOnPath, &code))
        << describeError(code);
    FileIdentity found;
    EXPECT_TRUE(statAt(parent, name.c_str(), &found, &code));
    EXPECT_EQ(found.type, std::string(path) == "own/" ? FileType::DIRECTORY : FileType::REGULAR);
    closeFile(parent, &code);
  }
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can give a link to another user";
  fs::create_directory_symlink("real", dir_ / "planted");
  // lchown changes the owner of the link itself; chown would follow it and change real.
  ASSERT_EQ(lchown((dir_ / "planted").c_str(), 65534, 65534), 0);
  FileHandle parent = kNoFile;
  std::string name;
  int symlinkOnPath = 0;
  int code = 0;
  EXPECT_FALSE(openParentOf((dir_ / "planted/sub/f").string().c_str(), &parent, &name,
                            &symlinkOnPath, &code));
  EXPECT_TRUE(symlinkOnPath);
}

TEST_F(FilesTest, NewFileHasTheModeAskedForWhateverTheUmask) {
  const mode_t old = umask(0);
  std::uint64_t sequence = 0;
  std::string name;
  FileHandle file = kNoFile;
  int code = 0;
  const int made = createTempIn(handle_, 0600, &sequence, &name, &file, &code);
  umask(old);
  ASSERT_TRUE(made) << describeError(code);
  closeFile(file, &code);
  EXPECT_EQ(name.size(), kTempNameLength);
  EXPECT_EQ(fs::status(dir_ / name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, NewFileIsNotHandedToProgramsStarted) {
  // git and the hooks are started while files are converted: a new file's descriptor left
  // open in them would keep it (and the space of its directory) busy.
  std::uint64_t sequence = 0;
  std::string name;
  FileHandle file = kNoFile;
  int code = 0;
  ASSERT_TRUE(createTempIn(handle_, 0600, &sequence, &name, &file, &code)) << describeError(code);
  const int flags = fcntl(static_cast<int>(file), F_GETFD);
  closeFile(file, &code);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST_F(FilesTest, ANewFileIsNeverOneThatIsThere) {
  // A name taken meanwhile, by a file or by a link to one elsewhere, is never opened: what
  // the conversion writes would go into it.
  std::ofstream(dir_ / "taken") << "kept";
  fs::create_symlink(dir_ / "target", dir_ / "link");
  for (const char* name : {"taken", "link"}) {
    SCOPED_TRACE(name);
    FileHandle file = kNoFile;
    int code = 0;
    EXPECT_FALSE(createNewFileAt(handle_, name, 0600, &file, &code));
    EXPECT_EQ(code, EEXIST);
  }
  std::ifstream in(dir_ / "taken");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(FilesTest, NewFilesNamesGoOnFromTheSequenceAndPassOverOnesTaken) {
  // The same sequence, from the same start, gives the same first name: that name taken, the
  // next is tried, and the file there is left as it was.
  std::uint64_t first = 12345;
  std::uint64_t again = 12345;
  std::string taken;
  std::string name;
  FileHandle file = kNoFile;
  int code = 0;
  ASSERT_TRUE(createTempIn(handle_, 0600, &first, &taken, &file, &code)) << describeError(code);
  ASSERT_TRUE(writeAll(file, reinterpret_cast<const unsigned char*>("kept"), 4, &code));
  closeFile(file, &code);
  ASSERT_TRUE(createTempIn(handle_, 0600, &again, &name, &file, &code)) << describeError(code);
  closeFile(file, &code);
  EXPECT_NE(name, taken);
  EXPECT_EQ(name.compare(0, sizeof kTempPrefix - 1, kTempPrefix), 0);
  std::ifstream in(dir_ / taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
  // Its name free again, the same start gives it again: the names are the sequence's alone,
  // which moves on from name to name.
  fs::remove(dir_ / taken);
  std::uint64_t third = 12345;
  std::string same;
  ASSERT_TRUE(createTempIn(handle_, 0600, &third, &same, &file, &code)) << describeError(code);
  closeFile(file, &code);
  EXPECT_EQ(same, taken);
  EXPECT_EQ(third, first);
}

void noteSignal(int) {}

TEST_F(FilesTest, AReadInterruptedByASignalGoesOn) {
  // A handler installed without SA_RESTART makes a blocked read fail with EINTR.
  struct sigaction action = {};
  struct sigaction old = {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pthread_t reader = pthread_self();
  std::thread interrupter([&] {
    for (int i = 0; i < 20; ++i) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const char byte = 'x';
    EXPECT_EQ(write(ends[1], &byte, 1), 1);
  });
  unsigned char got = 0;
  int code = 0;
  const long n = readSome(ends[0], &got, 1, &code);
  interrupter.join();
  sigaction(SIGUSR1, &old, nullptr);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(n, 1) << describeError(code);
  EXPECT_EQ(got, 'x');
}
#endif

TEST_F(FilesTest, ExchangeOrRenameReplacesByName) {
  std::ofstream(dir_ / "a") << "new";
  std::ofstream(dir_ / "b") << "old";
  int code = 0;
  const int swapped = exchangeAt(handle_, "a", "b", &code);
  ASSERT_NE(swapped, 0) << describeError(code);
  // On -1 nothing has changed, so a still holds "new" and is renamed over b. After a swap, a holds
  // "old" and is removed. Both ways end alike.
  if (swapped < 0) {
    ASSERT_TRUE(renameAt(handle_, "a", "b", &code)) << describeError(code);
  } else {
    std::ifstream in(dir_ / "a");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    ASSERT_TRUE(removeAt(handle_, "a", &code));
  }
  std::ifstream in(dir_ / "b");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

}  // namespace
