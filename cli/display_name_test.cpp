/*
 * Runs holdsControlBytes and displayName over the same names, so that the test for control bytes
 * and the escaping are held to agree.
 */
#include "cli/display_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DisplayName, OrdinaryNamesStayByteForByte) {
  // The lone 0xE9 and the cut-off 0xC2 are not valid UTF-8 but lie above 0x9F, so they pass; the
  // backslash stays single because no control byte is present.
  for (const std::string name : {"notes.txt", "dir\\file.txt", "caf\xc3\xa9", "\xe6\x97\xa5.txt",
                                 "latin1-\xe9", "cut-\xc2", " spaced -name"}) {
    EXPECT_FALSE(holdsControlBytes(name)) << name;
    EXPECT_EQ(displayName(name), name);
  }
}

TEST(DisplayName, ControlBytesAreEscapedAndBackslashesDoubled) {
  // The explicit length 5 keeps the NUL and the x after it, which a plain literal would lose.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"forged\n/etc/passwd:\tDOS", "forged\\n/etc/passwd:\\tDOS"},
      {"\x1b[31mred", "\\033[31mred"},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\x01\x7f", "\\001\\177"},
      {"back\\slash\n", "back\\\\slash\\n"},
      // C1 controls: as UTF-8 (U+009B, the one-byte CSI), and as a stray byte.
      {"csi\xc2\x9b"
       "2J",
       "csi\\302\\2332J"},
      {"csi\x9b"
       "2J",
       "csi\\2332J"},
      // A valid sequence around a control stays whole.
      {"\xc3\xa9\t\xc3\xa9", "\xc3\xa9\\t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(holdsControlBytes(c.name)) << c.shown;
    EXPECT_EQ(displayName(c.name), c.shown);
  }
}

}  // namespace
