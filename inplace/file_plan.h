#ifndef EOLMORPH_INPLACE_FILE_PLAN_H_
#define EOLMORPH_INPLACE_FILE_PLAN_H_

#include <atomic>
#include <string>
#include <vector>

#include "engine/line_ending_engine.h"
#include "inplace/inplace_options.h"
#include "inplace/walk.h"

/// What is to be done with one file: its own target, and the rule that gave it.
struct FilePlan {
  LineEndingKind target = LineEndingKind::MIXED;
  std::string rule;  ///< With --policy: "eol=crlf from .gitattributes", and so on.
};

/// The files of a run and their plans, one for each item: the files git tracks under the
/// paths (--git), else the paths and, with -r, their trees. With --policy each file's
/// target comes from its rules; with --cached each file is judged by its staged content,
/// which settles its outcome here. Returns 0 with *problem when git cannot give the files
/// or their rules: nothing is done then.
int planFiles(const InplaceOptions& options, const std::atomic<int>* stop,
              std::vector<WalkItem>* items, std::vector<FilePlan>* plans, std::string* problem);

#endif  // EOLMORPH_INPLACE_FILE_PLAN_H_
