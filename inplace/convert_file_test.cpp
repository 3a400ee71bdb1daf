/*
 * Runs conversions by path on small scratch files and checks the reported result, the kind of line
 * ending found, the bytes left behind and the names in the directory. The fixture gives each of
 * its tests a directory of its own, with one set of buffers and one stop flag that the rows of a
 * table share. Rows write the file afresh, convert it and compare, so a row does not depend on
 * what the one before left on disk. Interference with the original goes through the beforeReplace
 * callback, which acts after the conversion and ahead of the replacement.
 */
#include "inplace/convert_file.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using K = LineEndingKind;

// Binary mode keeps CR bytes as they are on systems that translate line endings. A file that
// cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

class ConvertFileTest : public ::testing::Test {
 protected:
  // The directory is named after the running test and emptied first, since leftovers of an
  // interrupted run would break the checks on names().
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("eolm-test-") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// The names in the directory: what the conversion left beside its files.
  std::vector<std::string> names() const {
    // A directory is iterated in no set order; the callers compare against a single name, so they
    // need no sort.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      out.push_back(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  ConvertBuffers buffers_;
  std::atomic<int> stop_{0};
};

TEST(LooksBinary, Table) {
  // Literals are split after a hex escape because a following "a" would be taken as another hex
  // digit. Strings with a NUL are given a length, or they would end at it.
  const std::vector<std::pair<std::string, int>> table = {
      {"", 0},
      {"plain\r\ntext", 0},
      {std::string("a\0b", 3), 1},
      {"\xFF\xFE"
       "a",
       1},  // UTF-16 little-endian mark, no NUL needed
      {"\xFE\xFF"
       "a",
       1},
      {std::string("\0\0\xFE\xFF", 4), 1},
      {"\xEF\xBB\xBF"
       "utf-8 is text",
       0},
      {std::string(kBinaryGuardBytes - 1, 'x') + std::string(1, '\0'), 1},
      {std::string(kBinaryGuardBytes, 'x') + std::string(1, '\0'), 0},  // too late to see
  };
  for (const auto& row : table) {
    EXPECT_EQ(
        looksBinary(reinterpret_cast<const unsigned char*>(row.first.data()), row.first.size()),
        row.second)
        << ::testing::PrintToString(row.first.substr(0, 8));
  }
}

TEST_F(ConvertFileTest, DecidesOnTheWholeFileAcrossBlocks) {
  // Files longer than one read block: a conversion found late starts from the beginning,
  // and a pair split between two blocks is still one pair.
  const std::size_t block = 128 * 1024;
  // Holds only letters, one short of a block: offsets 0 to 131070. In the first two rows the CR
  // then falls on 131071, the last byte of the first block, and its LF on 131072, the first byte
  // of the second.
  const std::string lf(block - 1, 'a');
  struct Case {
    std::string data;
    K target;
    FileResult result;
    K kind;
    std::string after;
  };
  const std::vector<Case> table = {
      {lf + "\r\n" + lf + "\n", K::UNIX, FileResult::CONVERTED, K::MIXED, lf + "\n" + lf + "\n"},
      {lf + "\r\n" + lf + "\r\n", K::DOS, FileResult::UNCHANGED, K::DOS, lf + "\r\n" + lf + "\r\n"},
      {std::string(3 * block, 'x') + "\n", K::UNIX, FileResult::UNCHANGED, K::UNIX,
       std::string(3 * block, 'x') + "\n"},
      {std::string(3 * block, 'x') + "\r", K::DOS, FileResult::CONVERTED, K::MAC,
       std::string(3 * block, 'x') + "\r\n"},
      {std::string(3 * block, 'x'), K::MAC, FileResult::UNCHANGED, K::NORC,
       std::string(3 * block, 'x')},
  };
  for (const Case& c : table) {
    const fs::path p = dir_ / "f";
    writeAll(p, c.data);
    ConvertSettings settings;
    settings.target = c.target;
    settings.sync = 0;
    const FileOutcome o = convertFile(p.string().c_str(), settings, &buffers_, &stop_);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.kind, c.kind);
    // Compared as a truth value, so a failure does not print strings of hundreds of kilobytes.
    EXPECT_TRUE(readAll(p) == c.after);
    EXPECT_EQ(names(), std::vector<std::string>{"f"});
  }
}

/// What the test does to the original between the conversion and the replacement.
struct Meddler {
  std::string append;      // appended to the file
  std::string replaceBy;   // a file renamed over it
  std::atomic<int>* stop;  // set to 15
};

// Each field that is set acts, and an empty string or null pointer does nothing, so a row chooses
// one kind of interference by filling one field.
void meddle(const char* path, void* context) {
  const Meddler* m = static_cast<const Meddler*>(context);
  if (!m->append.empty()) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << m->append;
  }
  if (!m->replaceBy.empty())
    fs::rename(m->replaceBy, path);
  if (m->stop)
    m->stop->store(15);
}

TEST_F(ConvertFileTest, OriginalTouchedDuringTheConversionIsLeftAlone) {
  const fs::path p = dir_ / "f";
  const fs::path newer = dir_ / "newer";
  struct Case {
    Meddler meddler;
    FileResult result;
    FileReason reason;
    std::string after;
  };
  const std::vector<Case> table = {
      {{"more\r\n", "", nullptr}, FileResult::FAILED, FileReason::CHANGED, "a\r\nmore\r\n"},
      {{"", newer.string(), nullptr}, FileResult::FAILED, FileReason::CHANGED, "saved\r\n"},
      {{"", "", &stop_}, FileResult::STOPPED, FileReason::NONE, "a\r\n"},
  };
  for (const Case& c : table) {
    writeAll(p, "a\r\n");
    writeAll(newer, "saved\r\n");
    // The same flag serves every row, so a stop set by one must not reach the next.
    stop_ = 0;
    ConvertSettings settings;
    settings.target = K::UNIX;
    settings.sync = 0;
    settings.beforeReplace = meddle;
    // The cast only fits the callback's void pointer; meddle reads the object as const.
    settings.beforeReplaceContext = const_cast<Meddler*>(&c.meddler);
    const FileOutcome o = convertFile(p.string().c_str(), settings, &buffers_, &stop_);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_EQ(readAll(p), c.after);
    // Already gone in the row that renamed it over the original, which remove accepts. In the
    // others it would show up in names().
    fs::remove(newer);
    EXPECT_EQ(names(), std::vector<std::string>{"f"});
  }
}

// CONVERTED here means that the file would change: to CR LF, "a\r\nb\n" would become "a\r\nb\r\n",
// but the bytes stay mixed.
TEST_F(ConvertFileTest, CheckOnlyWritesNothing) {
  const fs::path p = dir_ / "f";
  writeAll(p, "a\r\nb\n");
  ConvertSettings settings;
  settings.target = K::DOS;
  settings.checkOnly = 1;
  const FileOutcome o = convertFile(p.string().c_str(), settings, &buffers_, &stop_);
  EXPECT_EQ(o.result, FileResult::CONVERTED);
  EXPECT_EQ(o.kind, K::MIXED);
  EXPECT_EQ(readAll(p), "a\r\nb\n");
}

}  // namespace
