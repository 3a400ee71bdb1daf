#include "inplace/git/git_files.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inplace/git/git_test_support.h"

namespace {

using namespace test_support;

std::vector<std::string> pathsOf(const std::vector<GitFile>& files) {
  std::vector<std::string> paths;
  for (const GitFile& f : files)
    paths.push_back(f.path);
  return paths;
}

TEST(GitFilesTest, TrackedFilesOnlyFromAnySubfolder) {
  if (!haveGit())
    GTEST_SKIP() << "git is not installed";
  const fs::path dir = freshFolder("git-files");
  ASSERT_TRUE(shell(git(dir, "init -q")));
  writeBytes(dir / ".gitignore", "*.log\n");
  for (const char* name : {"a.txt", "src/b [1].c", "src/*.c", "src/deep/c.h", "other/d.txt"})
    writeBytes(dir / name, "x\n");
  writeBytes(dir / "src/ignored.log", "x\n");
  writeBytes(dir / "src/untracked.c", "x\n");
  ASSERT_TRUE(shell(git(dir, "add .gitignore a.txt src/deep other 'src/b [1].c' 'src/*.c'")));
  // A submodule's entry (a commit id where a folder is): its contents are not ours.
  ASSERT_TRUE(shell(git(dir,
                        "update-index --add --cacheinfo "
                        "160000,1111111111111111111111111111111111111111,src/module")));
  std::vector<GitFile> files;
  std::string problem;
  {
    InFolder in(dir / "src");
    ASSERT_TRUE(listGitFiles({}, &files, &problem)) << problem;
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{"*.c", "b [1].c", "deep/c.h"}));
    EXPECT_EQ(files[0].mode, 0100644U);
    EXPECT_EQ(files[0].blob.size(), 40U);
    // Names are names, not patterns: "*.c" is the file of that name alone.
    ASSERT_TRUE(listGitFiles({"*.c", "../other"}, &files, &problem)) << problem;
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{"../other/d.txt", "*.c"}));
    // A name git does not track is an error, not an empty list.
    EXPECT_FALSE(listGitFiles({"untracked.c"}, &files, &problem));
    EXPECT_NE(problem.find("git ls-files failed"), std::string::npos) << problem;
  }
  {
    InFolder in(fs::temp_directory_path());
    EXPECT_FALSE(listGitFiles({}, &files, &problem));  // not a work tree
  }
  fs::remove_all(dir);
}

TEST(GitChecksOut, OnlyPathsGitItselfWouldCheckOut) {
  struct Row {
    const char* path;
    int posix;    ///< Checked out where '/' alone separates names.
    int windows;  ///< Checked out on Windows.
  };
  const Row table[] = {
      {"a.txt", 1, 1},
      {"src/deep/b [1].c", 1, 1},
      {".gitignore", 1, 1},
      {".github/workflows/ci.yml", 1, 1},
      {"a/.git-x/b", 1, 1},
      {"a/git~2", 1, 1},
      {"../victim/v.txt", 0, 0},
      {"a/../../v", 0, 0},
      {"/etc/passwd", 0, 0},
      {"", 0, 0},
      {"a//b", 0, 0},
      {"a/", 0, 0},
      {"./a", 0, 0},
      {".git/description", 0, 0},
      {"sub/.GIT/config", 0, 0},
      {"sub/.Git", 0, 0},
      // What NTFS takes for .git: trailing dots and spaces, a stream, the short name.
      {".git ./config", 0, 0},
      {"a/.git::$INDEX_ALLOCATION/config", 0, 0},
      {"GIT~1/config", 0, 0},
      {"a\\.git\\config", 0, 0},  // '\\' separates names on Windows
      {"a\\b", 1, 0},
      // What HFS+ takes for .git: code points it ignores (U+200C, U+FEFF) among the letters.
      {".g\xe2\x80\x8cit/config", 0, 0},
      {"\xef\xbb\xbf.GIT", 0, 0},
      {".g\xe2\x80\x8cix", 1, 1},
      // What Windows cannot hold, or takes for a device.
      {"c:/x", 1, 0},
      {"a:b", 1, 0},
      {"what?.txt", 1, 0},
      {"tab\there", 1, 0},
      {"dir./a", 1, 0},
      {"trailing ", 1, 0},
      {"NUL", 1, 0},
      {"sub/con.txt", 1, 0},
      {"Com1 .c", 1, 0},
      {"lpt9", 1, 0},
      {"console", 1, 1},
      {"com10", 1, 1},
  };
  for (const Row& row : table) {
    EXPECT_EQ(gitChecksOut(row.path, 0), row.posix) << row.path;
    EXPECT_EQ(gitChecksOut(row.path, 1), row.windows) << row.path;
  }
}

TEST(GitFilesTest, StagedContentIsScannedNotTheWorkTree) {
  if (!haveGit())
    GTEST_SKIP() << "git is not installed";
  const fs::path dir = freshFolder("git-staged");
  ASSERT_TRUE(shell(git(dir, "init -q")));
  // Large enough to reach the scan in many pieces, with its one lone LF at the very end.
  std::string big;
  while (big.size() < (3U << 20))
    big += "a line of text\r\n";
  big += "last\n";
  writeBytes(dir / "big.txt", big);
  writeBytes(dir / "dos.txt", "a\r\nb\r\n");
  writeBytes(dir / "empty", "");
  writeBytes(dir / "nul.bin", std::string("a\r\n\0b\n", 6));
  writeBytes(dir / "mac.txt", "a\rb\r");
  ASSERT_TRUE(shell(git(dir, "-c core.autocrlf=false add .")));
  // The work tree moves on; the index keeps what was staged.
  writeBytes(dir / "dos.txt", "a\nb\n");
  InFolder in(dir);
  std::vector<GitFile> files;
  std::vector<StagedScan> scans;
  std::string problem;
  ASSERT_TRUE(listGitFiles({}, &files, &problem)) << problem;
  ASSERT_TRUE(scanStagedFiles(files, {}, &scans, &problem)) << problem;
  ASSERT_EQ(pathsOf(files),
            (std::vector<std::string>{"big.txt", "dos.txt", "empty", "mac.txt", "nul.bin"}));
  ASSERT_EQ(scans.size(), 5U);
  EXPECT_EQ(scans[0].kind, LineEndingKind::MIXED);
  EXPECT_EQ(scans[0].size, big.size());
  EXPECT_EQ(scans[1].kind, LineEndingKind::DOS);
  EXPECT_EQ(scans[2].kind, LineEndingKind::NORC);
  EXPECT_EQ(scans[3].kind, LineEndingKind::MAC);
  EXPECT_TRUE(scans[4].binary);
  for (const StagedScan& s : scans)
    EXPECT_TRUE(s.found);
  EXPECT_FALSE(scans[1].binary);
  // An object git does not have is reported, not taken for empty.
  files[1].blob = std::string(40, '2');
  ASSERT_TRUE(scanStagedFiles(files, {}, &scans, &problem)) << problem;
  EXPECT_FALSE(scans[1].found);
  EXPECT_TRUE(scans[2].found);
  fs::remove_all(dir);
}

TEST(GitFilesTest, StagedScansTellBinaryAsGitDoesAndCountAsAConversionDoes) {
  if (!haveGit())
    GTEST_SKIP() << "git is not installed";
  const fs::path dir = freshFolder("git-binary");
  ASSERT_TRUE(shell(git(dir, "init -q")));
  std::string controls(130, 'x');  // one control byte in 129 printable ones: text
  controls[60] = '\x01';
  std::string more = controls + "\x02";  // two: binary
  const std::string contents[] = {
      "a\r\nb\r\n",
      "a\nb\r\n",
      "a\rb\r\n",
      std::string("a\0b\n", 4),
      "tab\tesc\x1b\n",
      "\x01\n",
      "text\x1a",
      "x\x7f\n",
      controls,
      more,
      std::string(300, 'y') + "\x1a\x1a",
      "",
  };
  for (std::size_t i = 0; i < sizeof contents / sizeof contents[0]; ++i)
    writeBytes(dir / ("f" + std::to_string(i + 10)), contents[i]);
  ASSERT_TRUE(shell(git(dir, "-c core.autocrlf=false add .")));
  // git's own answer: "i/-text" for what it takes for binary, i/crlf or i/mixed with CR LF.
  std::map<std::string, std::string> shown;
  const std::vector<std::string> records = gitEolRecords(dir);
  ASSERT_FALSE(records.empty());
  for (const std::string& record : records)
    shown[record.substr(record.find('\t') + 1)] = record.substr(2, record.find(' ') - 2);
  InFolder in(dir);
  std::vector<GitFile> files;
  std::vector<StagedScan> scans;
  std::string problem;
  ASSERT_TRUE(listGitFiles({}, &files, &problem)) << problem;
  ASSERT_TRUE(scanStagedFiles(
      files, std::vector<LineEndingKind>(files.size(), LineEndingKind::UNIX), &scans, &problem))
      << problem;
  ASSERT_EQ(scans.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& git = shown[files[i].path];
    EXPECT_EQ(scans[i].gitBinary, git == "-text") << files[i].path << " " << git;
    if (!scans[i].gitBinary) {
      EXPECT_EQ(scans[i].counts.crlf != 0, git == "crlf" || git == "mixed") << files[i].path;
    }
  }
  // f11 ("a\nb\r\n"): its first ending not LF is the CR LF that ends line 2, at column 2.
  EXPECT_EQ(files[1].path, "f11");
  EXPECT_EQ(scans[1].counts.firstOffLine, 2U);
  EXPECT_EQ(scans[1].counts.firstOffOffset, 3U);
  EXPECT_EQ(scans[1].firstColumn, 2U);
  EXPECT_EQ(scans[1].counts.bytes, 5U);
  EXPECT_EQ(scans[1].counts.loneLF, 1U);
  fs::remove_all(dir);
}

}  // namespace
