#include "inplace/walk.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(WalkTest, StopsWalkingWhenAStopIsRequested) {
  const fs::path dir = fs::temp_directory_path() / "eolm-test-walk";
  fs::remove_all(dir);
  for (const char* sub : {"a", "b"}) {
    fs::create_directories(dir / sub);
    for (int i = 0; i < 3; ++i)
      std::ofstream(dir / sub / std::to_string(i)) << "x\r\n";
  }
  const std::vector<std::string> args = {dir.string()};
  std::atomic<int> stop{0};
  EXPECT_EQ(collectPaths(args, 1, &stop).size(), 6U);
  // A walk of a large tree takes a while: an interrupt must not wait for its end.
  stop = SIGINT;
  EXPECT_TRUE(collectPaths(args, 1, &stop).empty());
  fs::remove_all(dir);
}

}  // namespace
