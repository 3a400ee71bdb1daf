#include "inplace/editorconfig_rules.h"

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
/// end_of_line somewhere (read as text: which sections match is the library's to say),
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
    } else if (lowered(text.str()).find("end_of_line") != std::string::npos) {
      state = 2;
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

/// end_of_line's value for path, as the library reads the .editorconfig files above it.
int libraryValue(const std::string& path, std::string* value, std::string* problem) {
  value->clear();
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
      *value = lowered(v);
  }
  editorconfig_handle_destroy(h);
  return 1;
}

/// The folder of a copy of file that stands alone (root = true), made once per run, so that
/// the library can say what file on its own gives a path; empty when it cannot be made.
std::string aloneCopyOf(EditorconfigCache* cache, const std::string& file) {
  const auto known = cache->copyOf.find(file);
  if (known != cache->copyOf.end())
    return known->second;
  std::error_code ec;
  if (cache->scratch.empty()) {
    std::random_device random;
    const fs::path temp = fs::temp_directory_path(ec);
    for (int attempt = 0; !ec && attempt < 8 && cache->scratch.empty(); ++attempt) {
      const fs::path candidate = temp / ("eolmorph-editorconfig-" + std::to_string(random()));
      if (fs::create_directory(candidate, ec))
        cache->scratch = candidate.u8string();
    }
  }
  std::string folder;
  if (!cache->scratch.empty()) {
    folder = cache->scratch + "/" + std::to_string(cache->copies++);
    std::ifstream in(fs::u8path(file), std::ios::binary);
    std::ofstream out;
    if (fs::create_directory(fs::u8path(folder), ec) && in) {
      out.open(fs::u8path(folder + "/.editorconfig"), std::ios::binary);
      out << "root = true\n" << in.rdbuf();
    }
    if (!out || !out.is_open())
      folder.clear();
  }
  cache->copyOf[file] = folder;
  return folder;
}

/// Which .editorconfig gave path its end_of_line: the nearest one that sets it on its own.
std::string sourceOf(EditorconfigCache* cache, const std::string& path,
                     const std::vector<std::string>& setters) {
  if (setters.size() == 1)
    return fileIn(setters[0]);
  for (const std::string& folder : setters) {
    const std::string copy = aloneCopyOf(cache, fileIn(folder));
    if (copy.empty())
      return "";
    const std::string rest = path.substr(folder.back() == '/' ? folder.size() : folder.size() + 1);
    std::string alone = copy;
    alone += "/";
    alone += rest;
    std::string value;
    std::string ignored;
    if (libraryValue(alone, &value, &ignored) && !value.empty())
      return fileIn(folder);
  }
  return "";
}

#endif

}  // namespace

int editorconfigSupported() { return EOLMORPH_EDITORCONFIG; }

int editorconfigRuleFor(const std::string& absolutePath, EditorconfigCache* cache,
                        EditorconfigRule* rule, std::string* problem) {
  *rule = EditorconfigRule();
  problem->clear();
  // Only files that name end_of_line can set it: with none above the path, there is no rule
  // (and no file to parse).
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
  if (!libraryValue(absolutePath, &rule->value, problem))
    return 0;
  if (rule->value == "lf" || rule->value == "crlf" || rule->value == "cr") {
    rule->found = 1;
    rule->target = rule->value == "lf"     ? LineEndingKind::UNIX
                   : rule->value == "crlf" ? LineEndingKind::DOS
                                           : LineEndingKind::MAC;
    rule->source = sourceOf(cache, absolutePath, setters);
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
