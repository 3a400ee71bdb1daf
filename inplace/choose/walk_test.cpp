#include "inplace/choose/walk.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "inplace/convert/convert_file.h"
#include "platform/file_ops_test_support.h"
#include "platform/scratch_test_support.h"

namespace {

namespace fs = std::filesystem;

void writeAll(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeScratchDirectory();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// The paths a walk of arguments gives, as relative to the scratch directory.
  std::vector<std::string> walked(const std::vector<std::string>& arguments, int recursive,
                                  std::size_t levelsHeldOpen = kLevelsHeldOpen) {
    std::vector<std::string> full;
    for (const std::string& a : arguments)
      full.push_back((dir_ / a).string());
    Walk walk;
    startWalk(&walk, full, recursive, &stop_, levelsHeldOpen);
    std::vector<std::string> out;
    WalkItem item;
    const std::string prefix = dir_.string() + kPathSeparator;
    while (nextInWalk(&walk, &item)) {
      EXPECT_EQ(item.path.compare(0, prefix.size(), prefix), 0) << item.path;
      out.push_back(fs::path(item.path.substr(prefix.size())).generic_string());
    }
    return out;
  }

  fs::path dir_;
  std::atomic<int> stop_{0};
};

TEST_F(WalkTest, SortedDepthFirstAndEachFileOnce) {
  for (const char* name : {"d/b", "d/a/2", "d/a/1", "d/a-", "d/.git/x", "d/sub/y", "e"})
    writeAll(dir_ / name, "x\r\n");
  EXPECT_EQ(walked({"d"}, 1),
            (std::vector<std::string>{"d/a/1", "d/a/2", "d/a-", "d/b", "d/sub/y"}));
  // A directory or file named again, or inside one named before or after, is walked once;
  // a store named is walked though a walk leaves it out.
  EXPECT_EQ(
      walked({"d/sub", "d", "d/a/1", "d/.git", "e", "./e"}, 1),
      (std::vector<std::string>{"d/sub/y", "d/a/1", "d/a/2", "d/a-", "d/b", "d/.git/x", "e"}));
  // Without recursive, a directory is an item like any other, for the conversion to refuse.
  EXPECT_EQ(walked({"d", "e"}, 0), (std::vector<std::string>{"d", "e"}));
}

TEST_F(WalkTest, DeepTreesWithFewDirectoriesHeldOpen) {
  // Each level's directory closed as the walk goes deeper, and opened again on the way back.
  std::vector<std::string> all;
  std::string path = "t";
  for (int depth = 0; depth < 6; ++depth) {
    writeAll(dir_ / path / "0", "x\r\n");
    writeAll(dir_ / path / "z", "x\r\n");
    all.push_back(path + "/0");
    path += "/d";
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < all.size(); ++i)
    expected.push_back(all[i]);
  for (std::size_t i = all.size(); i-- > 0;)
    expected.push_back(all[i].substr(0, all[i].size() - 1) + "z");
  EXPECT_EQ(walked({"t"}, 1, 1), expected);

#ifndef _WIN32
  // (Wine looks names in a directory held open up by the path it was opened by: a directory
  // renamed under it is lost to it.)
  // A directory moved out of the one above it meanwhile: the way back up is lost, and what
  // is left above is reported, not reached through whatever is above it now.
  Walk walk;
  startWalk(&walk, {(dir_ / "t").string()}, 1, &stop_, 1);
  WalkItem item;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(nextInWalk(&walk, &item));
  EXPECT_EQ(fs::path(item.path), dir_ / "t/d/d/0");
  fs::rename(dir_ / "t/d/d", dir_ / "moved");
  std::vector<std::string> rest;
  while (nextInWalk(&walk, &item))
    rest.push_back(item.path.substr(dir_.string().size() + 1) +
                   (item.settled ? " " + std::to_string(static_cast<int>(item.outcome.reason))
                                 : std::string()));
  const std::string moved = std::to_string(static_cast<int>(FileReason::MOVED));
  EXPECT_EQ(rest,
            (std::vector<std::string>{"t/d/d/d/0", "t/d/d/d/d/0", "t/d/d/d/d/d/0", "t/d/d/d/d/d/z",
                                      "t/d/d/d/d/z", "t/d/d/d/z", "t/d/d/z", "t/d " + moved}));
#endif
}

TEST_F(WalkTest, NamesOfTheProgramsNewFilesAreToldOfUnlessGoneMeanwhile) {
  // One a killed run left, or a file of the user's that looks like one: a skip, never
  // passed over; one gone by its turn (this run's new file of a file named before its
  // directory, renamed into place since) is not there to tell of.
  for (const char* name : {"d/.eolm-Xy3abc", "d/.eolm-gone00", "d/z"})
    writeAll(dir_ / name, "x\r\n");
  Walk walk;
  startWalk(&walk, {(dir_ / "d").string()}, 1, &stop_);
  std::vector<WalkItem> items;
  for (WalkItem item; nextInWalk(&walk, &item);)
    items.push_back(item);
  fs::remove(dir_ / "d/.eolm-gone00");
  std::vector<std::string> told;
  for (const WalkItem& item : items)
    told.push_back(item.name +
                   (item.settled && item.outcome.result == FileResult::SKIPPED &&
                            item.outcome.reason == FileReason::TEMP_NAME
                        ? " temp-name"
                        : "") +
                   (isGoneTempItem(item) ? " gone" : ""));
  EXPECT_EQ(told, (std::vector<std::string>{".eolm-Xy3abc temp-name", ".eolm-gone00 temp-name gone",
                                            "z"}));
}

/// The system's steps, recording the looks at names, the directories asked what they are,
/// and the directories opened and not closed yet.
class RecordingOps final : public SystemStepsForTests {
 public:
  std::vector<std::string> looks;
  int directoriesAsked = 0;
  int directoriesOpened = 0;
  std::set<FileHandle> openDirectories;

  int statAt(FileHandle d, const char* n, FileIdentity* i, int* e) override {
    looks.emplace_back(n);
    return sys_.statAt(d, n, i, e);
  }
  int identityOf(FileHandle f, FileIdentity* i, int* e) override {
    const int ok = sys_.identityOf(f, i, e);
    directoriesAsked += ok && i->type == FileType::DIRECTORY;
    return ok;
  }
  int openParentOf(const char* path, FileHandle* d, std::string* name, int* link, int* e) override {
    const int ok = FileOps::openParentOf(path, d, name, link, e);
    return noted(ok, *d);
  }
  int openDirectoryAt(FileHandle d, const char* n, FileHandle* opened, int* e) override {
    const int ok = FileOps::openDirectoryAt(d, n, opened, e);
    return noted(ok, *opened);
  }
  int closeFile(FileHandle f, int* e) override {
    openDirectories.erase(f);
    return sys_.closeFile(f, e);
  }

 private:
  int noted(int ok, FileHandle opened) {
    if (ok) {
      ++directoriesOpened;
      openDirectories.insert(opened);
    }
    return ok;
  }
};

TEST_F(WalkTest, EveryStepOfAWalkGoesThroughItsFileOperations) {
  // The directories it opens (to walk them, or going up from one named to see whether it
  // lies in one walked) are closed by them too, and the look at a name of a new file.
  for (const char* name : {"d/.eolm-gone00", "d/sub/x", "d/y"})
    writeAll(dir_ / name, "x\r\n");
  RecordingOps ops;
  {
    Walk walk;
    startWalk(&walk, {(dir_ / "d").string(), (dir_ / "d/sub").string()}, 1, &stop_);
    walk.ops = &ops;
    std::vector<WalkItem> items;
    for (WalkItem item; nextInWalk(&walk, &item);)
      items.push_back(item);
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].name, ".eolm-gone00");
    fs::remove(dir_ / "d/.eolm-gone00");
    ops.looks.clear();
    EXPECT_TRUE(isGoneTempItem(items[0]));
    EXPECT_EQ(ops.looks, std::vector<std::string>{".eolm-gone00"});
  }
  EXPECT_GT(ops.directoriesOpened, 3);
  EXPECT_TRUE(ops.openDirectories.empty());
}

TEST_F(WalkTest, ANameGivenIsLookedAtOnceAndItsDirectoryAskedOnceForAll) {
  // The walk's look at a name given goes with its item, as the conversion's look at it; the
  // directory the names share is asked what it is once (to tell a name given twice).
  for (const char* name : {"d/a", "d/b", "d/c"})
    writeAll(dir_ / name, "x\r\n");
  RecordingOps ops;
  Walk walk;
  startWalk(&walk, {(dir_ / "d/a").string(), (dir_ / "d/b").string(), (dir_ / "d/c").string()}, 0,
            &stop_);
  walk.ops = &ops;
  std::vector<std::string> names;
  for (WalkItem item; nextInWalk(&walk, &item);) {
    names.push_back(item.name);
    EXPECT_TRUE(item.lookedKnown);
    FileIdentity there;
    int code = 0;
    ASSERT_TRUE(systemFileOps().statAt(item.directory->handle(), item.name.c_str(), &there, &code));
    EXPECT_EQ(item.looked.inode, there.inode);
    EXPECT_EQ(item.looked.type, FileType::REGULAR);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ops.looks, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ops.directoriesAsked, 1);
}

TEST_F(WalkTest, StopsWalkingWhenAStopIsRequested) {
  for (const char* sub : {"a", "b"}) {
    for (int i = 0; i < 3; ++i)
      writeAll(dir_ / sub / std::to_string(i), "x\r\n");
  }
  EXPECT_EQ(walked({"."}, 1).size(), 6U);
  // A walk of a large tree takes a while: an interrupt must not wait for its end.
  stop_ = SIGINT;
  EXPECT_TRUE(walked({"."}, 1).empty());
}

#ifndef _WIN32
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(WalkTest, DirectorySwappedForASymlinkAfterTheWalkIsNotFollowed) {
  // The owner of tree/user swaps the directory the walk is in, or one it is about to enter,
  // for a link to a directory outside: what the conversion works on stays inside.
  const fs::path outside = dir_ / "outside";
  for (const char* name : {"tree/user/in/a", "tree/user/in/b", "tree/user/next/c"})
    writeAll(dir_ / name, "tree\r\n");
  for (const char* name : {"a", "b", "c"})
    writeAll(outside / name, "outside\r\n");
  Walk walk;
  startWalk(&walk, {(dir_ / "tree").string()}, 1, &stop_);
  WalkItem first;
  ASSERT_TRUE(nextInWalk(&walk, &first));
  EXPECT_EQ(first.name, "a");
  fs::rename(dir_ / "tree/user/in", dir_ / "tree/user/in.old");
  fs::create_directory_symlink(outside, dir_ / "tree/user/in");
  fs::rename(dir_ / "tree/user/next", dir_ / "tree/user/next.old");
  fs::create_directory_symlink(outside, dir_ / "tree/user/next");

  ConvertSettings settings;
  settings.target = LineEndingKind::UNIX;
  settings.sync = 0;
  ConvertBuffers buffers;
  std::vector<std::pair<std::string, FileResult>> results;
  WalkItem item = first;
  do {
    const FileOutcome o = item.settled ? item.outcome
                                       : convertFile(item.directory->handle(), item.name.c_str(),
                                                     settings, &buffers, &stop_);
    results.emplace_back(fs::path(item.path).filename().string(), o.result);
  } while (nextInWalk(&walk, &item));
  EXPECT_EQ(results,
            (std::vector<std::pair<std::string, FileResult>>{{"a", FileResult::CONVERTED},
                                                             {"b", FileResult::CONVERTED},
                                                             {"next", FileResult::SKIPPED}}));
  for (const char* name : {"a", "b", "c"})
    EXPECT_EQ(readAll(outside / name), "outside\r\n") << name;
  EXPECT_EQ(readAll(dir_ / "tree/user/in.old/a"), "tree\n");
  EXPECT_EQ(readAll(dir_ / "tree/user/in.old/b"), "tree\n");
  EXPECT_EQ(readAll(dir_ / "tree/user/next.old/c"), "tree\r\n");
}

/// The system's steps, as on a system without O_NOFOLLOW, for the name link in tree, which
/// holds a symbolic link to ../outside: a directory is opened through it; and the listing
/// (listedBeforeSwap) or a look at it too (lookedBeforeSwap) see the directory that stood
/// there before the link took its place (tree/was).
class LinkFollowingOps final : public SystemStepsForTests {
 public:
  int listedBeforeSwap = 0;
  int lookedBeforeSwap = 0;

  int statAt(FileHandle d, const char* n, FileIdentity* i, int* e) override {
    return sys_.statAt(d, lookedBeforeSwap && isLink(n) ? "was" : n, i, e);
  }
  int openDirectoryAt(FileHandle d, const char* n, FileHandle* opened, int* e) override {
    if (!isLink(n))
      return sys_.openDirectoryAt(d, n, opened, e);
    FileHandle up = kNoFile;
    if (!sys_.openDirectoryAt(d, "..", &up, e))
      return 0;
    const int ok = sys_.openDirectoryAt(up, "outside", opened, e);
    int ignored = 0;
    sys_.closeFile(up, &ignored);
    return ok;
  }
  int listDirectory(FileHandle d, void (*add)(const DirectoryEntry&, void*), void* context,
                    int* e) override {
    struct Listing {
      void (*add)(const DirectoryEntry&, void*);
      void* context;
      int listedBeforeSwap;
    } listing{add, context, listedBeforeSwap};
    const auto seen = [](const DirectoryEntry& entry, void* c) {
      const auto* l = static_cast<const Listing*>(c);
      DirectoryEntry shown = entry;
      if (l->listedBeforeSwap && isLink(entry.name.c_str())) {
        shown.typeKnown = 1;
        shown.type = FileType::DIRECTORY;
      }
      l->add(shown, l->context);
    };
    return sys_.listDirectory(d, seen, &listing, e);
  }

 private:
  static int isLink(const char* n) { return std::string(n) == "link"; }
};

TEST_F(WalkTest, ALinkIsNeverEnteredEvenWhereOpeningWouldFollowIt) {
  writeAll(dir_ / "outside/secret", "x\r\n");
  fs::create_directories(dir_ / "tree/was");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/link");
  // A link looked at is an item for the conversion to skip; one that took a directory's
  // place meanwhile is what was opened not being what was looked at.
  const struct {
    const char* what;
    int listed, looked;
    int settled;
  } cases[] = {
      {"a link when listed", 0, 0, 0},
      {"a directory when listed, a link when looked at", 1, 0, 0},
      {"a directory when listed and looked at", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkFollowingOps ops;
    ops.listedBeforeSwap = c.listed;
    ops.lookedBeforeSwap = c.looked;
    Walk walk;
    startWalk(&walk, {(dir_ / "tree").string()}, 1, &stop_);
    walk.ops = &ops;
    std::vector<std::string> paths;
    WalkItem item;
    while (nextInWalk(&walk, &item)) {
      paths.push_back(fs::path(item.path).filename().string());
      EXPECT_EQ(item.settled, c.settled);
      if (c.settled) {
        EXPECT_EQ(item.outcome.reason, FileReason::SWAPPED);
      }
    }
    EXPECT_EQ(paths, std::vector<std::string>{"link"});
  }
}

TEST_F(WalkTest, AFileListedIsLookedAtByTheListingAndAgainWhereItChangedSince) {
  // The listing tells a regular file's type and inode: no look at its name before it is
  // opened; one that is a link by then is looked at again, and skipped as a link.
  for (const char* name : {"d/a", "d/b", "target"})
    writeAll(dir_ / name, "x\r\n");
  RecordingOps ops;
  Walk walk;
  startWalk(&walk, {(dir_ / "d").string()}, 1, &stop_);
  walk.ops = &ops;
  std::vector<WalkItem> items;
  for (WalkItem item; nextInWalk(&walk, &item);)
    items.push_back(item);
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(std::count(ops.looks.begin(), ops.looks.end(), "a"), 0);
  for (const WalkItem& item : items) {
    struct stat st;
    ASSERT_EQ(lstat((dir_ / "d" / item.name).c_str(), &st), 0);
    EXPECT_TRUE(item.lookedKnown);
    EXPECT_EQ(item.looked.inode, static_cast<std::uint64_t>(st.st_ino));
  }
  fs::remove(dir_ / "d/b");
  fs::create_symlink(dir_ / "target", dir_ / "d/b");
  ConvertSettings settings;
  settings.sync = 0;
  settings.listed = 1;
  ConvertBuffers buffers;
  std::vector<std::pair<FileResult, FileReason>> outcomes;
  for (const WalkItem& item : items) {
    settings.looked = &item.looked;
    const FileOutcome o =
        convertFile(item.directory->handle(), item.name.c_str(), settings, &buffers, &stop_);
    outcomes.emplace_back(o.result, o.reason);
  }
  EXPECT_EQ(outcomes, (std::vector<std::pair<FileResult, FileReason>>{
                          {FileResult::CONVERTED, FileReason::NONE},
                          {FileResult::SKIPPED, FileReason::SYMLINK}}));
  EXPECT_EQ(readAll(dir_ / "target"), "x\r\n");
}

TEST_F(WalkTest, APathGitGaveIsNotFollowedBeyondALinkEvenWhereOpeningWouldFollowIt) {
  // Each directory on the way is looked at before it is opened, and what was opened must be
  // what was looked at: a link is never opened, nor one that took a directory's place.
  writeAll(dir_ / "outside/secret", "x\r\n");
  fs::create_directories(dir_ / "tree/was");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/link");
  const struct {
    const char* what;
    int looked;
    FileResult result;
    FileReason reason;
  } cases[] = {
      {"a link when looked at", 0, FileResult::SKIPPED, FileReason::BEYOND_SYMLINK},
      {"a directory when looked at", 1, FileResult::FAILED, FileReason::SWAPPED},
  };
  const std::string top = dir_.string() + kPathSeparator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkFollowingOps ops;
    ops.lookedBeforeSwap = c.looked;
    Walk walk;
    startWalk(&walk, {top + "tree/link/secret"}, 0, &stop_);
    walk.ops = &ops;
    walk.linkFreeFrom = 0;
    walk.linkFreeTop = top;
    WalkItem item;
    ASSERT_TRUE(nextInWalk(&walk, &item));
    EXPECT_EQ(item.settled, 1);
    EXPECT_EQ(item.outcome.result, c.result);
    EXPECT_EQ(item.outcome.reason, c.reason);
    EXPECT_FALSE(nextInWalk(&walk, &item));
  }
}

TEST_F(WalkTest, TheArgumentItselfIsNotFollowed) {
  // A link named is an item, for the conversion to refuse; a link on the way to a name is
  // followed when it is the user's own (see FilesTest for another user's).
  writeAll(dir_ / "real/f", "x\r\n");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  EXPECT_EQ(walked({"link/f", "link", "link/"}, 1), (std::vector<std::string>{"link/f", "link"}));
}
#endif

}  // namespace
