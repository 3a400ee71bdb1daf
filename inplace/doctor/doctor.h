#ifndef EOLMORPH_INPLACE_DOCTOR_DOCTOR_H_
#define EOLMORPH_INPLACE_DOCTOR_DOCTOR_H_

// The doctor (inplace/doctor/): for each tracked file, the facts that decide its line
// endings (what the index and the work tree hold, as git ls-files --eol tells, each rule,
// what git checks it out as, whether git status shows it changed by its line endings
// only), why they disagree, and the command that resolves it. The room calls git's room,
// the policy and the report's escaping; it changes nothing, and prints nothing.

#include <string>
#include <vector>

#include "inplace/policy/policy.h"

/// One of git's settings that change a checkout, as git config --show-origin tells it.
struct GitSetting {
  std::string name;    ///< "core.autocrlf"
  std::string value;   ///< Empty: not set.
  std::string origin;  ///< "file:/home/u/.gitconfig", "command line:"; empty when not set.
};

/// What decides one file's line endings.
struct DoctorFacts {
  std::string path;  ///< As git lists it, from the current directory.
  /// As git ls-files --eol writes them: lf, crlf, mixed, none or -text (binary to git); the
  /// work tree's empty when the file is not there.
  std::string index;
  std::string worktree;
  std::string attributes;  ///< git ls-files --eol's attr/ ("text=auto eol=lf"), or empty.
  GitEolRule git;
  std::string encoding;  ///< working-tree-encoding, or empty.
  EditorconfigRule editorconfig;
  BuiltinRule builtin;
  PolicyDecision checkout;  ///< The form git checks it out in here (decideCheckout).
  int utf16 = 0;            ///< The work tree copy starts with a UTF-16 byte-order mark.
  int modified = 0;         ///< git status shows it modified.
  int phantom = 0;          ///< ... by its line endings only: no change once CR is ignored.
  int named = 0;            ///< Named on the command line: reported whatever it is.
};

/// What the doctor makes of a file's facts.
struct Diagnosis {
  int disagrees = 0;
  std::string why;      ///< One sentence.
  std::string command;  ///< The shell command that resolves it.
};

/// The settings of the run's repository: core.autocrlf, core.eol, core.safecrlf.
struct DoctorSettings {
  std::vector<GitSetting> settings;
  CheckoutConfig checkout;
  int windows = 0;  ///< This is a Windows build: CR LF is the system's own.
};

/// The diagnosis of f. The commands quote every name for a POSIX shell.
Diagnosis diagnose(const DoctorFacts& f, const DoctorSettings& settings);

/// The facts of the files git tracks under paths (all under the current directory when
/// none): a handful of git processes for all of them, none for each.
int gatherDoctorFacts(const std::vector<std::string>& paths, DoctorSettings* settings,
                      std::vector<DoctorFacts>* facts, std::string* problem);

/// The report: text (a line of git's settings, then for each file that disagrees or was
/// named, a line of its facts and one of its diagnosis and command) or, with json, JSON lines
/// (a record of the settings, then one a file). Every byte from outside is escaped.
std::string formatDoctor(const DoctorSettings& settings, const std::vector<DoctorFacts>& facts,
                         const std::vector<Diagnosis>& diagnoses, int json);

/// A tracked file, for a suggested .gitattributes.
struct SuggestedFile {
  std::string path;      ///< From the top of the work tree.
  std::string worktree;  ///< As git ls-files --eol's w/: lf, crlf, mixed, none or -text.
  int shebang = 0;       ///< It starts with #!.
};

/// A .gitattributes that pins what files hold: "* text=auto", an eol= line for each
/// extension (the form most of its files hold, LF on a tie), binary for the extensions
/// whose files are all binary and for binary files among text ones, the built-in rules
/// (*.bat and *.cmd CR LF, each #! file LF), and, in comments, the files these rules want
/// otherwise.
std::string suggestGitattributes(const std::vector<SuggestedFile>& files);

/// The tracked files under paths for suggestGitattributes, through one git process.
int gatherSuggestedFiles(const std::vector<std::string>& paths, std::vector<SuggestedFile>* files,
                         std::string* problem);

#endif  // EOLMORPH_INPLACE_DOCTOR_DOCTOR_H_
