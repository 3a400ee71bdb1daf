#ifndef EOLMORPH_INPLACE_WALK_H_
#define EOLMORPH_INPLACE_WALK_H_

#include <atomic>
#include <string>
#include <vector>

#include "inplace/convert_file.h"

/// One path to work on; a path the walk could not read comes with its outcome.
struct WalkItem {
  std::string path;
  int settled = 0;  ///< outcome is final: the path is not to be converted.
  FileOutcome outcome;
};

/// Whether a directory entry of this name is left out of a walk: a version-control store.
int isSkippedInWalk(const std::string& name);

/// The paths to work on, in order: each argument, and with recursive each directory's
/// entries sorted by name, depth first, without following symbolic links; a path met a
/// second time is left out. Once *stop is non-zero the walk ends, with what it found so far.
std::vector<WalkItem> collectPaths(const std::vector<std::string>& arguments, int recursive,
                                   const std::atomic<int>* stop);

#endif  // EOLMORPH_INPLACE_WALK_H_
