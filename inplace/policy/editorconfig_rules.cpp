#include "inplace/policy/editorconfig_rules.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#ifndef EOLMORPH_EDITORCONFIG
#define EOLMORPH_EDITORCONFIG 0
#endif
#if EOLMORPH_EDITORCONFIG
#include <editorconfig/editorconfig.h>
#endif
#if EOLMORPH_EDITORCONFIG && defined(_WIN32)
#include "platform/unicode-win32.h"
#endif

namespace {

namespace fs = std::filesystem;

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

/// Whether text names a property the lookups ask for: end_of_line or charset, any case.
int namesAsked(const std::string& text) {
  const std::string low = lowered(text);
  return low.find("end_of_line") != std::string::npos || low.find("charset") != std::string::npos;
}

/// The folders that hold path, nearest first: "/a/b/c" gives "/a/b", "/a" and "/".
std::vector<std::string> foldersAbove(const std::string& path) {
  std::vector<std::string> folders;
  std::size_t end = path.find_last_of('/');
  while (end != std::string::npos) {
    const std::string folder = path.substr(0, end);
    if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) {
      folders.push_back(folder + "/");  // "/" or "C:/"
      break;
    }
    folders.push_back(folder);
    end = path.find_last_of('/', end - 1);
  }
  return folders;
}

std::string fileIn(const std::string& folder) {
  return folder.back() == '/' ? folder + ".editorconfig" : folder + "/.editorconfig";
}

/// An .editorconfig that is there but no regular file (a FIFO the library would wait on for
/// ever, a device): the rules under it cannot be read.
constexpr int kNotAFile = 3;
/// An .editorconfig that cannot be told there or not, or read (its path longer than the
/// system resolves, a folder that cannot be searched): the rules under it cannot be read
/// either, rather than be read without it.
constexpr int kUnreadable = 4;

/// 0 when folder holds no .editorconfig, 1 when it holds one, 2 when that one names
/// end_of_line or charset somewhere (read as text: which sections match is the library's to say),
/// kNotAFile, kUnreadable (with *why).
int folderState(EditorconfigCache* cache, const std::string& folder, std::string* why) {
  const auto known = cache->folderHasFile.find(folder);
  if (known != cache->folderHasFile.end())
    return known->second;
  int state = 0;
  std::error_code ec;
  const fs::path file = fs::u8path(fileIn(folder));
  const fs::file_type type = fs::status(file, ec).type();
  if (type == fs::file_type::none || type == fs::file_type::unknown) {
    state = kUnreadable;
    *why = ec.message();
  } else if (type != fs::file_type::regular && type != fs::file_type::not_found) {
    state = kNotAFile;
  } else if (type == fs::file_type::regular) {
    state = 1;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
      state = kUnreadable;
      *why = "it cannot be read";
    } else {
      if (namesAsked(text.str()))
        state = 2;
      cache->shortened[folder] =
          onlyEndOfLineAndCharsetSections(text.str(), &cache->sectionsLeftOut[folder]);
    }
  }
  // (A folder that cannot be read is asked again for each file, to tell why.)
  if (state != kUnreadable)
    cache->folderHasFile[folder] = state;
  return state;
}

#if EOLMORPH_EDITORCONFIG

#ifdef _WIN32
// The library opens the .editorconfig files with the C library's fopen, which reads a name
// in the ANSI code page: it is given the path in that code page, and its names are read
// back from it. A path that the code page cannot spell is refused, not looked up as a
// name that does not exist (which would find no rule).
int libraryPath(const std::string& path, std::string* out, std::string* problem) {
  if (toAnsiCodePage(path, out))
    return 1;
  *problem = path +
             ": the EditorConfig library cannot open this name (it has characters "
             "outside the system's code page)";
  return 0;
}
std::string libraryName(const char* name) { return fromAnsiCodePage(name); }
#else
int libraryPath(const std::string& path, std::string* out, std::string* /*problem*/) {
  *out = path;
  return 1;
}
std::string libraryName(const char* name) { return name; }
#endif

/// The values the lookups ask for, as the library gives them (lowered); empty when unset.
struct LibraryValues {
  std::string endOfLine;
  std::string charset;
};

/// end_of_line's and charset's values for path, as the library reads the .editorconfig
/// files above it.
int libraryValue(const std::string& path, LibraryValues* values, std::string* problem) {
  *values = LibraryValues();
  std::string name;
  if (!libraryPath(path, &name, problem))
    return 0;
  const editorconfig_handle h = editorconfig_handle_init();
  if (!h) {
    *problem = "out of memory reading .editorconfig files";
    return 0;
  }
  const int r = editorconfig_parse(name.c_str(), h);
  if (r != 0) {
    const char* file = editorconfig_handle_get_err_file(h);
    if (r > 0)
      *problem = (file ? libraryName(file) : std::string(".editorconfig")) + ":" +
                 std::to_string(r) + ": cannot be parsed";
    else
      *problem = std::string(".editorconfig: ") + editorconfig_get_error_msg(r);
    editorconfig_handle_destroy(h);
    return 0;
  }
  const int n = editorconfig_handle_get_name_value_count(h);
  for (int i = 0; i < n; ++i) {
    const char* name = nullptr;
    const char* v = nullptr;
    editorconfig_handle_get_name_value(h, i, &name, &v);
    if (name && v && lowered(name) == "end_of_line")
      values->endOfLine = lowered(v);
    else if (name && v && lowered(name) == "charset")
      values->charset = lowered(v);
  }
  editorconfig_handle_destroy(h);
  return 1;
}

/// The cache's private folder, made when first asked for; empty when it cannot be made.
const std::string& scratchOf(EditorconfigCache* cache) {
  std::error_code ec;
  if (cache->scratch.empty()) {
    std::random_device random;
    const fs::path temp = fs::temp_directory_path(ec);
    for (int attempt = 0; !ec && attempt < 8 && cache->scratch.empty(); ++attempt) {
      const fs::path candidate = temp / ("eolmorph-editorconfig-" + std::to_string(random()));
      if (fs::create_directory(candidate, ec))
        cache->scratch = candidate.generic_u8string();
    }
  }
  return cache->scratch;
}

/// Writes text to the file name, making its folders; 0 when it cannot.
int writeCopy(const std::string& name, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::u8path(name).parent_path(), ec);
  std::ofstream out(fs::u8path(name), std::ios::binary);
  out << text;
  out.close();
  return out.good();
}

/// The folder of a copy of the .editorconfig in folder that stands alone (root = true),
/// made once per run, so that the library can say what file on its own gives a path; empty
/// when it cannot be made.
std::string aloneCopyOf(EditorconfigCache* cache, const std::string& folder) {
  const auto known = cache->copyOf.find(folder);
  if (known != cache->copyOf.end())
    return known->second;
  std::string copy;
  if (!scratchOf(cache).empty()) {
    copy = cache->scratch + "/" + std::to_string(cache->copies++);
    if (!writeCopy(copy + "/.editorconfig", "root = true\n" + cache->shortened[folder]))
      copy.clear();
  }
  cache->copyOf[folder] = copy;
  return copy;
}

#ifndef _WIN32
/// Whether the library reads the .editorconfig in folder without fault, on its own: a
/// fault in a section the shortened copy leaves out must still be found. A verbatim copy
/// is looked at once, under a folder whose file is the root.
int parsesAlone(EditorconfigCache* cache, const std::string& folder) {
  const std::string check = cache->scratch + "/check";
  const std::string copy = check + "/" + std::to_string(cache->copies++);
  std::ifstream in(fs::u8path(fileIn(folder)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in.good() || !writeCopy(check + "/.editorconfig", "root = true\n") ||
      !writeCopy(copy + "/.editorconfig", text.str()))
    return 0;
  LibraryValues values;
  std::string problem;
  return libraryValue(copy + "/x", &values, &problem);
}
#endif

/// Where the library is to look path up: the same path in a tree of the shortened copies
/// of the .editorconfig files above it (written once per run, the top one made the root),
/// or, where that tree cannot be made, path itself.
std::string shortenedPathOf(EditorconfigCache* cache, const std::string& path) {
#ifdef _WIN32
  (void)cache;
  return path;  // (a drive's name cannot be a folder's)
#else
  // A copy's longer path costs the library more to open than a few sections to match:
  // only where many are left out is it worth it.
  constexpr int kWorthLeavingOut = 64;
  int leftOut = 0;
  for (const std::string& folder : foldersAbove(path)) {
    const auto n = cache->sectionsLeftOut.find(folder);
    leftOut += n == cache->sectionsLeftOut.end() ? 0 : n->second;
  }
  if (leftOut < kWorthLeavingOut || path.empty() || path[0] != '/' || scratchOf(cache).empty())
    return path;
  const std::string tree = cache->scratch + "/tree";
  for (const std::string& folder : foldersAbove(path)) {
    const auto done = cache->mirrored.find(folder);
    if (done != cache->mirrored.end()) {
      if (!done->second)
        return path;
      continue;
    }
    const auto text = cache->shortened.find(folder);
    int ok = 1;
    if (text != cache->shortened.end() && !parsesAlone(cache, folder))
      ok = 0;  // the file itself is to be read, for the library to say what is wrong with it
    else if (folder == "/")
      ok = writeCopy(tree + "/.editorconfig",
                     "root = true\n" + (text == cache->shortened.end() ? "" : text->second));
    else if (text != cache->shortened.end())
      ok = writeCopy(tree + folder + "/.editorconfig", text->second);
    cache->mirrored[folder] = ok;
    if (!ok)
      return path;
  }
  return tree + path;
#endif
}

/// Which .editorconfig gave path its end_of_line (its charset, with charset set): the
/// nearest one that sets it on its own.
std::string sourceOf(EditorconfigCache* cache, const std::string& path,
                     const std::vector<std::string>& setters, int charset) {
  if (setters.size() == 1)
    return fileIn(setters[0]);
  for (const std::string& folder : setters) {
    const std::string copy = aloneCopyOf(cache, folder);
    if (copy.empty())
      return "";
    const std::string rest = path.substr(folder.back() == '/' ? folder.size() : folder.size() + 1);
    std::string alone = copy;
    alone += "/";
    alone += rest;
    LibraryValues values;
    std::string ignored;
    if (libraryValue(alone, &values, &ignored) &&
        !(charset ? values.charset : values.endOfLine).empty())
      return fileIn(folder);
  }
  return "";
}

#endif

}  // namespace

int editorconfigSupported() { return EOLMORPH_EDITORCONFIG; }

std::string onlyEndOfLineAndCharsetSections(const std::string& text, int* leftOut) {
  int left = 0;
  std::string kept;
  std::string section;
  int names = 1;  // the part before the first section is kept whole (root = true)
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    at = end;
    const std::size_t first = line.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string::npos && line[first] == '[') {
      if (names)
        kept += section;
      else
        ++left;
      section.clear();
      names = 0;
    }
    section += line;
    if (namesAsked(line))
      names = 1;
  }
  if (names)
    kept += section;
  else
    ++left;
  if (leftOut)
    *leftOut = left;
  return kept;
}

int editorconfigRuleFor(const std::string& absolutePath, EditorconfigCache* cache,
                        EditorconfigRule* rule, std::string* problem) {
  *rule = EditorconfigRule();
  problem->clear();
  // Only files that name end_of_line or charset can set them: with none above the path,
  // there is no rule (and no file to parse).
  std::vector<std::string> setters;
  for (const std::string& folder : foldersAbove(absolutePath)) {
    std::string why;
    const int state = folderState(cache, folder, &why);
    if (state == kUnreadable) {
      *problem = fileIn(folder) + " cannot be read: " + why;
      return 0;
    }
    if (state == kNotAFile) {
      *problem = fileIn(folder) + " is not a regular file: its rules cannot be read";
      return 0;
    }
    if (state == 2)
      setters.push_back(folder);
  }
  if (setters.empty())
    return 1;
#if EOLMORPH_EDITORCONFIG
  // The shortened copies; should the library find fault with them, the files themselves,
  // for what it says of them.
  const std::string shortened = shortenedPathOf(cache, absolutePath);
  LibraryValues values;
  if (shortened == absolutePath || !libraryValue(shortened, &values, problem)) {
    problem->clear();
    if (!libraryValue(absolutePath, &values, problem))
      return 0;
  }
  rule->value = values.endOfLine;
  if (rule->value == "lf" || rule->value == "crlf" || rule->value == "cr") {
    rule->found = 1;
    rule->target = rule->value == "lf"     ? LineEndingKind::UNIX
                   : rule->value == "crlf" ? LineEndingKind::DOS
                                           : LineEndingKind::MAC;
    rule->source = sourceOf(cache, absolutePath, setters, 0);
  }
  // Any value but unset says how the text is stored: as UTF-16 code units, or as bytes
  // (utf-8, utf-8-bom, latin1, and what the library leaves as it was given).
  rule->charset = values.charset;
  if (!rule->charset.empty() && rule->charset != "unset") {
    rule->charsetFound = 1;
    rule->units = rule->charset == "utf-16le"   ? TextEncoding::UTF16LE
                  : rule->charset == "utf-16be" ? TextEncoding::UTF16BE
                                                : TextEncoding::BYTES;
    rule->charsetSource = sourceOf(cache, absolutePath, setters, 1);
  }
  return 1;
#else
  *problem = fileIn(setters[0]) +
             ": this build cannot read .editorconfig files (it has no EditorConfig library)";
  return 0;
#endif
}

void clearEditorconfigCache(EditorconfigCache* cache) {
  if (!cache->scratch.empty()) {
    std::error_code ec;
    fs::remove_all(fs::u8path(cache->scratch), ec);
  }
  *cache = EditorconfigCache();
}
