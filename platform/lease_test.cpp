#include "platform/lease.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class LeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ignoreLeaseBreakSignal();
    char dir[] = "/tmp/eolm-lease-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/file";
    const int f = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_EQ(write(f, "a\r\n", 3), 3);
    close(f);
    file_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(file_, 0);
  }
  void TearDown() override {
    close(file_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  /// Opens the file as another program would, without waiting on a lease; the open itself
  /// starts the lease's break.
  int openAgain(int flags) { return open(path_.c_str(), flags | O_NONBLOCK | O_CLOEXEC); }

  std::string dir_;
  std::string path_;
  int file_ = -1;
};

TEST(LeaseRefusalTest, BusyOrTryAgainMeansOpenElsewhere) {
  // Linux gives EAGAIN for a file open elsewhere; some file systems give EBUSY.
  EXPECT_EQ(refusedLease(EAGAIN), Lease::OPEN_ELSEWHERE);
  EXPECT_EQ(refusedLease(EBUSY), Lease::OPEN_ELSEWHERE);
  EXPECT_EQ(refusedLease(EACCES), Lease::UNAVAILABLE);
  EXPECT_EQ(refusedLease(EINVAL), Lease::UNAVAILABLE);
}

TEST_F(LeaseTest, TakingALeaseLeavesTheSignalsAlone) {
  // The signal of a broken lease is ignored once a run, not set again for each file.
  struct sigaction noted = {};
  noted.sa_handler = [](int) {};
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGIO, &noted, &before), 0);
  const Lease lease = takeWriteLease(file_);
  struct sigaction after = {};
  sigaction(SIGIO, &before, &after);
  if (lease == Lease::HELD)
    releaseLease(file_);
  EXPECT_EQ(after.sa_handler, noted.sa_handler);
}

TEST_F(LeaseTest, AFileOpenElsewhereIsRefused) {
  const Lease lease = takeWriteLease(file_);
  if (lease == Lease::UNAVAILABLE)
    GTEST_SKIP() << "no leases on " << dir_;
  EXPECT_EQ(lease, Lease::HELD);
  releaseLease(file_);
  const int writer = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(takeWriteLease(file_), Lease::OPEN_ELSEWHERE);
  close(writer);
}

TEST_F(LeaseTest, AReaderIsLetThroughAndAWriterBreaksTheLease) {
  if (takeWriteLease(file_) != Lease::HELD)
    GTEST_SKIP() << "no leases on " << dir_;
  EXPECT_EQ(leaseKept(file_), 1);
  // The reader is told to try again, as it would wait, and the lease becomes one for reading.
  EXPECT_EQ(openAgain(O_RDONLY), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(leaseKept(file_), 1);
  const int reader = openAgain(O_RDONLY);
  EXPECT_GE(reader, 0);
  close(reader);
  EXPECT_EQ(openAgain(O_WRONLY | O_APPEND), -1);
  EXPECT_EQ(leaseKept(file_), 0);
  releaseLease(file_);
  const int writer = openAgain(O_WRONLY | O_APPEND);
  EXPECT_GE(writer, 0);
  close(writer);
}

}  // namespace
