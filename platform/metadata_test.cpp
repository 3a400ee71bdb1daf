#include "platform/metadata.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr unsigned kNobody = 65534;

/// An ACL as the kernel stores it: a version, then (tag, permissions, id) entries.
std::string acl(std::initializer_list<std::pair<unsigned, unsigned>> tagged, unsigned userPerm) {
  std::string bytes;
  // Appends the low n bytes of v, lowest first: put(2, 4) gives 02 00 00 00.
  const auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const auto& [tag, perm] : tagged) {
    put(tag, 2);
    put(perm, 2);
    // Despite its name, userPerm is the named user's id. The other tags carry no id, which is
    // written as all ones. An entry takes 2 + 2 + 4 bytes, so five of them after the version make
    // 44.
    put(tag == 0x02 ? userPerm : 0xFFFFFFFF, 4);
  }
  return bytes;
}

// Tags: owner, named user (nobody), owning group, mask, others.
constexpr unsigned kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;

class MetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array.
    char dir[] = "/tmp/eolm-metadata-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // Files go before the directories, since rmdir takes only empty ones. Names that a test did
    // not create merely fail here, which is ignored.
    for (const char* name : {"original", "sub/new", "new"})
      unlink((dir_ + "/" + name).c_str());
    rmdir((dir_ + "/sub").c_str());
    rmdir(dir_.c_str());
  }
  int create(const std::string& name, mode_t mode) {
    const int f = open((dir_ + "/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // An ASSERT would not compile here, as it returns without a value.
    EXPECT_GE(f, 0) << name;
    return f;
  }
  /// Skips the test where the file system keeps no ACLs or user attributes.
  void needAttributes(int f) {
    if (fsetxattr(f, "user.probe", "x", 1, 0) != 0)
      GTEST_SKIP() << "no user attributes on " << dir_ << ": " << std::strerror(errno);
    // Taken away again, or readAttributes would list it among the original's attributes, which one
    // test counts.
    fremovexattr(f, "user.probe");
  }
  static std::string valueOf(int f, const char* name) {
    char buf[256];
    const ssize_t n = fgetxattr(f, name, buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
  }
  std::string dir_;
};

TEST_F(MetadataTest, AttributesAndAclAreCopiedAndTheMaskStaysAMask) {
  const int original = create("original", 0600);
  needAttributes(original);
  // The owning group may only read; nobody may read and write, which the mask (shown as the
  // group bits) allows: copied as permission bits alone, the group could write.
  const std::string entries =
      acl({{kUserObj, 6}, {kUser, 6}, {kGroupObj, 4}, {kMask, 6}, {kOther, 0}}, kNobody);
  ASSERT_EQ(fsetxattr(original, kAccessAcl, entries.data(), entries.size(), 0), 0)
      << std::strerror(errno);
  ASSERT_EQ(fsetxattr(original, "user.origin", "notes", 5, 0), 0);
  struct stat st;
  ASSERT_EQ(fstat(original, &st), 0);
  // The file was created 0600: setting the ACL rewrote the group bits from its mask, 6.
  ASSERT_EQ(st.st_mode & 0777, 0660U);

  ExtendedAttributes attributes;
  int error = 0;
  ASSERT_TRUE(readAttributes(original, &attributes, &error)) << std::strerror(error);
  ASSERT_EQ(attributes.entries.size(), 2U);

  const int copy = create("new", 0600);
  // This has to come before keepAttributes, which compares the mode before and after its work.
  // Left at 0600, the copy would turn 0660 through the ACL's mask, and the call would fail with
  // EPERM.
  ASSERT_EQ(fchmod(copy, st.st_mode & 07777), 0);
  std::string failed;
  ASSERT_TRUE(keepAttributes(copy, attributes, &failed, &error)) << failed;
  EXPECT_EQ(valueOf(copy, kAccessAcl), entries);
  EXPECT_EQ(valueOf(copy, "user.origin"), "notes");
  struct stat now;
  ASSERT_EQ(fstat(copy, &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0660U);
  close(original);
  close(copy);
}

TEST_F(MetadataTest, TheDirectorysDefaultAclIsNotKept) {
  const int original = create("original", 0644);
  needAttributes(original);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  const int sub = open((dir_ + "/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string inherited =
      acl({{kUserObj, 7}, {kUser, 7}, {kGroupObj, 7}, {kMask, 7}, {kOther, 7}}, kNobody);
  ASSERT_EQ(fsetxattr(sub, kDefaultAcl, inherited.data(), inherited.size(), 0), 0);
  close(sub);
  const int copy = create("sub/new", 0600);
  ASSERT_NE(valueOf(copy, kAccessAcl), "<none>");  // taken from the directory

  ExtendedAttributes attributes;
  int error = 0;
  ASSERT_TRUE(readAttributes(original, &attributes, &error));
  // While the copy has an ACL, its group bits are the mask, so this changes the mask. Removing the
  // ACL then leaves 0644 in place.
  ASSERT_EQ(fchmod(copy, 0644), 0);
  std::string failed;
  // The original has no attributes, so the set is empty and the inherited ACL is one to remove.
  ASSERT_TRUE(keepAttributes(copy, attributes, &failed, &error)) << failed;
  EXPECT_EQ(valueOf(copy, kAccessAcl), "<none>");
  struct stat now;
  ASSERT_EQ(fstat(copy, &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0644U);
  close(original);
  close(copy);
}

TEST_F(MetadataTest, AnAclWhoseMaskWouldChangeTheModeIsRefusedAndNamed) {
  // Set after the permission bits, an ACL makes its mask the group bits: one that allows the
  // group more than the mode kept would change it, and is refused rather than let through.
  const int copy = create("new", 0600);
  needAttributes(copy);
  ASSERT_EQ(fchmod(copy, 0640), 0);
  ExtendedAttributes attributes;
  attributes.entries.emplace_back(
      kAccessAcl,
      acl({{kUserObj, 6}, {kUser, 7}, {kGroupObj, 4}, {kMask, 7}, {kOther, 0}}, kNobody));
  std::string failed;
  int error = 0;
  EXPECT_FALSE(keepAttributes(copy, attributes, &failed, &error));
  EXPECT_EQ(failed, kAccessAcl);
  EXPECT_EQ(error, EPERM);
  close(copy);
}

TEST_F(MetadataTest, AnAttributeThatCannotBeSetIsNamed) {
  const int copy = create("new", 0600);
  ExtendedAttributes attributes;
  // No attribute namespace is called nonesuch, so the system refuses the name whoever runs the
  // test.
  attributes.entries.emplace_back("nonesuch.name", "x");
  std::string failed;
  int error = 0;
  EXPECT_FALSE(keepAttributes(copy, attributes, &failed, &error));
  EXPECT_EQ(failed, "nonesuch.name");
  EXPECT_NE(error, 0);
  close(copy);
}

}  // namespace
