#ifndef EOLMORPH_INPLACE_POLICY_H_
#define EOLMORPH_INPLACE_POLICY_H_

#include <string>
#include <vector>

#include "engine/line_ending_engine.h"
#include "inplace/editorconfig_rules.h"
#include "inplace/git_attributes.h"

/// What the rules make of one file.
enum class PolicyVerdict : unsigned char {
  TARGET,       ///< Check or convert it to target.
  LEAVE_ALONE,  ///< A rule says its bytes are kept as they are (-text, binary).
  CONFLICT,     ///< Two rules give different targets: left alone, and a check fails on it.
  NO_TARGET,    ///< No rule and no target on the command line: only reported.
  ERROR,        ///< Its rules could not be read; rule says why.
};

/// A file's target and the rule that gave it.
struct PolicyDecision {
  PolicyVerdict verdict = PolicyVerdict::NO_TARGET;
  LineEndingKind target = LineEndingKind::MIXED;
  /// "eol=crlf from .gitattributes", "end_of_line = lf from /src/.editorconfig", "the
  /// command line"; with CONFLICT both rules; with ERROR what went wrong.
  std::string rule;
};

/// What a run's policy depends on besides the rules.
struct PolicySettings {
  LineEndingKind commandLine = LineEndingKind::MIXED;  ///< MIXED: none given.
  /// The staged content is judged: a file git normalizes must be staged with LF, whatever
  /// its work-tree target.
  int cached = 0;
  int gitNormalizes = 0;  ///< core.autocrlf normalizes files without a text attribute.
  int jobs = 1;           ///< Threads that look the .editorconfig rules up.
  std::string targetGiven = "the command line";  ///< Where commandLine was given.
};

/// One file's decision from its rules. When both give a target, they must agree.
PolicyDecision decidePolicy(const GitEolRule& git, const EditorconfigRule& editorconfig,
                            const PolicySettings& settings);

/// The decisions for paths (relative to the current directory, or absolute): the work tree's
/// .gitattributes through one git process, when the current directory is in a work tree,
/// and the .editorconfig files above each path. Returns 0 with *problem when git cannot be
/// asked (a file's own trouble is its decision's ERROR).
int decidePolicies(const std::vector<std::string>& paths, const PolicySettings& settings,
                   std::vector<PolicyDecision>* decisions, std::string* problem);

/// A target as .gitattributes and .editorconfig name it: cr, lf or crlf.
const char* eolWord(LineEndingKind target);

#endif  // EOLMORPH_INPLACE_POLICY_H_
