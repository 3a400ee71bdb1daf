/*
 * Copies the staged .editorconfig files to a private folder in a fixed order: list them, refuse
 * those that cannot be mirrored, read them and the disk's files above the top under one shared
 * byte limit, and only then create the folder and write. mirroredPath and unmirrored translate
 * between real and copied paths by swapping the mirror's base and root, so they depend on a mirror
 * that was made successfully. A finished mirror stays on disk until removeEditorconfigMirror is
 * called.
 */
#include "inplace/policy/staged_editorconfig.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/display_name.h"
#include "inplace/git/git_files.h"

namespace {

namespace fs = std::filesystem;

// git's mode for a symbolic link, whose stored content is the name of its target and not rules.
constexpr unsigned kSymlinkMode = 0120000;

/// Whether relative, a path from the top of the work tree, is made of plain names only: none
/// empty, "." or ".." (nor, on Windows, one the system would read as more than a name).
int plainPath(const std::string& relative) {
  // Takes one name per round. "a//b", "/a" and "a/" all produce an empty name and are refused, and
  // ".." is refused because it could lead a write out of the private folder.
  for (std::size_t at = 0;;) {
    const std::size_t end = relative.find('/', at);
    const std::string name = relative.substr(at, end == std::string::npos ? end : end - at);
    if (name.empty() || name == "." || name == "..")
      return 0;
#ifdef _WIN32
    // Windows takes a backslash as a separator, and a colon as the mark of a drive or a stream.
    if (name.find_first_of("\\:") != std::string::npos)
      return 0;
#endif
    if (end == std::string::npos)
      return 1;
    at = end + 1;
  }
}

int writeFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::u8path(path).parent_path(), ec);
  if (ec)
    return 0;
  // Binary, so that the bytes reach the disk as they are staged, without line-ending translation
  // on Windows.
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a full disk may show only now; fail() is asked afterwards for
  // that reason.
  out.close();
  return !out.fail();
}

/// Makes a new folder, its owner's alone, in the system's temporary folder.
int makePrivateFolder(std::string* folder) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec)
    return 0;
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path candidate = temp / ("eolm-" + std::to_string(random()));
    // Returns false when the name already exists, so a folder made by someone else is never taken
    // over; another random name is tried instead.
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, ec);
      *folder = candidate.generic_u8string();
      return 1;
    }
  }
  return 0;
}

/// The folder that holds path ("/a" for "/a/b", "/" for "/a"); empty at the top.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "/" and "C:/" have nothing after their slash and give "", which is what ends the loops that
  // climb with this function.
  if (slash == std::string::npos || slash + 1 == path.size())
    return "";
  const std::string parent = path.substr(0, slash);
  // A root keeps its slash: "/a" gives "/", and "C:/a" gives "C:/" rather than "C:".
  return parent.empty() || (parent.size() == 2 && parent[1] == ':') ? parent + "/" : parent;
}

std::string fileIn(const std::string& folder) {
  return folder.back() == '/' ? folder + ".editorconfig" : folder + "/.editorconfig";
}

/// The .editorconfig files of the folders above top, as the disk holds them, up to *left
/// bytes of them all: each one's path, and what it holds.
int readAbove(const std::string& top, std::uint64_t* left,
              std::vector<std::pair<std::string, std::string>>* files, std::string* problem) {
  // Starts at the parent, because the top folder's own .editorconfig has to come from the index.
  for (std::string folder = parentOf(top); !folder.empty(); folder = parentOf(folder)) {
    const std::string file = fileIn(folder);
    std::error_code ec;
    const fs::file_type type = fs::status(fs::u8path(file), ec).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none)
      continue;
    if (type != fs::file_type::regular) {
      *problem = displayName(file) + " is not a regular file: its rules cannot be read";
      return 0;
    }
    std::ifstream in(fs::u8path(file), std::ios::binary);
    std::string text;
    char block[4096];
    // The last read usually fails for being short yet still delivers bytes: a file of 5000 gives
    // 4096, then 904, and the next round ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
      text.append(block, static_cast<std::size_t>(in.gcount()));
      if (text.size() > *left) {
        *problem = "the .editorconfig files hold more than " + std::to_string(kMostMirroredBytes) +
                   " bytes";
        return 0;
      }
    }
    // A file that did not open, or broke off midway, leaves the loop without reaching its end.
    if (!in.eof()) {
      *problem = "cannot read " + displayName(file);
      return 0;
    }
    *left -= text.size();
    files->emplace_back(file, std::move(text));
  }
  return 1;
}

}  // namespace

int mirrorStagedEditorconfigs(const std::string& top, EditorconfigMirror* mirror,
                              std::string* problem) {
  *mirror = EditorconfigMirror();
  std::vector<GitFile> staged;
  if (!listStagedNamed(top, ".editorconfig", &staged, problem))
    return 0;
  if (staged.size() > kMostMirroredFiles) {
    *problem =
        "the index holds more than " + std::to_string(kMostMirroredFiles) + " .editorconfig files";
    return 0;
  }
  for (const GitFile& f : staged) {
    // The first match decides the message. All files are checked before anything is read or
    // written.
    const char* trouble = f.mode == kSymlinkMode ? "is a symbolic link"
                          : f.unmerged           ? "is unmerged"
                          : !plainPath(f.path)   ? "has a path no file can have"
                                                 : nullptr;
    if (trouble) {
      *problem = "the staged " + displayName(f.path) + " " + trouble + ": its rules cannot be read";
      return 0;
    }
  }
  std::vector<std::string> contents;
  if (!readStagedFiles(staged, kMostMirroredBytes, &contents, problem)) {
    *problem = "cannot read the staged .editorconfig files: " + *problem;
    return 0;
  }
  std::uint64_t left = kMostMirroredBytes;
  // left is unsigned, so this relies on readStagedFiles keeping the total within the same limit.
  for (const std::string& text : contents)
    left -= text.size();
  std::vector<std::pair<std::string, std::string>> above;
  if (!readAbove(top, &left, &above, problem))
    return 0;
  if (!makePrivateFolder(&mirror->folder)) {
    *problem = "cannot make a folder for the staged .editorconfig files";
    return 0;
  }
  int ok = 0;
  try {
    // With top "/w/repo" and nothing above, "/w/repo/a" becomes root + "/a"; with files above,
    // base is empty and it becomes root + "/w/repo/a". A top that ends in a slash also needs the
    // empty base, or the slash after root would be lost.
    mirror->base = above.empty() && top.back() != '/' ? top : std::string();
    mirror->root = mirror->folder + "/t";
    // Nothing above the mirror's own folder is the library's to read.
    ok = writeFile(mirror->folder + "/.editorconfig", "root = true\n");
    for (std::size_t i = 0; ok && i < above.size(); ++i)
      ok = writeFile(mirroredPath(*mirror, above[i].first), above[i].second);
    const std::string inTop = top.back() == '/' ? top : top + "/";
    for (std::size_t i = 0; ok && i < staged.size(); ++i) {
      ok = writeFile(mirroredPath(*mirror, inTop + staged[i].path), contents[i]);
      if (!ok)
        *problem =
            "cannot write the staged " + displayName(staged[i].path) + " under " + mirror->folder;
    }
  } catch (const std::bad_alloc&) {
    // Must come before the rethrow, while mirror still knows the folder.
    removeEditorconfigMirror(mirror);  // nothing is left behind
    throw;
  }
  if (!ok) {
    // Keeps the message that already names the staged file.
    if (problem->empty())
      *problem = "cannot write the staged .editorconfig files under " + mirror->folder;
    removeEditorconfigMirror(mirror);
  }
  return ok;
}

std::string mirroredPath(const EditorconfigMirror& mirror, const std::string& absolute) {
  // absolute has to lie at or below base: the prefix is cut off by its length and not compared.
  const std::string rest = absolute.substr(mirror.base.size());
  if (mirror.base.empty() && rest.size() >= 2 && rest[1] == ':')
    return mirror.root + "/" + rest[0] + rest.substr(2);  // "C:/x" as "C/x"
  return mirror.root + rest;
}

std::string unmirrored(const EditorconfigMirror& mirror, std::string text) {
  if (mirror.root.empty())
    return text;
  // With the slash, root "/tmp/eolm-1/t" does not match inside a longer name such as
  // "/tmp/eolm-1/tx".
  const std::string before = mirror.root + "/";
  for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at)) {
    text.replace(at, mirror.root.size(), mirror.base);
    // Moves past the inserted base, so the replacement is not searched again.
    at += mirror.base.size();
#ifdef _WIN32
    if (mirror.base.empty() && at + 2 < text.size() && text[at + 2] == '/') {
      text.erase(at, 1);  // "/C/x" as "C:/x"
      text.insert(at + 1, ":");
    }
#endif
  }
  return text;
}

void keepToMirror(const EditorconfigMirror& mirror, EditorconfigCache* cache) {
  // For "/tmp/eolm-1" this records "/tmp" and "/" as holding no file. It has to happen before the
  // cache is used for mirrored paths.
  for (std::string folder = parentOf(mirror.folder); !folder.empty(); folder = parentOf(folder))
    cache->folderHasFile[folder] = 0;
}

void removeEditorconfigMirror(EditorconfigMirror* mirror) {
  // A mirror that was never made, or was already removed, has no folder, so calling this again
  // does nothing.
  if (!mirror->folder.empty()) {
    std::error_code ec;
    fs::remove_all(fs::u8path(mirror->folder), ec);
  }
  *mirror = EditorconfigMirror();
}
