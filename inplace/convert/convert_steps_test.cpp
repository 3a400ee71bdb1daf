// The steps of a conversion, seen through a recording fake of the file operations: which
// ones it takes, in which order, with what, and what it does when a step fails or finds the
// original changed.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inplace/convert/convert_file.h"
#include "platform/file_ops.h"

namespace {

using K = LineEndingKind;

constexpr FileHandle kDirectory = 3;
constexpr unsigned kOwner = 1000;
constexpr unsigned kSetgid = 02000;

/// One directory of files in memory. Every operation is logged by the name of what it
/// acts on ("temp" for the new file) before it acts; before, when set, sees each entry as
/// it is logged and may change the files, and the step named failing fails.
class FakeFiles final : public FileOps {
 public:
  struct Node {
    std::string data;
    FileIdentity identity;
  };

  std::map<std::string, int> names;
  std::map<int, Node> nodes;
  std::vector<std::string> log;
  std::function<void(const std::string&)> before;
  std::string failing;
  int dropsSetgid = 0;  ///< setMode drops a setgid bit without a word, as a kernel may.
  /// A read at an offset fails when it starts at failReadAt, with failReadAtCode.
  std::uint64_t failReadAt = std::numeric_limits<std::uint64_t>::max();
  int failReadAtCode = 5;
  int readsAtMove = 0;  ///< A read at an offset moves the file's position too, as Windows's do.
  int holes = 0;        ///< Every file has holes.
  ExtendedAttributes originalAttributes;  ///< What every file but the new one holds.

  void add(const std::string& name, const std::string& data, unsigned mode) {
    const int node = nextInode_++;
    Node& n = nodes[node];
    n.data = data;
    n.identity.type = FileType::REGULAR;
    n.identity.device = 1;
    n.identity.inode = static_cast<std::uint64_t>(node);
    n.identity.mode = mode;
    n.identity.uid = kOwner;
    n.identity.gid = kOwner;
    n.identity.nlink = 1;
    n.identity.mtimeSec = ++clock_;
    names[name] = node;
  }

  /// What another program does to a file: new data, a new modification time.
  void rewrite(const std::string& name, const std::string& data) {
    Node& n = nodes[names.at(name)];
    n.data = data;
    n.identity.mtimeSec = ++clock_;
  }

  std::string data(const std::string& name) { return nodes[names.at(name)].data; }

  /// The names in the directory.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (const auto& entry : names)
      out.push_back(entry.first);
    return out;
  }

  int statAt(FileHandle, const char* name, FileIdentity* identity, int* error) override {
    if (!step("stat " + label(name), error))
      return 0;
    const auto found = names.find(name);
    if (found == names.end())
      return failWith(2, error);
    *identity = describe(found->second);
    return 1;
  }
  int openForReadingAt(FileHandle, const char* name, FileHandle* file, int* error) override {
    if (!step("open " + label(name), error))
      return 0;
    const auto found = names.find(name);
    if (found == names.end())
      return failWith(2, error);
    *file = openNode(found->second, name);
    return 1;
  }
  int identityOf(FileHandle file, FileIdentity* identity, int* error) override {
    if (!step("identity " + open_[file].label, error))
      return 0;
    *identity = describe(open_[file].node);
    return 1;
  }
  long readSome(FileHandle file, unsigned char* buf, std::size_t size, int* error) override {
    if (!step("read " + open_[file].label, error))
      return -1;
    Open& o = open_[file];
    const std::string& d = nodes[o.node].data;
    const std::size_t n = std::min(size, d.size() - std::min(d.size(), o.at));
    std::copy_n(d.data() + o.at, n, buf);
    o.at += n;
    return static_cast<long>(n);
  }
  long readSomeAt(FileHandle file, std::uint64_t offset, unsigned char* buf, std::size_t size,
                  int* error) override {
    // From several threads at once: what it looks at is not changed meanwhile but by step.
    if (!step("read " + open_.at(file).label, error))
      return -1;
    const std::lock_guard<std::mutex> hold(lock_);
    if (offset == failReadAt) {
      *error = failReadAtCode;
      return -1;
    }
    Open& o = open_.at(file);
    const std::string& d = nodes.at(o.node).data;
    const std::size_t n = offset >= d.size() ? 0 : std::min<std::size_t>(size, d.size() - offset);
    std::copy_n(d.data() + std::min<std::uint64_t>(offset, d.size()), n, buf);
    if (readsAtMove)
      o.at = offset + n;
    return static_cast<long>(n);
  }
  int writeAll(FileHandle file, const unsigned char* buf, std::size_t n, int* error) override {
    if (!step("write " + open_[file].label, error))
      return 0;
    nodes[open_[file].node].data.append(reinterpret_cast<const char*>(buf), n);
    return 1;
  }
  int rewindFile(FileHandle file, int* error) override {
    if (!step("rewind " + open_[file].label, error))
      return 0;
    open_[file].at = 0;
    return 1;
  }
  int createTempIn(FileHandle, unsigned mode, std::uint64_t*, std::string* name, FileHandle* file,
                   int* error) override {
    if (!step("create temp " + std::to_string(mode / 64) + std::to_string(mode / 8 % 8) +
                  std::to_string(mode % 8),
              error))
      return 0;
    *name = kTempName;
    add(kTempName, "", mode);
    Node& n = nodes[names[kTempName]];
    n.identity.uid = 0;  // the process's, not the original's
    n.identity.gid = 0;
    *file = openNode(names[kTempName], kTempName);
    return 1;
  }
  int syncFile(FileHandle file, int* error) override {
    return step("sync " + open_[file].label, error);
  }
  int setOwner(FileHandle file, unsigned uid, unsigned gid, int* error) override {
    if (!step("owner " + open_[file].label, error))
      return 0;
    Node& n = nodes[open_[file].node];
    n.identity.uid = uid;
    n.identity.gid = gid;
    return 1;
  }
  int setMode(FileHandle file, unsigned mode, int* error) override {
    if (!step("mode " + open_[file].label, error))
      return 0;
    nodes[open_[file].node].identity.mode = dropsSetgid ? mode & ~kSetgid : mode;
    return 1;
  }
  int keepAccessOf(FileHandle original, FileHandle file, int* error) override {
    return step("access " + open_[original].label + " " + open_[file].label, error);
  }
  int setTimes(FileHandle file, const FileIdentity&, int* error) override {
    return step("times " + open_[file].label, error);
  }
  int closeFile(FileHandle file, int* error) override {
    const std::string what = open_[file].label;
    open_.erase(file);
    return step("close " + what, error);
  }
  int exchangeAt(FileHandle, const char* a, const char* b, int* error) override {
    if (!step("exchange " + label(a) + " " + label(b), error))
      return 0;
    std::swap(names.at(a), names.at(b));
    return 1;
  }
  int renameAt(FileHandle, const char* from, const char* to, int* error) override {
    if (!step("rename " + label(from) + " " + label(to), error))
      return 0;
    names[to] = names.at(from);
    names.erase(from);
    return 1;
  }
  int removeAt(FileHandle, const char* name, int* error) override {
    if (!step("remove " + label(name), error))
      return 0;
    names.erase(name);
    return 1;
  }
  int hasHoles(FileHandle) override { return holes; }
  int readAttributes(FileHandle file, ExtendedAttributes* attributes, int*) override {
    *attributes = open_[file].label == "temp" ? ExtendedAttributes() : originalAttributes;
    return 1;
  }
  int skipBytes(FileHandle file, std::uint64_t n, int* error) override {
    if (!step("skip " + open_[file].label, error))
      return 0;
    nodes[open_[file].node].data.append(n, '\0');
    return 1;
  }
  int setFileSize(FileHandle file, std::uint64_t size, int* error) override {
    if (!step("size " + open_[file].label, error))
      return 0;
    nodes[open_[file].node].data.resize(size);
    return 1;
  }
  int syncDirectory(FileHandle directory, int* error) override {
    EXPECT_EQ(directory, kDirectory);
    return step("sync directory", error);
  }

 private:
  static constexpr const char* kTempName = ".eolm-fake01";

  struct Open {
    int node = 0;
    std::size_t at = 0;
    std::string label;
  };

  static std::string label(const std::string& name) { return name == kTempName ? "temp" : name; }

  int step(const std::string& what, int* error) {
    const std::lock_guard<std::mutex> hold(lock_);
    log.push_back(what);
    if (before)
      before(what);
    if (what == failing)
      return failWith(5, error);
    return 1;
  }
  static int failWith(int code, int* error) {
    *error = code;
    return 0;
  }
  FileIdentity describe(int node) {
    Node& n = nodes[node];
    n.identity.size = n.data.size();
    return n.identity;
  }
  FileHandle openNode(int node, const std::string& name) {
    const FileHandle h = nextHandle_++;
    open_[h] = Open{node, 0, label(name)};
    return h;
  }

  std::map<FileHandle, Open> open_;
  std::mutex lock_;  ///< Held by each step, and by a read at an offset.
  FileHandle nextHandle_ = 10;
  int nextInode_ = 100;
  std::int64_t clock_ = 1000;
};

class ConvertStepsTest : public ::testing::Test {
 protected:
  FileOutcome convert(FakeFiles* files, unsigned workers = 0) {
    ConvertSettings settings;
    settings.workers = workers;
    settings.target = K::UNIX;
    settings.ops = files;
    return convertFile(kDirectory, "f", settings, &buffers_, &stop_);
  }

  /// The log from the step that makes the new file on, without its reads and writes.
  std::vector<std::string> stepsFromTheTemp() const {
    std::vector<std::string> out;
    const auto from = std::find(files_.log.begin(), files_.log.end(), "create temp 600");
    for (auto i = from; i != files_.log.end(); ++i) {
      if (i->compare(0, 5, "read ") != 0 && i->compare(0, 6, "write ") != 0)
        out.push_back(*i);
    }
    return out;
  }

  FakeFiles files_;
  ConvertBuffers buffers_;
  std::atomic<int> stop_{0};
};

TEST_F(ConvertStepsTest, AConversionTakesEveryStepInOrder) {
  files_.add("f", "a\r\nb\r\n", 02644);
  const FileOutcome o = convert(&files_);
  EXPECT_EQ(o.result, FileResult::CONVERTED);
  EXPECT_EQ(o.kind, K::DOS);
  // Looked at, opened and checked to be what was looked at; a new file made its owner's
  // alone, given the original's owner, then its mode (a new owner clears setgid), both
  // checked, flushed and closed; the original looked at again, swapped with the new file,
  // what was swapped out checked, removed, and the directory flushed.
  EXPECT_EQ(files_.log.front(), "stat f");
  EXPECT_EQ(std::vector<std::string>(files_.log.begin(), files_.log.begin() + 3),
            (std::vector<std::string>{"stat f", "open f", "identity f"}));
  EXPECT_EQ(stepsFromTheTemp(),
            (std::vector<std::string>{"create temp 600", "access f temp", "identity temp",
                                      "owner temp", "mode temp", "identity temp", "sync temp",
                                      "close temp", "close f", "stat f", "exchange temp f",
                                      "stat temp", "remove temp", "sync directory"}));
  EXPECT_EQ(files_.data("f"), "a\nb\n");
  EXPECT_EQ(files_.nodes[files_.names["f"]].identity.mode, 02644U);
  EXPECT_EQ(files_.listing(), std::vector<std::string>{"f"});
}

TEST_F(ConvertStepsTest, WhatGoesWrongLeavesTheOriginalAndNoTemp) {
  struct Case {
    const char* what;
    std::function<void(FakeFiles*, std::atomic<int>*)> arrange;
    FileResult result;
    FileReason reason;
    std::string after;  ///< f's data afterwards
    int exchanges;      ///< swaps tried: a second puts back what was changed
  };
  const std::string dos = "a\r\nb\r\n";
  // A file of several read blocks, its first line already showing it needs converting.
  const std::string big = "x\r\n" + std::string(400 * 1024, 'y');
  const std::vector<Case> table = {
      {"the system drops the setgid bit without a word",
       [](FakeFiles* f, std::atomic<int>*) { f->dropsSetgid = 1; }, FileResult::FAILED,
       FileReason::MODE, dos, 0},
      {"the new file cannot be flushed",
       [](FakeFiles* f, std::atomic<int>*) { f->failing = "sync temp"; }, FileResult::FAILED,
       FileReason::SYNC, dos, 0},
      {"the original is changed while the new file is written",
       [](FakeFiles* f, std::atomic<int>*) {
         f->before = [f](const std::string& s) {
           if (s == "close temp")
             f->rewrite("f", "saved\r\n");
         };
       },
       FileResult::FAILED, FileReason::CHANGED, "saved\r\n", 0},
      {"the original is changed after it was looked at the last time",
       [](FakeFiles* f, std::atomic<int>*) {
         f->before = [f](const std::string& s) {
           if (s == "exchange temp f")
             f->rewrite("f", "saved\r\n");
         };
       },
       FileResult::FAILED, FileReason::CHANGED, "saved\r\n", 2},
      {"another file is put in its place between looking and opening, once",
       [](FakeFiles* f, std::atomic<int>*) {
         f->before = [f](const std::string& s) {
           if (s == "open f" && f->data("f") == "a\r\nb\r\n") {
             f->names.erase("f");
             f->add("f", "other\r\n", 0644);
           }
         };
       },
       FileResult::CONVERTED, FileReason::NONE, "other\n", 1},
      {"another file is put in its place between looking and opening, every time",
       [](FakeFiles* f, std::atomic<int>*) {
         f->before = [f](const std::string& s) {
           if (s == "open f") {
             f->names.erase("f");
             f->add("f", "other\r\n", 0644);
           }
         };
       },
       FileResult::FAILED, FileReason::SWAPPED, "other\r\n", 0},
      {"a stop is requested while the new file is written",
       [](FakeFiles* f, std::atomic<int>* stop) {
         f->rewrite("f", "x\r\n" + std::string(400 * 1024, 'y'));
         f->before = [stop](const std::string& s) {
           if (s == "write temp")
             stop->store(15);
         };
       },
       FileResult::STOPPED, FileReason::NONE, big, 0},
      {"the swap fails", [](FakeFiles* f, std::atomic<int>*) { f->failing = "exchange temp f"; },
       FileResult::FAILED, FileReason::REPLACE, dos, 1},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    FakeFiles files;
    stop_ = 0;
    files.add("f", dos, 02644);
    c.arrange(&files, &stop_);
    const FileOutcome o = convert(&files);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_EQ(files.data("f"), c.after);
    EXPECT_EQ(files.listing(), std::vector<std::string>{"f"});
    if (c.reason == FileReason::SWAPPED) {
      EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "create temp 600"), 0);
      EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "open f"), 3);  // a bound
    }
    if (c.result == FileResult::STOPPED) {
      // At once: not after the rest of a file that may be gigabytes long.
      EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "write temp"), 1);
    }
    EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "exchange temp f"), c.exchanges);
  }
}

TEST_F(ConvertStepsTest, TheCallersLookAtTheNameIsTheConversionsOwn) {
  // The walk looked at the name already: the file is opened and checked against that look,
  // not looked at again; one replaced since is looked at afresh, and converted as it is now.
  // That older look is not one of the tries a file replaced again and again is given.
  for (const int replaced : {0, 1, 2}) {
    SCOPED_TRACE(replaced == 2   ? "replaced since the look, then before two opens more"
                 : replaced == 1 ? "replaced since the look"
                                 : "as looked at");
    FakeFiles files;
    files.add("f", "a\r\n", 0644);
    FileIdentity looked = files.nodes[files.names["f"]].identity;
    if (replaced) {
      files.names.erase("f");
      files.add("f", "b\r\n", 0644);
    }
    int opens = 0;
    if (replaced == 2) {
      files.before = [&files, &opens](const std::string& s) {
        if (s == "open f" && ++opens >= 2 && opens <= 3) {
          files.names.erase("f");
          files.add("f", "b\r\n", 0644);
        }
      };
    }
    ConvertSettings settings;
    settings.ops = &files;
    settings.looked = &looked;
    const FileOutcome o = convertFile(kDirectory, "f", settings, &buffers_, &stop_);
    EXPECT_EQ(o.result, FileResult::CONVERTED);
    EXPECT_EQ(files.data("f"), replaced ? "b\n" : "a\n");
    if (replaced == 2)
      continue;
    const std::vector<std::string> opened{"open f", "identity f"};
    std::vector<std::string> expected = opened;
    if (replaced) {
      expected.insert(expected.end(), {"close f", "stat f"});
      expected.insert(expected.end(), opened.begin(), opened.end());
    }
    EXPECT_EQ(std::vector<std::string>(files.log.begin(), files.log.begin() + expected.size()),
              expected);
  }
}

TEST_F(ConvertStepsTest, ANewFileIsMadeWithTheModeOfAFileEveryoneMayRead) {
  // Made so, a new file most often needs no change of mode; one whose original not everyone
  // may read, or whose access list may narrow who does, is its owner's alone until the end.
  const struct {
    unsigned mode;
    int acl;
    const char* created;
    std::vector<std::string> steps;  ///< those of the owner and mode
  } cases[] = {
      {0644, 0, "create temp 644", {"identity temp"}},
      {0755, 0, "create temp 755", {"identity temp"}},
      {0666, 0, "create temp 644", {"identity temp", "mode temp", "identity temp"}},
      {0640, 0, "create temp 600", {"identity temp", "mode temp", "identity temp"}},
      {0644, 1, "create temp 600", {"identity temp", "mode temp", "identity temp"}},
      {04755, 0, "create temp 600", {"identity temp", "mode temp", "identity temp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.acl ? " with an access list" : ""));
    FakeFiles files;
    files.add("f", "a\r\n", c.mode);
    FileIdentity& original = files.nodes[files.names["f"]].identity;
    original.uid = original.gid = 0;  // the process's, as the new file's
    if (c.acl)
      files.originalAttributes.entries.emplace_back("system.posix_acl_access", "acl");
    EXPECT_EQ(convert(&files).result, FileResult::CONVERTED);
    std::vector<std::string> steps;
    for (const std::string& step : files.log) {
      if (step.find(" temp") != std::string::npos && step.compare(0, 6, "write ") != 0)
        steps.push_back(step);
    }
    ASSERT_GE(steps.size(), 2U);
    EXPECT_EQ(steps[0], c.created);
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 2, steps.begin() + 2 + c.steps.size()),
              c.steps);
    EXPECT_EQ(files.nodes[files.names["f"]].identity.mode, c.mode);
  }
}

TEST_F(ConvertStepsTest, AListedFileGoneBeforeItIsOpenedIsSkippedAsDeleted) {
  // Listed, then removed (or renamed away) by another program: nothing of it is left to lose.
  // A name the user gave that is not there stays an error.
  const struct {
    const char* goneAt;
    int listed;
    FileResult result;
    FileReason reason;
  } cases[] = {
      {"stat f", 1, FileResult::SKIPPED, FileReason::DELETED},
      {"open f", 1, FileResult::SKIPPED, FileReason::DELETED},
      {"stat f", 0, FileResult::FAILED, FileReason::STAT},
      {"open f", 0, FileResult::FAILED, FileReason::OPEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.goneAt) + (c.listed ? ", listed" : ", named"));
    FakeFiles files;
    files.add("f", "a\r\n", 0644);
    const char* goneAt = c.goneAt;
    files.before = [&files, goneAt](const std::string& s) {
      if (s == goneAt)
        files.names.erase("f");
    };
    ConvertSettings settings;
    settings.ops = &files;
    settings.listed = c.listed;
    const FileOutcome o = convertFile(kDirectory, "f", settings, &buffers_, &stop_);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_TRUE(files.listing().empty());
  }
}

TEST_F(ConvertStepsTest, TheHolesOfANewFileAreStepsLikeAnyOther) {
  // Blocks of zeros become holes (skips), and the size is set at the end, where the last
  // block is a hole; each step fails like the writes it stands for.
#ifdef _WIN32
  GTEST_SKIP() << "a Windows build writes its files straight through, keeping no holes";
#endif
  const std::string zeros(std::size_t{3} * 4096, '\0');
  const std::string original = "a\r\n" + zeros + "b\r\n" + zeros;
  const std::string converted = "a\n" + zeros + "b\n" + zeros;
  const struct {
    const char* failing;
    int sizesSet;  ///< tried
  } cases[] = {{"", 1}, {"skip temp", 0}, {"size temp", 1}};
  for (const auto& c : cases) {
    const char* failing = c.failing;
    SCOPED_TRACE(*failing ? failing : "nothing fails");
    FakeFiles files;
    files.holes = 1;
    files.failing = failing;
    files.add("f", original, 0644);
    ConvertSettings settings;
    settings.target = K::UNIX;
    settings.force = 1;
    settings.ops = &files;
    const FileOutcome o = convertFile(kDirectory, "f", settings, &buffers_, &stop_);
    EXPECT_GE(std::count(files.log.begin(), files.log.end(), "skip temp"), 1);
    EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "size temp"), c.sizesSet);
    if (*failing) {
      EXPECT_EQ(o.result, FileResult::FAILED);
      EXPECT_EQ(o.reason, FileReason::WRITE);
      EXPECT_EQ(o.code, 5);
      EXPECT_TRUE(files.data("f") == original);
      EXPECT_EQ(files.listing(), std::vector<std::string>{"f"});
    } else {
      EXPECT_EQ(o.result, FileResult::CONVERTED);
      EXPECT_TRUE(files.data("f") == converted);
    }
  }
}

TEST_F(ConvertStepsTest, ALargeFileOnSeveralThreadsEndsAsOnOne) {
  // Reads from the workers' threads, writes from the converting one: a stop, a failing read
  // and a failing write end the conversion soon, and leave the original as it was.
  const std::string big = "x\r\n" + std::string(std::size_t{12} << 20, 'y');
  struct Case {
    const char* what;
    const char* step;  ///< The step counted,
    int at;            ///< and the one of them at which
    int stop;          ///< a stop is requested, or else from which on each fails.
    FileResult result;
    FileReason reason;
  };
  const Case table[] = {
      {"a stop is requested", "write temp", 5, 1, FileResult::STOPPED, FileReason::NONE},
      {"a read fails", "read f", 30, 0, FileResult::FAILED, FileReason::READ},
      {"a write fails", "write temp", 7, 0, FileResult::FAILED, FileReason::WRITE},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    FakeFiles files;
    stop_ = 0;
    files.add("f", big, 0644);
    int seen = 0;
    files.before = [&](const std::string& s) {
      if (s != c.step || ++seen != c.at)
        return;
      if (c.stop)
        stop_.store(15);
      else
        files.failing = c.step;
    };
    const FileOutcome o = convert(&files, 3);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_TRUE(files.data("f") == big);
    EXPECT_EQ(files.listing(), std::vector<std::string>{"f"});
    // Soon: the reads go no further than the chunks converted ahead.
    EXPECT_LT(std::count(files.log.begin(), files.log.end(), "read f"), 60);
  }
}

TEST_F(ConvertStepsTest, AReadOnSeveralThreadsThatFailsForWantOfMemoryIsAReadError) {
  // Not the threads' buffers that could not be had, after which one thread reads it all
  // from where the threads were to start: a read tried already may have moved the file's
  // position (positional reads on Windows do), and the new file would lack what it skipped.
  const std::string big = "x\r\n" + std::string(std::size_t{12} << 20, 'y');
  for (int readsAtMove : {0, 1}) {
    SCOPED_TRACE(readsAtMove ? "reads at an offset move the position" : "they do not");
    FakeFiles files;
    files.add("f", big, 0644);
    files.failReadAt = 128 * 1024;  // the first block the threads read
    files.failReadAtCode = ENOMEM;
    files.readsAtMove = readsAtMove;
    const FileOutcome o = convert(&files, 3);
    EXPECT_EQ(o.result, FileResult::FAILED);
    EXPECT_EQ(o.reason, FileReason::READ);
    EXPECT_EQ(o.code, ENOMEM);
    EXPECT_TRUE(files.data("f") == big);
    EXPECT_EQ(files.listing(), std::vector<std::string>{"f"});
  }
}

}  // namespace
