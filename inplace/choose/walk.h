#ifndef EOLMORPH_INPLACE_CHOOSE_WALK_H_
#define EOLMORPH_INPLACE_CHOOSE_WALK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "inplace/file_outcome.h"
#include "platform/file_ops.h"
#include "platform/files.h"

/// A directory the walk opened, closed when the last item found in it is done with, by the
/// file operations that opened it.
class OpenDirectory {
 public:
  OpenDirectory(FileOps* ops, FileHandle handle) : ops_(ops), handle_(handle) {}
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  ~OpenDirectory() {
    int ignored = 0;
    ops_->closeFile(handle_, &ignored);
  }
  FileHandle handle() const { return handle_; }
  FileOps& ops() const { return *ops_; }

 private:
  FileOps* ops_;
  FileHandle handle_;
};

/// One file to work on: a name in a directory the walk holds open. One the walk could not
/// reach comes with its outcome.
struct WalkItem {
  std::string path;  ///< As shown: as given, or as the walk made it from a directory named.
  std::shared_ptr<OpenDirectory> directory;
  std::string name;
  int settled = 0;  ///< outcome is final: the item is not to be converted.
  int listed = 0;   ///< Listed from a directory walked, not named.
  /// What the walk saw at the name, not following a symbolic link, where it looked (a name
  /// given, an entry the listing told no type of), or what the listing told of a regular
  /// file (its type and inode, in the directory's device): the conversion's look at it.
  int lookedKnown = 0;
  FileIdentity looked;
  FileOutcome outcome;
};

/// A directory being walked: its entries, sorted by name, and which comes next.
struct WalkLevel {
  std::shared_ptr<OpenDirectory> directory;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;
  std::string names;  ///< The entries' names, each ended by a NUL.
  struct Entry {
    std::size_t offset;
    unsigned char typeKnown;
    unsigned char inodeKnown;
    FileType type;
    std::uint64_t inode;
  };
  std::vector<Entry> entries;
  std::size_t next = 0;
};

/// The directories a walk holds open by default, at most.
constexpr std::size_t kLevelsHeldOpen = 64;

/// A walk over the arguments, handing out one item at a time, in order: each argument, and
/// with recursive each directory's entries sorted by name, depth first, without following
/// symbolic links. It holds one directory's entries at a time per level, never the whole
/// tree. A file or directory met a second time (named twice, under two spellings, inside a
/// directory named too, or a directory inside itself through a mount) is left out.
struct Walk {
  std::vector<std::string> arguments;
  std::size_t nextArgument = 0;
  int recursive = 0;
  /// Globs of the paths left out (see isExcluded), the directories among them not walked.
  std::vector<std::string> excludes;
  const std::atomic<int>* stop = nullptr;
  /// Every step over the file system; the system's when not set.
  FileOps* ops = nullptr;
  std::vector<WalkLevel> levels;
  /// The levels whose directories stay open; those above are opened again on the way back.
  std::size_t levelsHeldOpen = kLevelsHeldOpen;
  /// The directories named and walked, and the files named, as device:inode[/name].
  std::unordered_set<std::string> walked;
  std::unordered_set<std::string> named;
  /// The directory part of the last argument, and the directory it led to.
  std::string lastDirectoryPart;
  std::shared_ptr<OpenDirectory> lastParent;
  /// What lastParent is, once asked.
  int lastParentKnown = 0;
  FileIdentity lastParentIdentity;
  /// Whether lastParent lies in a directory walked, as far as was asked, for walked's size.
  std::size_t insideWalkedFor = static_cast<std::size_t>(-1);
  int insideWalked = 0;
  /// Whether lastParent was reached following no symbolic link.
  int lastLinkFree = 0;
  /// The arguments from this one on came from git or a list, not from the command line:
  /// each is opened one name at a time following no symbolic link, as git goes no further
  /// than one (one met is a skip, BEYOND_SYMLINK), from linkFreeTop, which each of them
  /// starts with and which is opened as a name given is; or, linkFreeTop empty, from the
  /// current directory (an absolute one is then opened as a name given is).
  std::size_t linkFreeFrom = static_cast<std::size_t>(-1);
  std::string linkFreeTop;
  std::shared_ptr<OpenDirectory> linkFreeStart;  ///< Where linkFreeTop, or ".", led.
  /// The link-free arguments are files git tracks: one not there is skipped as DELETED.
  int tracked = 0;
};

/// Whether a directory entry of this name is left out of a walk: a version-control store.
int isSkippedInWalk(const std::string& name);

/// Whether name is one the program gives its new files (".eolm-" and six letters): one of
/// this run's, being written while the walk goes on, or one left by a run that was killed.
/// A walk gives them as skipped (TEMP_NAME), with their directory and name: one of this
/// run's (of a file named before its directory was walked) is gone once the files before
/// it in the walk are done, and is then not to be told of (see isGoneTempItem).
int isTempName(const std::string& name);

/// Whether item is a TEMP_NAME skip whose file is no longer there.
int isGoneTempItem(const WalkItem& item);

/// Sets walk up to walk arguments, holding at most levelsHeldOpen directories open; once
/// *stop is non-zero the walk ends.
void startWalk(Walk* walk, const std::vector<std::string>& arguments, int recursive,
               const std::atomic<int>* stop, std::size_t levelsHeldOpen = kLevelsHeldOpen);

/// Gives the next item; returns 0, giving none, at the end of the walk.
int nextInWalk(Walk* walk, WalkItem* item);

#endif  // EOLMORPH_INPLACE_CHOOSE_WALK_H_
