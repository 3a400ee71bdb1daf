#ifndef EOLMORPH_INPLACE_POLICY_GIT_ATTRIBUTES_H_
#define EOLMORPH_INPLACE_POLICY_GIT_ATTRIBUTES_H_

#include <string>
#include <vector>

#include "engine/line_ending_engine.h"
#include "engine/text_encoding.h"

/// The git work tree the program runs in, as git sees it from the current directory (so
/// GIT_DIR, GIT_WORK_TREE and linked worktrees count).
struct GitWorkTree {
  int found = 0;
  std::string top;     ///< Its top folder, with '/' between names.
  int normalizes = 0;  ///< core.autocrlf is true or input: git stores text with LF.
  int autocrlf = 0;    ///< core.autocrlf: 0 false, 1 true, 2 input.
  /// core.eol is crlf (or native, or unset, on Windows): text git converts on checkout
  /// gets CR LF.
  int eolCrlf = 0;
  std::string notFound;  ///< Without found: what git said (its rev-parse failed).
};

/// Asks git where the work tree is. Not being in one is no failure (found stays 0, and
/// notFound says how git answered); 0 with *problem when git cannot be run.
int findGitWorkTree(GitWorkTree* tree, std::string* problem);

/// What .gitattributes say about one path's line endings, as git reads them: the text
/// attribute, else (text unspecified, or any value but auto and input) the older crlf
/// attribute of the same values, then eol.
enum class GitEol : unsigned char {
  NONE,         ///< Neither says anything.
  TEXT,         ///< text or text=auto without eol: git's normalization, no target of its own.
  TARGET,       ///< eol=lf or eol=crlf, or text=input (eol=lf), with text not unset.
  LEAVE_ALONE,  ///< -text, binary or -crlf: eol counts for nothing then.
};

/// The rule for one path, and how git stores it.
struct GitEolRule {
  GitEol eol = GitEol::NONE;
  LineEndingKind target = LineEndingKind::MIXED;  ///< With TARGET.
  std::string rule;    ///< "eol=crlf", "-text", "binary", "text=auto"...; empty with NONE.
  int normalized = 0;  ///< Git's index holds it with LF (the text or eol attribute).
  /// text=auto, with or without eol: git normalizes the file only when it takes it for
  /// text, and not when the index holds it with CR LF already.
  int autoText = 0;
  std::string encoding;  ///< working-tree-encoding's value ("UTF-16LE-BOM"), or empty.
  /// working-tree-encoding, where it names UTF-16 or UTF-32: the work tree's copy is text
  /// of those code units (git stores it as UTF-8). eitherOrder: the name gives no byte
  /// order (UTF-16, UTF-32: a mark says it, else big-endian, as iconv reads them).
  TextEncoding units = TextEncoding::BYTES;
  int eitherOrder = 0;
};

/// What working-tree-encoding's value (any case) makes of rule's units.
void setWorkingTreeEncoding(GitEolRule* rule, const std::string& value);

/// The rule git's answers for text, eol, binary and crlf make.
GitEolRule gitEolRule(const std::string& text, const std::string& eol, const std::string& binary,
                      const std::string& crlf = "unspecified");

/// The rules of paths (each as git takes it: relative to the current directory, or absolute
/// inside the work tree), from one "git check-attr --stdin" run; with cached, from the
/// .gitattributes staged in the index instead of the work tree's.
int queryGitEolRules(const std::vector<std::string>& paths, int cached,
                     std::vector<GitEolRule>* rules, std::string* problem);

#endif  // EOLMORPH_INPLACE_POLICY_GIT_ATTRIBUTES_H_
