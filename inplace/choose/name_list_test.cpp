/*
 * Checks how lists of names are split, by writing given bytes to a temporary file and comparing
 * the names read back.
 */
#include "inplace/choose/name_list.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/stream.h"

namespace {

std::vector<std::string> namesIn(const std::string& bytes, int nulSeparated) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr)
    return {};
  setUntranslatedMode(f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  std::rewind(f);
  std::vector<std::string> names;
  int error = 0;
  EXPECT_TRUE(readNameList(f, nulSeparated, &names, &error));
  std::fclose(f);
  return names;
}

TEST(ReadNameList, LinesAndNulSeparatedNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(namesIn("a\nb c\n\n./d\r\ne", 0), (V{"a", "b c", "./d", "e"}));
  EXPECT_EQ(namesIn("", 0), V{});
  EXPECT_EQ(namesIn("\r\n", 0), V{});
  EXPECT_EQ(namesIn("tab\there\r\r\n", 0), (V{"tab\there\r"}));  // one CR only
  // The explicit length keeps the inner NULs: 19 is the 18 bytes spelled out plus the literal's
  // own closing NUL, which ends "last".
  const std::string nul("new\nline\0cr\r\0\0last", 19);
  EXPECT_EQ(namesIn(nul, 1), (V{"new\nline", "cr\r", "last"}));
  // Longer than a read: names across the reads' edges.
  std::string many;
  V expected;
  // With their NULs these names take 288890 bytes, more than four times the reader's 64 KiB
  // buffer.
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("dir/file-" + std::to_string(i));
    many += expected.back() + '\0';
  }
  EXPECT_EQ(namesIn(many, 1), expected);
}

}  // namespace
