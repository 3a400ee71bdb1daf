#include "inplace/choose/walk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "inplace/choose/exclude.h"

namespace {

/// Steps up from a directory looked at before giving up: deeper than any tree is.
constexpr int kMostStepsUp = 100000;

std::string keyOf(std::uint64_t device, std::uint64_t inode) {
  return std::to_string(device) + ":" + std::to_string(inode);
}

int sameNode(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

int isSeparator(char c) { return c == '/' || c == kPathSeparator; }

FileOps& opsOf(const Walk& walk) { return walk.ops ? *walk.ops : systemFileOps(); }

WalkItem settledItem(const std::string& path, FileResult result, FileReason reason, int code) {
  WalkItem item;
  item.path = path;
  item.settled = 1;
  item.outcome.result = result;
  item.outcome.reason = reason;
  item.outcome.code = code;
  return item;
}

void addEntry(const DirectoryEntry& entry, void* context) {
  WalkLevel* level = static_cast<WalkLevel*>(context);
  level->entries.push_back({level->names.size(), static_cast<unsigned char>(entry.typeKnown),
                            static_cast<unsigned char>(entry.inodeKnown), entry.type, entry.inode});
  level->names += entry.name;
  level->names += '\0';
}

/// Whether the directory open as start, whose identity is startIdentity, is one of the
/// directories named and walked, or lies in one where the walk went: not below one of the
/// stores a walk leaves out.
int liesInWalked(const Walk& walk, FileHandle start, const FileIdentity& startIdentity) {
  if (walk.walked.empty())
    return 0;
  FileHandle current = start;
  FileIdentity identity = startIdentity;
  FileHandle owned = kNoFile;
  int inside = 0;
  int code = 0;
  for (int step = 0; step < kMostStepsUp; ++step) {
    if (walk.walked.count(keyOf(identity.device, identity.inode)) != 0) {
      inside = 1;
      break;
    }
    FileHandle up = kNoFile;
    FileIdentity upIdentity;
    if (!opsOf(walk).openDirectoryAt(current, "..", &up, &code))
      break;
    if (!opsOf(walk).identityOf(up, &upIdentity, &code) || sameNode(upIdentity, identity)) {
      opsOf(walk).closeFile(up, &code);
      break;  // the root
    }
    int belowStore = 0;
    for (const char* store : {".git", ".hg", ".svn"}) {
      FileIdentity s;
      if (opsOf(walk).statAt(up, store, &s, &code) && sameNode(s, identity))
        belowStore = 1;
    }
    if (owned != kNoFile)
      opsOf(walk).closeFile(owned, &code);
    owned = up;
    current = up;
    identity = upIdentity;
    if (belowStore)
      break;
  }
  if (owned != kNoFile)
    opsOf(walk).closeFile(owned, &code);
  return inside;
}

/// What enterDirectory did.
enum class Entered : unsigned char { WALKING, LEFT_OUT, FAILED, NOT_A_DIRECTORY };

/// Opens name in parent as a directory to walk, checks that what was opened is the
/// directory that was looked at, reads its entries and makes it the walk's next level.
/// FAILED sets *item; NOT_A_DIRECTORY is a name that is no longer a directory, to be
/// worked on (and refused) as a file; LEFT_OUT a directory the walk is in already.
Entered enterDirectory(Walk* walk, const std::shared_ptr<OpenDirectory>& parent,
                       const std::string& name, const std::string& path, int named,
                       WalkItem* item) {
  FileIdentity seen;
  int code = 0;
  if (!opsOf(*walk).statAt(parent->handle(), name.c_str(), &seen, &code)) {
    if (!named && isMissingError(code))
      return Entered::NOT_A_DIRECTORY;  // gone since it was listed: a skip, as a file's
    *item = settledItem(path, FileResult::FAILED, FileReason::STAT, code);
    return Entered::FAILED;
  }
  if (seen.type != FileType::DIRECTORY)
    return Entered::NOT_A_DIRECTORY;
  FileHandle handle = kNoFile;
  if (!opsOf(*walk).openDirectoryAt(parent->handle(), name.c_str(), &handle, &code)) {
    if (isSymlinkError(code))
      return Entered::NOT_A_DIRECTORY;
    *item = settledItem(path, FileResult::FAILED, FileReason::LIST_DIRECTORY, code);
    return Entered::FAILED;
  }
  const auto directory = std::make_shared<OpenDirectory>(&opsOf(*walk), handle);
  FileIdentity opened;
  if (!opsOf(*walk).identityOf(handle, &opened, &code) || !sameNode(opened, seen)) {
    *item = settledItem(path, FileResult::FAILED, FileReason::SWAPPED, 0);
    return Entered::FAILED;
  }
  const std::string key = keyOf(opened.device, opened.inode);
  if (walk->walked.count(key) != 0)
    return Entered::LEFT_OUT;
  for (const WalkLevel& level : walk->levels) {
    if (level.device == opened.device && level.inode == opened.inode)
      return Entered::LEFT_OUT;  // itself again, through a mount
  }
  if (named && liesInWalked(*walk, handle, opened))
    return Entered::LEFT_OUT;
  WalkLevel level;
  level.directory = directory;
  level.device = opened.device;
  level.inode = opened.inode;
  level.path = path;
  if (!opsOf(*walk).listDirectory(handle, addEntry, &level, &code)) {
    *item = settledItem(path, FileResult::FAILED, FileReason::LIST_DIRECTORY, code);
    return Entered::FAILED;
  }
  const char* names = level.names.data();
  std::sort(level.entries.begin(), level.entries.end(),
            [names](const WalkLevel::Entry& a, const WalkLevel::Entry& b) {
              return std::strcmp(names + a.offset, names + b.offset) < 0;
            });
  if (named)
    walk->walked.insert(key);
  walk->levels.push_back(std::move(level));
  // Deep trees would hold a directory open for each level: beyond the levels held open,
  // the one furthest up is closed, and opened again as ".." of the one below when the walk
  // comes back to it.
  if (walk->levels.size() > walk->levelsHeldOpen)
    walk->levels[walk->levels.size() - 1 - walk->levelsHeldOpen].directory.reset();
  return Entered::WALKING;
}

/// Opens again the directory of the level above the last one, closed while the walk was
/// deeper, as ".." of the last one; it must be the directory it was. 0 with *item set when
/// it cannot be opened or is another.
int reopenLevelAbove(Walk* walk, WalkItem* item) {
  WalkLevel& below = walk->levels.back();
  WalkLevel& above = walk->levels[walk->levels.size() - 2];
  FileHandle handle = kNoFile;
  FileIdentity identity;
  int code = 0;
  if (!opsOf(*walk).openDirectoryAt(below.directory->handle(), "..", &handle, &code)) {
    *item = settledItem(above.path, FileResult::FAILED, FileReason::LIST_DIRECTORY, code);
    return 0;
  }
  above.directory = std::make_shared<OpenDirectory>(&opsOf(*walk), handle);
  if (!opsOf(*walk).identityOf(handle, &identity, &code) || identity.device != above.device ||
      identity.inode != above.inode) {
    *item = settledItem(above.path, FileResult::FAILED, FileReason::MOVED, 0);
    return 0;
  }
  return 1;
}

/// The next item of the directory the walk is in; 0 when it has none left.
int nextInLevel(Walk* walk, WalkItem* item) {
  for (;;) {
    if (walk->levels.empty())
      return 0;
    WalkLevel& level = walk->levels.back();
    if (level.next == level.entries.size()) {
      const std::size_t depth = walk->levels.size();
      if (depth >= 2 && !walk->levels[depth - 2].directory && !reopenLevelAbove(walk, item)) {
        // The way back up is lost (a directory below was moved out meanwhile): what is
        // left of the directories above, which cannot be opened again, is not walked.
        walk->levels.pop_back();
        walk->levels.pop_back();
        while (!walk->levels.empty() && !walk->levels.back().directory)
          walk->levels.pop_back();
        return 1;
      }
      walk->levels.pop_back();
      continue;
    }
    const WalkLevel::Entry entry = level.entries[level.next++];
    const std::string name(level.names.data() + entry.offset);
    if (isSkippedInWalk(name))
      continue;
    const int endsInSeparator = !level.path.empty() && isSeparator(level.path.back());
    std::string path = endsInSeparator ? level.path + name : level.path + kPathSeparator + name;
    if (!walk->excludes.empty() && isExcluded(walk->excludes, path))
      continue;
    FileType type = entry.type;
    int code = 0;
    if (isTempName(name)) {
      *item = settledItem(path, FileResult::SKIPPED, FileReason::TEMP_NAME, 0);
      item->directory = level.directory;
      item->name = name;
      return 1;
    }
    FileIdentity identity;
    int looked = !entry.typeKnown &&
                 opsOf(*walk).statAt(level.directory->handle(), name.c_str(), &identity, &code);
    if (!entry.typeKnown)
      type = looked ? identity.type : FileType::OTHER;
    if (entry.typeKnown && entry.inodeKnown && type == FileType::REGULAR) {
      // A regular file as listed: the listing is the look at it (one with more than one
      // link, or another inode than the listing's, is looked at again when it is opened).
      identity = FileIdentity();
      identity.type = FileType::REGULAR;
      identity.device = level.device;
      identity.inode = entry.inode;
      identity.nlink = 1;
      looked = 1;
    }
    const std::shared_ptr<OpenDirectory> directory = level.directory;
    if (type == FileType::DIRECTORY) {
      // level is not to be used from here: the walk's levels may move.
      const Entered entered = enterDirectory(walk, directory, name, path, 0, item);
      if (entered == Entered::FAILED)
        return 1;
      if (entered != Entered::NOT_A_DIRECTORY)
        continue;
    } else if (!walk->named.empty()) {
      const WalkLevel& here = walk->levels.back();
      if (walk->named.count(keyOf(here.device, here.inode) + "/" + name) != 0)
        continue;
    }
    item->path = std::move(path);
    item->directory = directory;
    item->name = name;
    item->settled = 0;
    item->listed = 1;
    item->lookedKnown = looked;
    item->looked = identity;
    item->outcome = FileOutcome();
    return 1;
  }
}

/// The part of argument before its last name, when that name is an entry of a directory
/// (not ".", "..", nor empty); no part at all otherwise.
int directoryPart(const std::string& argument, std::string* part, std::string* name) {
  std::size_t slash = argument.size();
  while (slash > 0 && !isSeparator(argument[slash - 1]))
    --slash;
  *name = argument.substr(slash);
  if (name->empty() || *name == "." || *name == "..")
    return 0;
  *part = argument.substr(0, slash);
#ifdef _WIN32
  if (part->empty() && name->size() >= 2 && (*name)[1] == ':')
    return 0;  // a drive's current directory
#endif
  return 1;
}

int isAbsolute(const std::string& path) {
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':')
    return 1;  // a drive's
#endif
  return !path.empty() && isSeparator(path[0]);
}

/// Opens the directory name in directory as a look at it just before saw it, never through
/// a symbolic link, not even where opening one would follow it: a link looked at is not
/// opened (*link set to 1), and what was opened must be the directory looked at (else
/// *swapped is set to 1: a link, say, took its place between the look and the open).
int openLookedAtDirectory(FileOps& ops, FileHandle directory, const char* name, FileHandle* opened,
                          int* link, int* swapped, int* code) {
  FileIdentity seen;
  if (!ops.statAt(directory, name, &seen, code))
    return 0;
  if (seen.type == FileType::SYMLINK) {
    *link = 1;
    *code = kSymlinkMet;
    return 0;
  }
  if (!ops.openDirectoryAt(directory, name, opened, code)) {
    *link = isSymlinkError(*code);
    return 0;
  }
  FileIdentity identity;
  if (!ops.identityOf(*opened, &identity, code) || !sameNode(identity, seen)) {
    int ignored = 0;
    ops.closeFile(*opened, &ignored);
    *opened = kNoFile;
    *swapped = 1;
    return 0;
  }
  return 1;
}

/// Opens the directory that holds argument's last name as openParentOf does, but from the
/// walk's link-free start, one name at a time, following no symbolic link: one met sets
/// *beyondLink, a directory found replaced between the look at it and the open *swapped.
int openParentLinkFree(Walk* walk, const std::string& argument, FileHandle* directory,
                       std::string* name, int* beyondLink, int* swapped, int* code) {
  *beyondLink = 0;
  *swapped = 0;
  FileOps& ops = opsOf(*walk);
  if (!walk->linkFreeStart) {
    FileHandle start = kNoFile;
    std::string itself;
    int symlinkOnPath = 0;
    const std::string top = walk->linkFreeTop.empty() ? "." : walk->linkFreeTop;
    if (!ops.openParentOf(top.c_str(), &start, &itself, &symlinkOnPath, code))
      return 0;
    walk->linkFreeStart = std::make_shared<OpenDirectory>(&ops, start);
    if (itself != ".") {  // a top not ending in a separator: its own name
      FileHandle opened = kNoFile;
      int link = 0;
      int replaced = 0;
      if (!openLookedAtDirectory(ops, start, itself.c_str(), &opened, &link, &replaced, code)) {
        walk->linkFreeStart.reset();
        return 0;
      }
      walk->linkFreeStart = std::make_shared<OpenDirectory>(&ops, opened);
    }
  }
  const std::string rest = argument.substr(walk->linkFreeTop.size());
  std::vector<std::string> names(1);
  for (const char c : rest) {
    if (isSeparator(c))
      names.emplace_back();
    else
      names.back() += c;
  }
  *name = names.back();
  if (name->empty() || *name == "." || *name == "..")
    *name = ".";  // the directory itself
  else
    names.pop_back();
  FileHandle current = walk->linkFreeStart->handle();
  FileHandle owned = kNoFile;
  int ignored = 0;
  for (const std::string& step : names) {
    if (step.empty() || step == ".")
      continue;
    FileHandle next = kNoFile;
    if (!openLookedAtDirectory(ops, current, step.c_str(), &next, beyondLink, swapped, code)) {
      if (owned != kNoFile)
        ops.closeFile(owned, &ignored);
      return 0;
    }
    if (owned != kNoFile)
      ops.closeFile(owned, &ignored);
    owned = current = next;
  }
  if (owned == kNoFile && !ops.openDirectoryAt(current, ".", &owned, code))
    return 0;  // the start itself, in a handle of its own
  *directory = owned;
  return 1;
}

/// The next item of the arguments; 0 when none is left.
int nextArgument(Walk* walk, WalkItem* item) {
  while (walk->nextArgument < walk->arguments.size()) {
    if (walk->stop->load() != 0)
      return 0;
    const std::size_t index = walk->nextArgument++;
    const std::string& argument = walk->arguments[index];
    if (!walk->excludes.empty() && isExcluded(walk->excludes, argument))
      continue;
    const int linkFree =
        index >= walk->linkFreeFrom && (!walk->linkFreeTop.empty() || !isAbsolute(argument));
    std::string part;
    std::string name;
    std::shared_ptr<OpenDirectory> parent;
    int code = 0;
    const int plainName = directoryPart(argument, &part, &name);
    if (plainName && walk->lastParent && part == walk->lastDirectoryPart &&
        linkFree == walk->lastLinkFree) {
      parent = walk->lastParent;
    } else {
      FileHandle handle = kNoFile;
      int symlinkOnPath = 0;
      int swapped = 0;
      const int opened =
          linkFree
              ? openParentLinkFree(walk, argument, &handle, &name, &symlinkOnPath, &swapped, &code)
              : opsOf(*walk).openParentOf(argument.c_str(), &handle, &name, &symlinkOnPath, &code);
      if (!opened) {
        // A name given that could not be reached is never a success; a path git or a list
        // gave is not followed beyond a link, and one git tracks may be deleted.
        if (swapped)
          *item = settledItem(argument, FileResult::FAILED, FileReason::SWAPPED, 0);
        else if (linkFree && symlinkOnPath)
          *item = settledItem(argument, FileResult::SKIPPED, FileReason::BEYOND_SYMLINK, 0);
        else if (linkFree && walk->tracked && isMissingError(code))
          *item = settledItem(argument, FileResult::SKIPPED, FileReason::DELETED, 0);
        else
          *item = settledItem(argument, FileResult::FAILED,
                              symlinkOnPath ? FileReason::SYMLINK_ON_PATH : FileReason::STAT, code);
        return 1;
      }
      parent = std::make_shared<OpenDirectory>(&opsOf(*walk), handle);
      if (plainName) {
        walk->lastDirectoryPart = part;
        walk->lastParent = parent;
        walk->lastParentKnown = 0;
        walk->lastLinkFree = linkFree;
        walk->insideWalkedFor = static_cast<std::size_t>(-1);
      }
    }
    FileIdentity identity;
    const int known = opsOf(*walk).statAt(parent->handle(), name.c_str(), &identity, &code);
    if (!known && linkFree && walk->tracked && isMissingError(code)) {
      *item = settledItem(argument, FileResult::SKIPPED, FileReason::DELETED, 0);
      return 1;
    }
    if (walk->recursive && known && identity.type == FileType::DIRECTORY) {
      const Entered entered = enterDirectory(walk, parent, name, argument, 1, item);
      if (entered == Entered::FAILED)
        return 1;
      if (entered == Entered::WALKING) {
        if (nextInLevel(walk, item))
          return 1;
        continue;
      }
      if (entered == Entered::LEFT_OUT)
        continue;
    }
    // The directory of the last argument is asked what it is once, for all names in it.
    FileIdentity parentIdentity;
    int parentKnown = 0;
    if (known && parent == walk->lastParent && walk->lastParentKnown) {
      parentIdentity = walk->lastParentIdentity;
      parentKnown = 1;
    } else if (known && opsOf(*walk).identityOf(parent->handle(), &parentIdentity, &code)) {
      parentKnown = 1;
      if (parent == walk->lastParent) {
        walk->lastParentIdentity = parentIdentity;
        walk->lastParentKnown = 1;
      }
    }
    if (parentKnown) {
      const std::string key =
          keyOf(parentIdentity.device, parentIdentity.inode) + "/" + (name == "." ? "" : name);
      if (walk->named.count(key) != 0)
        continue;
      if (!walk->walked.empty()) {
        int inside = 0;
        if (parent == walk->lastParent && walk->insideWalkedFor == walk->walked.size()) {
          inside = walk->insideWalked;
        } else {
          inside = liesInWalked(*walk, parent->handle(), parentIdentity);
          if (parent == walk->lastParent) {
            walk->insideWalkedFor = walk->walked.size();
            walk->insideWalked = inside;
          }
        }
        if (inside && !isSkippedInWalk(name))
          continue;
      }
      walk->named.insert(key);
    }
    item->path = argument;
    item->directory = parent;
    item->name = name;
    item->settled = 0;
    item->listed = 0;
    item->lookedKnown = known;
    item->looked = identity;
    item->outcome = FileOutcome();
    return 1;
  }
  return 0;
}

}  // namespace

int isSkippedInWalk(const std::string& name) {
  return name == ".git" || name == ".hg" || name == ".svn";
}

int isTempName(const std::string& name) {
  return name.size() == kTempNameLength &&
         name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0;
}

int isGoneTempItem(const WalkItem& item) {
  FileIdentity identity;
  int code = 0;
  return item.settled && item.outcome.reason == FileReason::TEMP_NAME && item.directory &&
         !item.directory->ops().statAt(item.directory->handle(), item.name.c_str(), &identity,
                                       &code) &&
         isMissingError(code);
}

void startWalk(Walk* walk, const std::vector<std::string>& arguments, int recursive,
               const std::atomic<int>* stop, std::size_t levelsHeldOpen) {
  *walk = Walk();
  walk->levelsHeldOpen = std::max<std::size_t>(1, levelsHeldOpen);
  walk->arguments = arguments;
  walk->recursive = recursive;
  walk->stop = stop;
}

int nextInWalk(Walk* walk, WalkItem* item) {
  if (walk->stop->load() != 0) {
    walk->levels.clear();
    return 0;
  }
  return nextInLevel(walk, item) || nextArgument(walk, item);
}
