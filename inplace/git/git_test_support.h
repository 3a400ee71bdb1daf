// Helpers of the tests that make small git repositories and .editorconfig trees.
#ifndef EOLMORPH_INPLACE_GIT_GIT_TEST_SUPPORT_H_
#define EOLMORPH_INPLACE_GIT_GIT_TEST_SUPPORT_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

/// A fresh, empty folder under the system's temporary folder.
inline fs::path freshFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("eolm-test-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return fs::canonical(dir);
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

/// Runs a shell command; 1 when it exits 0.
inline int shell(const std::string& command) { return std::system(command.c_str()) == 0; }

/// Whether git can be run here (it is not, under wine).
inline int haveGit() {
#ifdef _WIN32
  return 0;
#else
  return shell("git --version >/dev/null 2>&1");
#endif
}

/// git in dir, with an identity and no system or user configuration to disturb it.
inline std::string git(const fs::path& dir, const std::string& args) {
  return "GIT_CONFIG_NOSYSTEM=1 HOME=" + dir.string() + " git -C '" + dir.string() +
         "' -c user.name=t -c user.email=t@t -c init.defaultBranch=main " + args +
         " >/dev/null 2>&1";
}

/// git's own account of each tracked file in dir: the records of `git ls-files --eol -z`
/// ("i/lf    w/crlf  attr/text eol=crlf\tpath").
inline std::vector<std::string> gitEolRecords(const fs::path& dir) {
  std::vector<std::string> records;
  std::FILE* eol = popen(("git -C '" + dir.string() + "' ls-files --eol -z").c_str(), "r");
  if (eol == nullptr)
    return records;
  std::string record;
  for (int c = std::fgetc(eol); c != EOF; c = std::fgetc(eol)) {
    if (c != 0) {
      record.push_back(static_cast<char>(c));
    } else {
      records.push_back(record);
      record.clear();
    }
  }
  pclose(eol);
  return records;
}

/// Makes the current directory dir while it lives, and back again.
struct InFolder {
  fs::path before;
  explicit InFolder(const fs::path& dir) : before(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(before); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
};

}  // namespace test_support

#endif  // EOLMORPH_INPLACE_GIT_GIT_TEST_SUPPORT_H_
