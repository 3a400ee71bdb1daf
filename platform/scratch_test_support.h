// Scratch directories for the unit tests: each one new, under a name nobody else has.
#ifndef EOLMORPH_PLATFORM_SCRATCH_TEST_SUPPORT_H_
#define EOLMORPH_PLATFORM_SCRATCH_TEST_SUPPORT_H_

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <stdlib.h>
#endif

#include <gtest/gtest.h>

#include "platform/files.h"

/// Makes a new, empty directory in the system's temporary directory; empty on failure.
inline std::filesystem::path makeScratchDirectory() {
  const std::string pattern =
      (std::filesystem::temp_directory_path() / "eolm-test-XXXXXX").string();
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    if (_mktemp_s(&name[0], name.size() + 1) != 0)
      return {};
    std::error_code error;
    if (std::filesystem::create_directory(name, error))
      return name;
  }
  return {};
#else
  std::string name = pattern;
  if (!mkdtemp(&name[0]))
    return {};
  return name;
#endif
}

/// A test with a scratch directory of its own (dir_), held open (handle_) as a conversion
/// holds a file's directory, and removed at its end.
class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeScratchDirectory();
    ASSERT_FALSE(dir_.empty());
    std::string name;
    int symlinkOnPath = 0;
    int code = 0;
    ASSERT_TRUE(
        openParentOf((dir_ / "f").string().c_str(), &handle_, &name, &symlinkOnPath, &code));
  }
  void TearDown() override {
    int code = 0;
    closeFile(handle_, &code);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  FileHandle handle_ = kNoFile;
};

#endif  // EOLMORPH_PLATFORM_SCRATCH_TEST_SUPPORT_H_
