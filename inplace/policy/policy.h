#ifndef EOLMORPH_INPLACE_POLICY_POLICY_H_
#define EOLMORPH_INPLACE_POLICY_POLICY_H_

// The policy (inplace/policy/): what the rules of .gitattributes (through git
// check-attr) and of .editorconfig (through the EditorConfig library, or the staged
// .editorconfig files with --cached) make of each file, and their combination into one
// decision. The room calls git's room and the platform; it neither walks nor converts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_ending_engine.h"
#include "inplace/git/git_files.h"
#include "inplace/policy/editorconfig_rules.h"
#include "inplace/policy/git_attributes.h"

/// What the rules make of one file.
enum class PolicyVerdict : unsigned char {
  TARGET,       ///< Check or convert it to target.
  LEAVE_ALONE,  ///< A rule says its bytes are kept as they are (-text, binary).
  /// Two rules give different targets, or name different encodings: left alone, and a
  /// check fails on it.
  CONFLICT,
  /// text=auto (or core.autocrlf) on a file its index copy holds with CR LF: git converts
  /// it neither way, and no other rule gives it a target. Left alone; no failure.
  KEPT_CRLF,
  NO_TARGET,  ///< No rule and no target on the command line: only reported.
  ERROR,      ///< Its rules could not be read; rule says why.
};

/// A file's target and the rule that gave it.
struct PolicyDecision {
  PolicyVerdict verdict = PolicyVerdict::NO_TARGET;
  LineEndingKind target = LineEndingKind::MIXED;
  /// "eol=crlf from .gitattributes", "end_of_line = lf from /src/.editorconfig", "the
  /// command line"; with CONFLICT both rules; with ERROR what went wrong.
  std::string rule;
  /// text=auto, or core.autocrlf for staged content: git normalizes the file only when it
  /// takes it for text and its index copy holds no CR LF. The decision above is for such a
  /// file; kept* is the one for a file committed with CR LF (KEPT_CRLF, or an
  /// .editorconfig's TARGET and its rule), and one git takes for binary is LEAVE_ALONE:
  /// applyIndexCopy chooses. autoRule names what covers it: "text=auto from
  /// .gitattributes", "core.autocrlf".
  int autoText = 0;
  PolicyVerdict keptVerdict = PolicyVerdict::KEPT_CRLF;
  LineEndingKind keptTarget = LineEndingKind::MIXED;
  std::string keptRule;  ///< With keptVerdict TARGET; KEPT_CRLF's rule is autoRule.
  std::string autoRule;
  /// How the work tree's copy stores its text, by git's working-tree-encoding, else an
  /// .editorconfig's charset (decideEncoding): BYTES when no rule says it is UTF-16/32 (its
  /// mark, or --encoding, decides then); eitherOrder as in GitEolRule.
  TextEncoding encoding = TextEncoding::BYTES;
  int eitherOrder = 0;
  /// The rules that gave encoding its code units, "working-tree-encoding=UTF-16LE from
  /// .gitattributes", "charset = utf-16le from /src/.editorconfig"; empty with BYTES.
  std::string encodingRule;
  /// A rule says the text is bytes (charset = utf-8, latin1...; a working-tree-encoding of
  /// no UTF-16/32 name): --encoding is not for it. Its mark still says what it is.
  int bytesByRule = 0;
  /// How git's index holds the text, for --cached: as encoding says, but bytes (UTF-8) where
  /// working-tree-encoding names the units, which git converts.
  TextEncoding stagedEncoding = TextEncoding::BYTES;
};

/// The encoding git's working-tree-encoding and an .editorconfig's charset give a file (into
/// d's encoding, eitherOrder, encodingRule and bytesByRule). Git's names the units, a charset
/// of bytes (utf-8, latin1) giving way to it: such a charset is most often every file's
/// default, and says nothing of a file git's attribute names. A charset of utf-16le or
/// utf-16be that git's attribute contradicts (another width, another byte order, or a
/// byte encoding) makes d a CONFLICT naming both; one that agrees (git's UTF-16 leaves the
/// byte order open) gives its byte order.
void decideEncoding(const GitEolRule& git, const EditorconfigRule& editorconfig, PolicyDecision* d);

/// What git does with a file that text=auto (or core.autocrlf) covers, by its index copy.
enum class IndexCopy : unsigned char {
  NORMALIZED,  ///< Text without CR LF, or none: git normalizes what is added.
  CRLF,        ///< Text with CR LF ("committed with CR LF"): git keeps it as it is.
  BINARY,      ///< Binary to git's own test (a lone CR, a NUL...): git keeps it as it is.
};

/// A rule the program knows without being told (--builtin-rules): the files that break, an
/// interpreter reading them, when their line endings are not these. Of all rules the
/// weakest: any other rule's target wins, and one that differs from it is a conflict.
struct BuiltinRule {
  int found = 0;
  LineEndingKind target = LineEndingKind::MIXED;
  std::string rule;  ///< "built-in lf for a file that starts with #!", "built-in crlf for *.bat"
};

/// The built-in rule of the file at path (its last name counts) whose first bytes are start
/// (as many as it holds, up to two): *.bat and *.cmd, in any case, are CR LF (cmd.exe
/// mis-reads labels and GOTO in LF files); any other file that starts with "#!" is LF (a CR
/// there would end the interpreter's name).
BuiltinRule builtinRuleFor(std::string_view path, std::string_view start);

/// What git's configuration makes of a checkout.
struct CheckoutConfig {
  int autocrlf = 0;  ///< core.autocrlf: 0 false, 1 true, 2 input.
  int eolCrlf = 0;   ///< core.eol is crlf (native on Windows).
};

/// The first two bytes of the regular file at path (fewer when it holds fewer); none when
/// it cannot be read.
std::string firstBytesOf(const std::string& path, std::size_t count = 2);

/// What a run's policy depends on besides the rules.
struct PolicySettings {
  LineEndingKind commandLine = LineEndingKind::MIXED;  ///< MIXED: none given.
  /// The staged content is judged: a file git normalizes must be staged with LF, whatever
  /// its work-tree target.
  int cached = 0;
  int gitNormalizes = 0;  ///< core.autocrlf normalizes files without a text attribute.
  int jobs = 1;           ///< Threads that look the .editorconfig rules up.
  std::string targetGiven = "the command line";  ///< Where commandLine was given.
  int builtinRules = 0;                          ///< The built-in rules count too (builtinRuleFor).
  /// -o checkout: each tracked file's target is the form git writes it in on checkout here
  /// (decideCheckout); no .editorconfig counts.
  int checkout = 0;
  /// When set, the threads' lookups keep what they read here from one decidePolicies to
  /// the next (a run that decides its files in batches reads each .editorconfig once);
  /// the caller clears them (clearEditorconfigCache) once done.
  std::vector<EditorconfigCache>* caches = nullptr;
};

/// One file's decision from its rules, for a file whose index copy is as index says (it
/// matters only to text=auto and core.autocrlf). When both give a target, they must agree,
/// and agree with a built-in rule that covers the file.
PolicyDecision decidePolicy(const GitEolRule& git, const EditorconfigRule& editorconfig,
                            const PolicySettings& settings, IndexCopy index = IndexCopy::NORMALIZED,
                            const BuiltinRule& builtin = BuiltinRule());

/// The form git writes a file in on checkout, by its attributes, config and index copy, as
/// git resolves them: CR LF where it converts LF to CR LF (text or eol=crlf, else text=auto
/// or core.autocrlf with core.eol or core.autocrlf=true, for a copy git takes for text
/// and that holds no CR); where it converts nothing, the copy as committed (LF, or CR LF
/// when it holds CR LF). A file git would not convert at all (-text, binary, no attribute
/// without core.autocrlf, a text=auto copy git takes for binary) has no target.
PolicyDecision decideCheckout(const GitEolRule& git, const CheckoutConfig& config, IndexCopy index);

/// What git makes of an index copy as scan found it: one git has not is no copy yet, and
/// is normalized when it is added.
IndexCopy indexCopyOf(const StagedScan& scan);

/// The decision d becomes for a file whose index copy is index (d.autoText).
void applyIndexCopy(PolicyDecision* d, IndexCopy index);

/// The decisions for paths (relative to the current directory, or absolute): the work tree's
/// .gitattributes through one git process, when the current directory is in a work tree,
/// and the .editorconfig files above each path. Outside settings.cached, a text=auto file
/// whose target depends on it is decided by its index copy, which one more git process
/// reads; with settings.cached that is left to the caller, which reads the copies anyway.
/// Returns 0 with *problem when git cannot be asked (a file's own trouble is its
/// decision's ERROR).
int decidePolicies(const std::vector<std::string>& paths, const PolicySettings& settings,
                   std::vector<PolicyDecision>* decisions, std::string* problem);

/// A target as .gitattributes and .editorconfig name it: cr, lf or crlf.
const char* eolWord(LineEndingKind target);

#endif  // EOLMORPH_INPLACE_POLICY_POLICY_H_
