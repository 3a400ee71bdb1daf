// Scratch directories for the unit tests: each one new, under a name nobody else has.
#ifndef EOLMORPH_INPLACE_SCRATCH_TEST_SUPPORT_H_
#define EOLMORPH_INPLACE_SCRATCH_TEST_SUPPORT_H_

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <stdlib.h>
#endif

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

#endif  // EOLMORPH_INPLACE_SCRATCH_TEST_SUPPORT_H_
