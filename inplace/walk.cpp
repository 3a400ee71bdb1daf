#include "inplace/walk.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/files.h"

namespace {

void walkDirectory(const std::string& dir, std::vector<WalkItem>* items,
                   const std::atomic<int>* stop) {
  if (stop->load() != 0)
    return;
  std::vector<DirectoryEntry> entries;
  int code = 0;
  if (!listDirectory(dir.c_str(), &entries, &code)) {
    WalkItem item;
    item.path = dir;
    item.settled = 1;
    item.outcome.result = FileResult::FAILED;
    item.outcome.reason = FileReason::LIST_DIRECTORY;
    item.outcome.code = code;
    items->push_back(item);
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  const int endsInSeparator = !dir.empty() && (dir.back() == '/' || dir.back() == kPathSeparator);
  for (const DirectoryEntry& entry : entries) {
    if (isSkippedInWalk(entry.name))
      continue;
    std::string path = endsInSeparator ? dir + entry.name : dir + kPathSeparator + entry.name;
    FileType type = entry.type;
    if (!entry.typeKnown) {
      FileIdentity identity;
      type = statNoFollow(path.c_str(), &identity, &code) ? identity.type : FileType::OTHER;
    }
    if (type == FileType::DIRECTORY) {
      walkDirectory(path, items, stop);
    } else {
      WalkItem item;
      item.path = std::move(path);
      items->push_back(std::move(item));
    }
  }
}

}  // namespace

int isSkippedInWalk(const std::string& name) {
  return name == ".git" || name == ".hg" || name == ".svn";
}

namespace {

int isSeparator(char c) { return c == '/' || c == kPathSeparator; }

/// What tells a path from others: the identity of its directory and its last name, so that
/// other spellings of one file ("f", "./f", "d/../f", a directory walked under two names)
/// meet; the path itself where that cannot be told. lastDirectory caches the directory
/// looked at last, which the next path shares in a walk.
std::string keyOf(const std::string& path, std::pair<std::string, std::string>* lastDirectory) {
  std::size_t slash = path.size();
  while (slash > 0 && !isSeparator(path[slash - 1]))
    --slash;
  if (slash == path.size())
    return "=" + path;  // ends in a separator: kept as given
  const std::string directory = path.substr(0, slash) + ".";
  if (directory != lastDirectory->first) {
    FileIdentity identity;
    int code = 0;
    lastDirectory->first = directory;
    lastDirectory->second.clear();
    if (statNoFollow(directory.c_str(), &identity, &code))
      lastDirectory->second =
          std::to_string(identity.device) + ":" + std::to_string(identity.inode) + "/";
  }
  if (lastDirectory->second.empty())
    return "=" + path;
  return lastDirectory->second + path.substr(slash);
}

/// Whether two paths name one file, as far as the system tells.
int sameName(const std::string& a, const std::string& b) {
  if (a == b)
    return 1;
  FileIdentity x;
  FileIdentity y;
  int code = 0;
  return statNoFollow(a.c_str(), &x, &code) && statNoFollow(b.c_str(), &y, &code) &&
         x.device == y.device && x.inode == y.inode;
}

/// items without the later copies of a file named twice, which would be converted at once.
/// Only a hash of each key is kept: two paths whose keys hash alike are looked at again,
/// which also keeps an identity that a file system does not keep unique from leaving a
/// file out.
std::vector<WalkItem> withoutRepeats(std::vector<WalkItem> items) {
  std::unordered_map<std::size_t, std::size_t> seen;
  seen.reserve(items.size());
  std::pair<std::string, std::string> lastDirectory;
  std::vector<WalkItem> once;
  once.reserve(items.size());
  for (WalkItem& item : items) {
    const auto first =
        seen.emplace(std::hash<std::string>()(keyOf(item.path, &lastDirectory)), once.size());
    if (first.second || !sameName(once[first.first->second].path, item.path))
      once.push_back(std::move(item));
  }
  return once;
}

}  // namespace

std::vector<WalkItem> collectPaths(const std::vector<std::string>& arguments, int recursive,
                                   const std::atomic<int>* stop) {
  std::vector<WalkItem> items;
  for (const std::string& argument : arguments) {
    FileIdentity identity;
    int code = 0;
    if (recursive && statNoFollow(argument.c_str(), &identity, &code) &&
        identity.type == FileType::DIRECTORY) {
      walkDirectory(argument, &items, stop);
      continue;
    }
    WalkItem item;
    item.path = argument;
    items.push_back(item);
  }
  return withoutRepeats(std::move(items));
}
