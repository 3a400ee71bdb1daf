#include "inplace/git/git_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/scan_state.h"
#include "inplace/convert/code_units.h"
#include "inplace/convert/convert_file.h"
#include "inplace/convert/line_position.h"
#include "inplace/git/git_command.h"

namespace {

constexpr unsigned kGitlinkMode = 0160000;
/// The longest byte-order mark that makes a file binary to a conversion of bytes.
constexpr std::size_t kMarkBytes = 4;

/// ls-files records, "MODE SP OBJECT SP STAGE TAB PATH NUL", parsed as they come.
struct ListParse {
  std::vector<GitFile>* files = nullptr;
  const std::string* only = nullptr;  ///< When set: the files of that name alone.
  std::string pending;
  int malformed = 0;
};

void takeRecord(ListParse* parse, const std::string& record) {
  const std::size_t tab = record.find('\t');
  const std::size_t space1 = record.find(' ');
  const std::size_t space2 = space1 == std::string::npos ? space1 : record.find(' ', space1 + 1);
  if (tab == std::string::npos || space2 == std::string::npos || space2 > tab) {
    parse->malformed = 1;
    return;
  }
  GitFile f;
  for (std::size_t i = 0; i < space1; ++i)
    f.mode = f.mode * 8 + static_cast<unsigned>(record[i] - '0');
  f.blob = record.substr(space1 + 1, space2 - space1 - 1);
  const int stage = record[space2 + 1] - '0';
  f.path = record.substr(tab + 1);  // from the top (listGitFiles names it from here)
  if (f.mode == kGitlinkMode)
    return;  // a submodule: its contents are its own repository's
  if (parse->only &&
      (f.path.size() < parse->only->size() ||
       f.path.compare(f.path.size() - parse->only->size(), std::string::npos, *parse->only) != 0 ||
       (f.path.size() > parse->only->size() &&
        f.path[f.path.size() - parse->only->size() - 1] != '/')))
    return;
  // The stages of an unmerged path come one after another.
  if (stage != 0 && !parse->files->empty() && parse->files->back().path == f.path) {
    parse->files->back().blob = f.blob;
    parse->files->back().unmerged = 1;
    return;
  }
  f.unmerged = stage != 0;
  parse->files->push_back(f);
}

int takeListing(const unsigned char* data, std::size_t n, void* context) {
  ListParse* parse = static_cast<ListParse*>(context);
  const char* at = reinterpret_cast<const char*>(data);
  const char* end = at + n;
  while (at < end) {
    const char* nul = static_cast<const char*>(std::memchr(at, '\0', end - at));
    if (!nul) {
      parse->pending.append(at, end);
      break;
    }
    parse->pending.append(at, nul);
    takeRecord(parse, parse->pending);
    parse->pending.clear();
    at = nul + 1;
  }
  return !parse->malformed;
}

/// path, from the top of the work tree, as git names it from the folder prefix ("" or
/// "a/b/") of the top: "../" for each of prefix's folders path is not in.
std::string relativeTo(const std::string& prefix, const std::string& path) {
  std::size_t common = 0;  // the folders both start with, to the '/' after them
  for (std::size_t i = 0; i < prefix.size() && i < path.size() && prefix[i] == path[i]; ++i)
    if (prefix[i] == '/')
      common = i + 1;
  std::string up;
  for (std::size_t i = common; i < prefix.size(); ++i)
    if (prefix[i] == '/')
      up += "../";
  return up + path.substr(common);
}

/// cat-file --batch answers, "OBJECT SP TYPE SP SIZE LF CONTENT LF" or "OBJECT SP missing
/// LF", parsed as they come.
struct BatchParse {
  std::vector<StagedScan>* scans = nullptr;
  const std::vector<LineEndingKind>* targets = nullptr;
  const std::vector<TextEncoding>* unmarked = nullptr;
  TextEncoding unmarkedOne = TextEncoding::BYTES;  ///< The copy's, from unmarked.
  std::size_t expected = 0;
  std::string header;
  int inBody = 0;
  int inTrailer = 0;
  std::uint64_t left = 0;
  CountingScan count;
  std::uint64_t control = 0;  ///< Bytes git's test of text counts as not printable.
  std::uint64_t nul = 0;
  unsigned char last = 0;
  std::vector<unsigned char> start;  ///< The first bytes, for a UTF-16 or UTF-32 mark.
  /// A copy of code units, once its mark is known (decided): counted and checked by its
  /// units, a part unit at the end of one block held for the next.
  int decided = 0;
  CountingScan units;
  UnitCheck check;
  unsigned char part[4] = {};
  std::size_t partBytes = 0;
  int malformed = 0;
  /// When set, the content of each, up to most bytes of them all (tooLarge beyond).
  std::vector<std::string>* contents = nullptr;
  std::uint64_t most = 0;
  std::uint64_t kept = 0;
  int tooLarge = 0;
};

/// Whether git's test of text counts byte c as not printable: DEL, and the control bytes
/// but CR, LF (counted as line endings), backspace, tab, escape and form feed.
int controlByte(unsigned char c) {
  return c == 0x7F ||
         (c < 0x20 && c != '\r' && c != '\n' && c != '\b' && c != '\t' && c != 0x1B && c != '\f');
}

/// Counts and checks the units of data[0, n), the copy's next bytes, with a part unit the
/// block before left.
void takeUnits(BatchParse* parse, const unsigned char* data, std::size_t n) {
  const std::size_t w = unitWidth(parse->units.encoding);
  auto whole = [parse](const unsigned char* p, std::size_t k) {
    countBlock(&parse->units, p, k);
    checkUnits(&parse->check, p, k);
  };
  // A part unit is less than w (at most 4) bytes: what is held never passes the room.
  while (parse->partBytes != 0 && parse->partBytes < w && n != 0) {
    parse->part[parse->partBytes++ % sizeof parse->part] = *data++;
    --n;
    if (parse->partBytes == w) {
      whole(parse->part, w);
      parse->partBytes = 0;
    }
  }
  const std::size_t units = n / w * w;
  whole(data, units);
  for (std::size_t i = units; i < n; ++i)
    parse->part[parse->partBytes++ % sizeof parse->part] = data[i];
}

/// Decides from the first bytes whether the copy is text of code units, and takes them.
void decideUnits(BatchParse* parse) {
  parse->decided = 1;
  int utf8 = 0;
  TextEncoding e = encodingOfMark(parse->start.data(), parse->start.size(), &utf8);
  if (e == TextEncoding::BYTES && !utf8)
    e = parse->unmarkedOne;
  if (e == TextEncoding::BYTES)
    return;
  parse->units.encoding = e;
  parse->units.state.findNUL = 1;
  parse->units.counts.target = parse->count.counts.target;
  parse->check.encoding = e;
  takeUnits(parse, parse->start.data(), parse->start.size());
}

void takeBody(BatchParse* parse, const unsigned char* data, std::size_t n) {
  if (parse->contents) {
    parse->kept += n;
    parse->tooLarge = parse->kept > parse->most;
    parse->malformed = parse->tooLarge;
    if (!parse->tooLarge)
      parse->contents->back().append(reinterpret_cast<const char*>(data), n);
  }
  countBlock(&parse->count, data, n);
  for (std::size_t i = 0; i < n; ++i) {
    parse->control += static_cast<std::uint64_t>(controlByte(data[i]));
    parse->nul += static_cast<std::uint64_t>(data[i] == 0);
  }
  if (n != 0)
    parse->last = data[n - 1];
  std::size_t kept = 0;
  if (parse->start.size() < kMarkBytes) {
    kept = std::min(n, kMarkBytes - parse->start.size());
    parse->start.insert(parse->start.end(), data, data + kept);
  }
  if (!parse->decided && parse->start.size() == kMarkBytes)
    decideUnits(parse);  // takes the first bytes
  else
    kept = 0;
  if (parse->decided && parse->units.encoding != TextEncoding::BYTES)
    takeUnits(parse, data + kept, n - kept);
}

void endBlob(BatchParse* parse) {
  StagedScan& scan = parse->scans->back();
  if (!parse->decided)
    decideUnits(parse);  // a copy shorter than a UTF-32 mark
  scan.binary = parse->nul != 0;
  scan.kind = finishCounting(&parse->count);
  scan.counts = parse->count.counts;
  scan.firstColumn = parse->count.column;
  // Git's own test: a lone CR or a NUL, or fewer than 128 printable bytes for each other
  // control byte; a Ctrl-Z that ends the file is not counted.
  const LineCounts& c = scan.counts;
  const std::uint64_t control = parse->control - (parse->last == 0x1A ? 1 : 0);
  const std::uint64_t printable = scan.size - c.loneCR - c.loneLF - 2 * c.crlf - parse->control;
  scan.gitBinary = c.loneCR != 0 || parse->nul != 0 || (printable >> 7) < control;
  if (parse->units.encoding != TextEncoding::BYTES) {
    finishUnitCheck(&parse->check);
    scan.encoding = parse->units.encoding;
    scan.damagedLength = parse->partBytes != 0;
    scan.damaged = scan.damagedLength || parse->check.damaged;
    scan.damagedAt = scan.damagedLength ? scan.size : parse->check.at;
    scan.damagedCrBytes = scan.damagedLength ? 0 : parse->check.crBeforeLf;
    scan.binary = 0;
    scan.kind = finishCounting(&parse->units);
    scan.binary = parse->units.state.sawNUL;
    scan.counts = parse->units.counts;
    scan.firstColumn = parse->units.column;
  }
  parse->inBody = 0;
  parse->inTrailer = 1;
}

void takeHeader(BatchParse* parse) {
  StagedScan scan;
  const std::size_t last = parse->header.rfind(' ');
  if (parse->scans->size() >= parse->expected || last == std::string::npos) {
    parse->malformed = 1;
    return;
  }
  const std::string tail = parse->header.substr(last + 1);
  parse->header.clear();
  parse->scans->push_back(scan);
  if (tail == "missing")
    return;
  std::uint64_t size = 0;
  for (const char c : tail) {
    if (c < '0' || c > '9') {
      parse->malformed = 1;
      return;
    }
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::size_t i = parse->scans->size() - 1;
  parse->scans->back().found = 1;
  parse->scans->back().size = size;
  if (parse->contents)
    parse->contents->emplace_back();
  parse->left = size;
  parse->count = CountingScan();
  parse->count.counts.target =
      i < parse->targets->size() ? (*parse->targets)[i] : LineEndingKind::MIXED;
  parse->unmarkedOne =
      parse->unmarked && i < parse->unmarked->size() ? (*parse->unmarked)[i] : TextEncoding::BYTES;
  parse->control = 0;
  parse->nul = 0;
  parse->last = 0;
  parse->start.clear();
  parse->decided = 0;
  parse->units = CountingScan();
  parse->check = UnitCheck();
  parse->partBytes = 0;
  parse->inBody = 1;
  if (size == 0)
    endBlob(parse);
}

int takeBatch(const unsigned char* data, std::size_t n, void* context) {
  BatchParse* parse = static_cast<BatchParse*>(context);
  std::size_t at = 0;
  while (at < n && !parse->malformed) {
    if (parse->inBody) {
      const std::size_t size =
          parse->left < n - at ? static_cast<std::size_t>(parse->left) : n - at;
      takeBody(parse, data + at, size);
      at += size;
      parse->left -= size;
      if (parse->left == 0)
        endBlob(parse);
    } else if (parse->inTrailer) {
      parse->malformed = data[at++] != '\n';
      parse->inTrailer = 0;
    } else {
      const unsigned char* lf =
          static_cast<const unsigned char*>(std::memchr(data + at, '\n', n - at));
      const std::size_t end = lf ? static_cast<std::size_t>(lf - data) : n;
      parse->header.append(reinterpret_cast<const char*>(data + at), end - at);
      at = lf ? end + 1 : n;
      if (lf)
        takeHeader(parse);
    }
  }
  return !parse->malformed;
}

/// Whether a and b are the same letters, whatever their case (ASCII).
int sameLetters(const std::string& a, std::size_t at, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() < at + n)
    return 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(a[at + i]);
    if (std::tolower(c) != static_cast<unsigned char>(b[i]))
      return 0;
  }
  return 1;
}

/// Whether NTFS takes name for ".git": ".git" or its short name "git~1", in any case, then
/// nothing but dots and spaces, up to its end, a '\\' or a ':' that names a stream.
int ntfsTakesForGit(const std::string& name) {
  std::size_t at = 0;
  if (sameLetters(name, 0, ".git"))
    at = 4;
  else if (sameLetters(name, 0, "git~1"))
    at = 5;
  else
    return 0;
  for (; at < name.size(); ++at) {
    if (name[at] == ':' || name[at] == '\\')
      return 1;
    if (name[at] != '.' && name[at] != ' ')
      return 0;
  }
  return 1;
}

/// Whether HFS+ takes name for ".git": in any case, once the code points it ignores
/// (U+200C-U+200F, U+202A-U+202E, U+206A-U+206F, U+FEFF) are taken out.
int hfsTakesForGit(const std::string& name) {
  std::string kept;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = [&name](std::size_t k) {
      return k < name.size() ? static_cast<unsigned char>(name[k]) : 0U;
    };
    const unsigned c1 = b(i + 1);
    const unsigned c2 = b(i + 2);
    const int ignorable = (b(i) == 0xE2 && c1 == 0x80 &&
                           ((c2 >= 0x8C && c2 <= 0x8F) || (c2 >= 0xAA && c2 <= 0xAE))) ||
                          (b(i) == 0xE2 && c1 == 0x81 && c2 >= 0xAA && c2 <= 0xAF) ||
                          (b(i) == 0xEF && c1 == 0xBB && c2 == 0xBF);
    if (ignorable)
      i += 2;
    else
      kept += name[i];
  }
  return kept.size() == 4 && sameLetters(kept, 0, ".git");
}

/// Whether Windows cannot hold name, or takes it for a device.
int windowsRefuses(const std::string& name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*\\", c) != nullptr)
      return 1;
  if (name.back() == '.' || name.back() == ' ')
    return 1;
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (base.size() == std::strlen(device) && sameLetters(base, 0, device))
      return 1;
  return base.size() == 4 && (sameLetters(base, 0, "com") || sameLetters(base, 0, "lpt")) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

int gitChecksOut(const std::string& path, int windowsRules) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string name =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (name.empty() || name == "." || name == ".." || hfsTakesForGit(name) ||
        (windowsRules && windowsRefuses(name)))
      return 0;
    // What follows a '\\' is a name of its own where '\\' separates names.
    for (std::size_t part = 0; part != std::string::npos;) {
      if (ntfsTakesForGit(name.substr(part)))
        return 0;
      part = name.find('\\', part);
      if (part != std::string::npos)
        ++part;
    }
    if (slash == std::string::npos)
      return 1;
    start = slash + 1;
  }
}

int listGitFiles(const std::vector<std::string>& paths, std::vector<GitFile>* files,
                 std::string* problem, std::string* fullFrom) {
  files->clear();
  if (fullFrom)
    fullFrom->clear();
  // A work tree, not a bare repository (whose ls-files lists nothing, and succeeds).
  std::string top;
  if (!runGitCollecting({"rev-parse", "--show-toplevel"}, "", 0, &top, problem)) {
    if (problem->rfind("cannot run git", 0) != 0)  // git is there, and says no work tree
      *problem = "not in a git work tree (" + *problem + ")";
    return 0;
  }
  while (!top.empty() && (top.back() == '\n' || top.back() == '\r'))
    top.pop_back();
  for (char& c : top)
    if (c == '\\')
      c = '/';
  if (top.empty()) {
    *problem = "not in a git work tree";
    return 0;
  }
  // Git names the files from the current directory when it is in the work tree, else (the
  // work tree named by GIT_WORK_TREE, say) from the top: those are opened there.
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).generic_u8string();
  const std::string inTop = top.back() == '/' ? top : top + "/";
  const int inside = !ec && (cwd == top || cwd.compare(0, inTop.size(), inTop) == 0);
  std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "-s", "-z", "--full-name"};
  if (!paths.empty())
    args.emplace_back("--error-unmatch");
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  ListParse parse;
  parse.files = files;
  if (runGit(args, "", 0, takeListing, &parse, problem) && parse.pending.empty()) {
    const std::string prefix = inside && cwd != top ? cwd.substr(inTop.size()) + "/" : "";
    for (GitFile& f : *files) {
      f.fromTop = std::move(f.path);
      f.path = inside ? relativeTo(prefix, f.fromTop) : inTop + f.fromTop;
    }
    if (fullFrom && !inside)
      *fullFrom = inTop;
    return 1;
  }
  if (problem->empty())
    *problem = "git ls-files gave a record that cannot be read";
  return 0;
}

int scanStagedFiles(const std::vector<GitFile>& files, const std::vector<LineEndingKind>& targets,
                    std::vector<StagedScan>* scans, std::string* problem,
                    const std::vector<TextEncoding>* unmarked) {
  scans->clear();
  std::string input;
  for (const GitFile& f : files)
    input += f.blob + "\n";
  BatchParse parse;
  parse.scans = scans;
  parse.targets = &targets;
  parse.unmarked = unmarked;
  parse.expected = files.size();
  scans->reserve(files.size());
  if (!runGit({"cat-file", "--batch", "--buffer"}, input, 0, takeBatch, &parse, problem)) {
    if (problem->empty())
      *problem = "git cat-file gave an answer that cannot be read";
    return 0;
  }
  if (scans->size() != files.size() || parse.inBody || parse.inTrailer) {
    *problem = "git cat-file answered for " + std::to_string(scans->size()) + " of " +
               std::to_string(files.size()) + " files";
    return 0;
  }
  return 1;
}

int listStagedNamed(const std::string& top, const std::string& name, std::vector<GitFile>* files,
                    std::string* problem) {
  files->clear();
  // The top named as a path, taken literally, is every file of the work tree.
  ListParse parse;
  parse.files = files;
  parse.only = &name;
  if (runGit({"--literal-pathspecs", "ls-files", "-s", "-z", "--full-name", "--", top}, "", 0,
             takeListing, &parse, problem) &&
      parse.pending.empty())
    return 1;
  if (problem->empty())
    *problem = "git ls-files gave a record that cannot be read";
  return 0;
}

int readStagedFiles(const std::vector<GitFile>& files, std::uint64_t most,
                    std::vector<std::string>* contents, std::string* problem) {
  contents->clear();
  std::vector<StagedScan> scans;
  const std::vector<LineEndingKind> noTargets;
  std::string input;
  for (const GitFile& f : files)
    input += f.blob + "\n";
  BatchParse parse;
  parse.scans = &scans;
  parse.targets = &noTargets;
  parse.expected = files.size();
  parse.contents = contents;
  parse.most = most;
  if (!runGit({"cat-file", "--batch", "--buffer"}, input, 0, takeBatch, &parse, problem) ||
      scans.size() != files.size() || parse.inBody || parse.inTrailer) {
    if (parse.tooLarge)
      *problem = "they hold more than " + std::to_string(most) + " bytes";
    else if (problem->empty())
      *problem = "git cat-file gave an answer that cannot be read";
    return 0;
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!scans[i].found) {
      *problem = "git has no object for " + files[i].path;
      return 0;
    }
  return 1;
}
