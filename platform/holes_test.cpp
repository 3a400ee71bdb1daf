/*
 * Writes real files in a temporary directory and judges them by content and by disk space used,
 * since a hole reads back exactly like written zero bytes. The same data goes through the writer
 * with and without holes, so the second pass shows that the space saved comes from the holes.
 */
#include "platform/holes.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class HolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/eolm-holes-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    path_ = std::string(dir) + "/file";
  }
  void TearDown() override {
    unlink(path_.c_str());
    // Cuts the five characters of "/file" to get the directory, which rmdir removes only once it
    // is empty.
    rmdir(path_.substr(0, path_.size() - 5).c_str());
  }
  // O_TRUNC empties the file between passes, so no blocks of the earlier one count in the next.
  int create() { return open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }
  std::string readBack() const {
    std::string out;
    const int f = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    for (ssize_t n; (n = read(f, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    close(f);
    return out;
  }
  std::uint64_t diskBytes() const {
    struct stat st;
    stat(path_.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  std::string path_;
};

TEST_F(HolesTest, ZeroBlocksBecomeHolesAndTheBytesStayTheSame) {
  // Zero runs at the start, inside and at the end, none of them on a block boundary of the
  // pieces they are written in.
  const std::string zeros(std::size_t{1} << 20, '\0');
  const std::string data = zeros + "a\r\n" + zeros + "b\n" + zeros.substr(0, 70000);
  for (const int holes : {1, 0}) {
    const int f = create();
    ASSERT_GE(f, 0);
    HoleWriter writer;
    writer.file = f;
    writer.holes = holes;
    int error = 0;
    // Pieces run 1000, 3000, 9000, 27000, then 81000 % 77777 = 3223, so blocks are split at
    // varying places. 3 and 1000 share no factor with 77777, so piece never becomes 0 and the loop
    // ends.
    for (std::size_t at = 0, piece = 1000; at < data.size(); at += piece, piece = piece * 3 % 77777)
      ASSERT_TRUE(writeKeepingHoles(&writer, reinterpret_cast<const unsigned char*>(&data[at]),
                                    std::min(piece, data.size() - at), &error));
    ASSERT_TRUE(finishKeepingHoles(&writer, &error));
    EXPECT_EQ(writer.at, data.size());
    EXPECT_EQ(hasHoles(f), holes);
    close(f);
    EXPECT_EQ(readBack(), data) << holes;
    // Only the blocks at 1048576 and 2097152 hold a nonzero byte, so 8192 bytes are written out of
    // 2167157; the limit leaves room for the file system's own allocation.
    if (holes)
      EXPECT_LE(diskBytes(), std::uint64_t{64} * 1024);
    else
      EXPECT_GE(diskBytes(), data.size());
  }
}

TEST_F(HolesTest, HasHolesLeavesTheReadingPosition) {
  const int f = create();
  ASSERT_EQ(write(f, "text", 4), 4);
  EXPECT_EQ(hasHoles(f), 0);
  // Grows the file to 16 MiB without writing, which leaves a hole after the text.
  ASSERT_EQ(ftruncate(f, 1 << 24), 0);
  ASSERT_EQ(lseek(f, 2, SEEK_SET), 2);
  EXPECT_EQ(hasHoles(f), 1);
  EXPECT_EQ(lseek(f, 0, SEEK_CUR), 2);
  close(f);
}

}  // namespace
