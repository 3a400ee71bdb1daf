#include "inplace/convert/code_units.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

/// text's UTF-16 units as bytes, in big- or little-endian order, after a mark if asked.
std::string utf16(const std::u16string& text, int be, int mark) {
  std::string out;
  for (const char16_t u : (mark ? u"\uFEFF" : u"") + text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += be ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

/// What a conversion of bytes to CR LF makes of data: a CR byte before each LF byte that
/// has none.
std::string crBeforeEachLf(const std::string& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
      out += '\r';
    out += data[i];
  }
  return out;
}

/// The check of data cut into blocks at cuts (even offsets, in order).
UnitCheck checked(const std::string& data, int be, const std::vector<std::size_t>& cuts) {
  UnitCheck check;
  check.encoding = be ? TextEncoding::UTF16BE : TextEncoding::UTF16LE;
  std::size_t from = 0;
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t to = k < cuts.size() ? cuts[k] : data.size();
    checkUnits(&check, reinterpret_cast<const unsigned char*>(data.data()) + from, to - from);
    from = to;
  }
  finishUnitCheck(&check);
  return check;
}

TEST(CodeUnitsTest, ACrByteBeforeEachLfByteIsDamageWhereverTheBlocksEnd) {
  // Text with CR LF or LF units, as a conversion of bytes leaves it: an even length, every
  // unit whole, and damaged all the same, wherever its blocks are cut.
  const std::u16string texts[] = {
      u"#pragma once\r\n\r\n// Including SDKDDKVer.h\r\n\r\n// set the macro\r\n#include <a>\r\n",
      u"1 ICON \"a.ico\"\n2 ICON \"b.ico\"\n3 ICON \"\u00e9\U0001F600.ico\"\n4 ICON\n",
      u"\u65E5\u672C\r\n\u8A9E\r\n\u0D24\u0D3F\r\nx\r\n",
  };
  for (const std::u16string& text : texts) {
    for (const int be : {0, 1}) {
      for (const int mark : {0, 1}) {
        const std::string sound = utf16(text, be, mark);
        const std::string data = crBeforeEachLf(sound);
        const std::size_t crBytes = data.size() - sound.size();
        if (crBytes % 2 != 0 || (be && text[0] == u'\u65E5'))
          continue;  // part units; a UTF-16BE line that starts past U+00FF is not told
        const std::size_t first = data.find("\r\n");
        SCOPED_TRACE(std::string("be ") + std::to_string(be) + ", mark " + std::to_string(mark) +
                     ", " + std::to_string(data.size()) + " bytes");
        EXPECT_FALSE(checked(sound, be, {}).damaged);
        for (std::size_t cut = 0; cut <= data.size(); cut += 2) {
          const UnitCheck c = checked(data, be, {cut});
          ASSERT_TRUE(c.damaged) << "cut at " << cut;
          EXPECT_EQ(c.at, first);
          EXPECT_EQ(c.crBeforeLf, crBytes);
        }
        EXPECT_TRUE(checked(data, be, {2, 4, data.size() / 2 & ~std::size_t{1}}).damaged);
      }
    }
  }
}

TEST(CodeUnitsTest, SoundTextThatLooksLikeItIsNotDamage) {
  // Whole units whose bytes do not all come from text with a CR byte put before each LF
  // byte, or that text would be too little, or of mixed line endings: not damaged.
  struct Case {
    const char* what;
    std::string data;
    int be;
  };
  const std::u16string fourLines = u"a\r\nb\r\nc\r\nd\r\n";
  const Case cases[] = {
      {"sound CR LF", utf16(fourLines, 0, 1), 0},
      {"letters whose bytes are CR LF and LF CR", utf16(u"\u0A0D\u0D0A\r\n\u0A0D\u0D0A\n", 0, 0),
       0},
      {"two lines only", crBeforeEachLf(utf16(u"a\r\nb\r\n", 0, 1)), 0},
      {"lines shifted by a byte all empty", crBeforeEachLf(utf16(u"a\r\n\r\nb\r\n\r\n", 0, 1)), 0},
      {"mixed line endings under it", crBeforeEachLf(utf16(u"a\r\nb\nc\r\nd\n", 0, 1)), 0},
      {"a lone CR under it", crBeforeEachLf(utf16(u"a\r\nb\r\nc\r\nd\re\r\n", 0, 1)), 0},
      {"an LF byte without a CR", crBeforeEachLf(utf16(fourLines, 0, 1)) + utf16(u"\u010A", 0, 0),
       0},
      {"a CR byte before a CR LF",
       crBeforeEachLf(utf16(fourLines, 1, 0)) + std::string("\r\r\n\0", 4), 1},
      {"a unit with an LF byte under it", crBeforeEachLf(utf16(u"a\r\nb\r\nc\u0A41\r\n", 0, 1)), 0},
      {"a UTF-16BE line past U+00FF", crBeforeEachLf(utf16(u"a\r\n\u65E5\r\nc\r\nd\r\n", 1, 1)), 1},
      {"a U+0000 under it, on a line not shifted",
       crBeforeEachLf(utf16(std::u16string(u"ab\nxy\nq\0r\nc\nd\ne\n", 16), 0, 1)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.data.size() % 2, 0U);
    EXPECT_FALSE(checked(c.data, c.be, {}).damaged);
  }
}

}  // namespace
