#include "inplace/convert/convert_file.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/scratch_test_support.h"

namespace {

namespace fs = std::filesystem;
using K = LineEndingKind;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

/// Conversions of files in the scratch directory.
class ConvertFileTest : public ScratchDirectoryTest {
 protected:
  FileOutcome convert(const char* name, const ConvertSettings& settings) {
    return convertFile(handle_, name, settings, &buffers_, &stop_);
  }

  /// The names in the directory: what the conversion left beside its files.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      out.push_back(e.path().filename().string());
    return out;
  }

  ConvertBuffers buffers_;
  std::atomic<int> stop_{0};
};

TEST(ByteOrderMark, SaysTheEncoding) {
  using E = TextEncoding;
  const std::vector<std::pair<std::string, E>> table = {
      {"", E::BYTES},
      {"plain\r\ntext", E::BYTES},
      {"\xFF\xFE"
       "a",
       E::UTF16LE},  // no NUL needed
      {std::string("\xFF\xFE\0\0", 4), E::UTF32LE},
      {std::string("\xFF\xFE\0", 3), E::UTF16LE},
      {"\xFE\xFF"
       "a",
       E::UTF16BE},
      {std::string("\0\0\xFE\xFF", 4), E::UTF32BE},
      {std::string("\0\0\xFE", 3), E::BYTES},
      {"\xEF\xBB\xBF"
       "utf-8 is bytes",
       E::BYTES},
  };
  for (const auto& row : table) {
    const auto* data = reinterpret_cast<const unsigned char*>(row.first.data());
    int utf8 = 0;
    EXPECT_EQ(encodingOfMark(data, row.first.size(), &utf8), row.second)
        << ::testing::PrintToString(row.first);
    EXPECT_EQ(utf8, row.first.rfind("\xEF\xBB\xBF", 0) == 0);
    EXPECT_EQ(startsWithWideTextMark(data, row.first.size()), row.second != E::BYTES);
  }
}

TEST_F(ConvertFileTest, DecidesOnTheWholeFileAcrossBlocks) {
  // Files longer than one read block: a conversion found late starts from the beginning,
  // and a pair split between two blocks is still one pair.
  const std::size_t block = 128 * 1024;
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
    const FileOutcome o = convert("f", settings);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.kind, c.kind);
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

/// The directory the meddling test works in.
fs::path meddledDirectory;

/// An editor's save, appending to the file, that waits for the conversion to let go of it
/// (the write lease it holds), done by a thread of its own as by another program.
std::thread meddlingWriter;

void appendTo(const fs::path& path, const std::string& text) {
#ifndef _WIN32
  const int f = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (f < 0 && errno == EWOULDBLOCK) {
    // The open started the lease's break, which the conversion will see; the append waits.
    meddlingWriter = std::thread([path, text] {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << text;
    });
    return;
  }
  if (f >= 0)
    close(f);
#endif
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

void meddle(const char* name, void* context) {
  const Meddler* m = static_cast<const Meddler*>(context);
  const fs::path path = meddledDirectory / name;
  if (!m->append.empty())
    appendTo(path, m->append);
  if (!m->replaceBy.empty())
    fs::rename(m->replaceBy, path);
  if (m->stop)
    m->stop->store(15);
}

TEST_F(ConvertFileTest, OriginalTouchedDuringTheConversionIsLeftAlone) {
  const fs::path p = dir_ / "f";
  const fs::path newer = dir_ / "newer";
  meddledDirectory = dir_;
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
    stop_ = 0;
    ConvertSettings settings;
    settings.target = K::UNIX;
    settings.sync = 0;
    settings.beforeReplace = meddle;
    settings.beforeReplaceContext = const_cast<Meddler*>(&c.meddler);
    const FileOutcome o = convert("f", settings);
    if (meddlingWriter.joinable())
      meddlingWriter.join();
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_EQ(readAll(p), c.after);
    fs::remove(newer);
    EXPECT_EQ(names(), std::vector<std::string>{"f"});
  }
}

TEST_F(ConvertFileTest, CheckOnlyWritesNothing) {
  const fs::path p = dir_ / "f";
  writeAll(p, "a\r\nb\n");
  ConvertSettings settings;
  settings.target = K::DOS;
  settings.checkOnly = 1;
  const FileOutcome o = convert("f", settings);
  EXPECT_EQ(o.result, FileResult::CONVERTED);
  EXPECT_EQ(o.kind, K::MIXED);
  EXPECT_EQ(readAll(p), "a\r\nb\n");
}

TEST_F(ConvertFileTest, SurrogatesAreJudgedAcrossReadBlocks) {
  // UTF-16LE with a surrogate whose high unit ends the first 128 KiB read and whose low
  // unit (or none) starts the next: a pair is text, a lone high damages the file there.
  const std::size_t block = 128 * 1024;
  std::string pair(block - 2, '\0');
  pair[0] = '\xFF';
  pair[1] = '\xFE';
  for (std::size_t i = 2; i < pair.size(); i += 2)
    pair[i] = 'a';
  pair += std::string("\x3D\xD8\x00\xDE\r\0\n\0", 8);  // U+1F600, CR LF
  std::string lone = pair;
  lone[block] = 'a';  // the low unit, now "a"
  lone[block + 1] = '\0';
  ConvertSettings settings;
  settings.target = K::UNIX;
  writeAll(dir_ / "pair", pair);
  FileOutcome o = convert("pair", settings);
  EXPECT_EQ(o.result, FileResult::CONVERTED);
  EXPECT_EQ(o.encoding, TextEncoding::UTF16LE);
  EXPECT_EQ(readAll(dir_ / "pair"), pair.substr(0, pair.size() - 4) + std::string("\n\0", 2));
  writeAll(dir_ / "lone", lone);
  o = convert("lone", settings);
  EXPECT_EQ(o.result, FileResult::REFUSED);
  EXPECT_EQ(o.reason, FileReason::DAMAGED);
  EXPECT_EQ(o.damagedAt, block - 2);
  EXPECT_EQ(readAll(dir_ / "lone"), lone);
}

TEST_F(ConvertFileTest, LargeFilesOnSeveralThreadsAsOnOne) {
  // Files large enough for the threads, each converted once on one thread and once on
  // several: the same outcome, the same counts and the same new file.
  const std::size_t block = 128 * 1024;
  const std::size_t size = 9 << 20;
  auto text = [size](const std::string& line) {
    std::string t;
    while (t.size() < size)
      t += line;
    t.resize(size);
    return t;
  };
  struct Case {
    const char* what;
    std::string data;
    K target;
    int majority;
  };
  std::string unixThenDos = text("unix line\n");
  unixThenDos.replace(3 * block + 17, std::string::npos, text("dos line\r\n"), 0,
                      size - 3 * block - 17);
  std::string pairsSplit = text("x");
  for (std::size_t at = block; at < size; at += block) {
    pairsSplit[at - 1] = '\r';
    pairsSplit[at] = '\n';
  }
  pairsSplit[5] = '\r';
  std::string nulMidway = text("a line\r\n");
  nulMidway[5 * block + 77] = '\0';
  std::string nulFirstOfBlock = text("a line\r\n");
  nulFirstOfBlock[48 * block] = '\0';
  std::string mostlyDos = text("dos\r\ndos\r\nunix\n");
  std::string finalCR = text("unix\n");
  finalCR.back() = '\r';
  const std::vector<Case> table = {
      {"DOS to UNIX", text("some text\r\n"), K::UNIX, 0},
      {"in the target form for three blocks", unixThenDos, K::UNIX, 0},
      {"pairs split at every block", pairsSplit, K::UNIX, 0},
      {"a NUL byte midway", nulMidway, K::UNIX, 0},
      {"a NUL byte first in a block", nulFirstOfBlock, K::UNIX, 0},
      {"the majority chosen", mostlyDos, K::UNIX, 1},
      {"a CR at the very end", finalCR, K::DOS, 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    FileOutcome outcomes[2];
    std::string after[2];
    for (unsigned workers : {0u, 3u}) {
      const fs::path p = dir_ / "f";
      writeAll(p, c.data);
      ConvertSettings settings;
      settings.target = c.target;
      settings.majority = c.majority;
      settings.sync = 0;
      settings.workers = workers;
      outcomes[workers != 0] = convert("f", settings);
      after[workers != 0] = readAll(p);
      EXPECT_EQ(names(), std::vector<std::string>{"f"});
    }
    const FileOutcome& one = outcomes[0];
    const FileOutcome& several = outcomes[1];
    EXPECT_NE(one.result, FileResult::FAILED);
    EXPECT_EQ(several.result, one.result);
    EXPECT_EQ(several.reason, one.reason);
    EXPECT_EQ(several.kind, one.kind);
    EXPECT_EQ(several.target, one.target);
    EXPECT_EQ(several.counted, one.counted);
    EXPECT_EQ(several.counts.loneCR, one.counts.loneCR);
    EXPECT_EQ(several.counts.loneLF, one.counts.loneLF);
    EXPECT_EQ(several.counts.crlf, one.counts.crlf);
    EXPECT_EQ(several.counts.bytes, one.counts.bytes);
    EXPECT_EQ(several.counts.firstOffLine, one.counts.firstOffLine);
    EXPECT_EQ(several.counts.firstOffOffset, one.counts.firstOffOffset);
    EXPECT_EQ(several.firstColumn, one.firstColumn);
    EXPECT_TRUE(after[1] == after[0]);
  }
}

}  // namespace
