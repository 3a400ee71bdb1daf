#include "inplace/walk.h"

#include <algorithm>
#include <unordered_set>

#include "platform/files.h"

namespace {

void walkDirectory(const std::string& dir, std::vector<WalkItem>* items) {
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
      walkDirectory(path, items);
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

/// items without the later copies of a path named twice, which would be converted at once.
std::vector<WalkItem> withoutRepeats(std::vector<WalkItem> items) {
  std::unordered_set<std::string> seen;
  seen.reserve(items.size());
  std::vector<WalkItem> once;
  once.reserve(items.size());
  for (WalkItem& item : items) {
    if (seen.insert(item.path).second)
      once.push_back(std::move(item));
  }
  return once;
}

}  // namespace

std::vector<WalkItem> collectPaths(const std::vector<std::string>& arguments, int recursive) {
  std::vector<WalkItem> items;
  for (const std::string& argument : arguments) {
    FileIdentity identity;
    int code = 0;
    if (recursive && statNoFollow(argument.c_str(), &identity, &code) &&
        identity.type == FileType::DIRECTORY) {
      walkDirectory(argument, &items);
      continue;
    }
    WalkItem item;
    item.path = argument;
    items.push_back(item);
  }
  return withoutRepeats(std::move(items));
}
