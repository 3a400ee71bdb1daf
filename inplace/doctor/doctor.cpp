/*
 * Explains why tracked files have line endings that git, .editorconfig or the file's own kind
 * would not give them, and proposes a .gitattributes for a tree. For the first, gatherDoctorFacts
 * collects settings and per-file facts from git, diagnose turns one file's facts into a cause and
 * a shell command, and formatDoctor prints both as text or JSON lines. For the second,
 * gatherSuggestedFiles lists the files and suggestGitattributes writes the rules. Both gatherers
 * share listEolFacts and return 0 with a problem text on failure. The repair commands are only
 * built and printed here, not run.
 */
#include "inplace/doctor/doctor.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_set>

#include "cli/display_name.h"
#include "inplace/git/git_command.h"
#include "inplace/report/report.h"

namespace {

namespace fs = std::filesystem;

/// s quoted for a POSIX shell.
std::string quoted(const std::string& s) {
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// The folder of path (as git lists it), with its '/', or "" for the current one.
std::string folderOf(const std::string& path) {
  // The slash stays on the result so that a file name can be appended directly: "src/a.txt" gives
  // "src/", and "a.txt" gives "", which leaves the name relative to the current folder.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// A .gitattributes pattern that names relative (a name, or a path from the folder of the
/// .gitattributes) alone: anchored there, glob characters escaped, quoted as git reads a
/// quoted pattern when it holds a space or a quote.
std::string patternFor(const std::string& relative) {
  // First pass: escapes for the glob matcher. The leading slash added below ties the pattern to
  // one folder, so a[1].txt becomes /a\[1].txt and does not match files of that name further down.
  std::string name;
  for (const char c : relative) {
    if (c == '*' || c == '?' || c == '[' || c == '\\')
      name += '\\';
    name += c;
  }
  if (name.find_first_of(" \t\"") == std::string::npos)
    return "/" + name;
  // Second pass: git undoes the quoting before it matches, so the backslashes of the first pass
  // are doubled here. The name "a *.txt" becomes "/a \\*.txt" in quotes, which git reads back as
  // /a \*.txt.
  std::string q = "\"/";
  for (const char c : name) {
    if (c == '"' || c == '\\')
      q += '\\';
    q += c;
  }
  return q + "\"";
}

/// The pattern of a .gitattributes in path's folder that names it alone.
std::string attributePattern(const std::string& path) { return patternFor(nameOf(path)); }

/// An .editorconfig section that names the file alone, in its own folder.
std::string editorconfigSection(const std::string& path) {
  // Braces and commas form alternatives in an .editorconfig glob, so they are escaped as well:
  // a{1,2}.txt gives [/a\{1\,2\}.txt].
  std::string name;
  for (const char c : nameOf(path)) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\' ||
        c == ',')
      name += '\\';
    name += c;
  }
  return "[/" + name + "]";
}

/// The command that adds line to the .gitattributes of path's folder.
std::string addAttribute(const std::string& path, const std::string& attribute) {
  // The line is passed as an argument to printf and not as its format, so percent signs and
  // backslashes in a file name come through unchanged. Appending matters too: in a .gitattributes
  // the last matching line wins.
  return "printf '%s\\n' " + quoted(attributePattern(path) + " " + attribute) + " >> " +
         quoted(folderOf(path) + ".gitattributes");
}

// The "--" keeps a path that starts with a dash from being read as an option.
std::string toCheckoutForm(const std::string& path) {
  return "eolmorph-inplace -o checkout --git -q -- " + quoted(path);
}

// Words for the explanation only. Values written after eol= or end_of_line = come from eolWord.
const char* formWord(LineEndingKind kind) {
  switch (kind) {
    case LineEndingKind::UNIX:
      return "LF";
    case LineEndingKind::DOS:
      return "CR LF";
    case LineEndingKind::MAC:
      return "CR";
    default:
      return "mixed";
  }
}

std::string worktreeForm(const std::string& w) {
  return w == "lf" ? "LF" : w == "crlf" ? "CR LF" : w;
}

// The pointer leads into s.settings and is good only while that vector is unchanged; null means
// the name is not there.
const GitSetting* settingNamed(const DoctorSettings& s, const std::string& name) {
  for (const GitSetting& g : s.settings)
    if (g.name == name)
      return &g;
  return nullptr;
}

/// What the index and the work tree hold of the files git tracks under paths, and their
/// attributes, as one "git ls-files --eol" tells them.
int listEolFacts(const std::vector<std::string>& paths, std::vector<DoctorFacts>* facts,
                 std::string* problem, int fullNames = 0) {
  // Literal pathspecs make a * in a path stand for itself, and -z ends entries with NUL and leaves
  // names unquoted. Without --full-name, git gives names relative to the current folder.
  std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "--eol", "-z"};
  if (fullNames)
    args.emplace_back("--full-name");
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  std::string listed;
  if (!runGitCollecting(args, "", 0, &listed, problem))
    return 0;
  // Remembers which files were asked for by name. Git lists "./a.txt" as "a.txt", so the prefix is
  // dropped before comparing. A file found through its folder does not count: "src" does not name
  // "src/a.txt".
  std::unordered_set<std::string> named;
  for (const std::string& p : paths)
    named.insert(p.compare(0, 2, "./") == 0 ? p.substr(2) : p);
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t end = listed.find('\0', at);
    const std::string entry = listed.substr(at, end - at);
    at = end == std::string::npos ? listed.size() : end + 1;
    // An entry looks like "i/lf w/crlf attr/text=auto eol=lf", padded with spaces, then a tab and
    // the path. The first tab is the separator, so a tab within the path does no harm.
    const std::size_t tab = entry.find('\t');
    if (tab == std::string::npos)
      continue;
    DoctorFacts f;
    f.path = entry.substr(tab + 1);
    const std::string fields = entry.substr(0, tab);
    const std::size_t w = fields.find("w/");
    const std::size_t a = fields.find("attr/");
    // Skips "i/" and stops at the first space: in "i/lf w/crlf" the space is at 4, so two
    // characters from 2 give "lf".
    f.index = fields.substr(2, fields.find(' ') - 2);
    // A file missing from the work tree has nothing after "w/", which leaves worktree empty;
    // formatDoctor prints that as missing.
    if (w != std::string::npos)
      f.worktree = fields.substr(w + 2, fields.find(' ', w) - w - 2);
    // Attributes can contain spaces, as in "text=auto eol=lf", so they run to the end of the
    // fields and only the padding is trimmed.
    if (a != std::string::npos) {
      f.attributes = fields.substr(a + 5);
      while (!f.attributes.empty() && f.attributes.back() == ' ')
        f.attributes.pop_back();
    }
    f.named = named.count(f.path) != 0;
    facts->push_back(std::move(f));
  }
  return 1;
}

/// The extension of path's name ("txt"), when a pattern can name it as it is: no glob
/// character, no space.
std::string extensionOf(const std::string& path) {
  // Takes what follows the last dot: "a.tar.gz" gives "gz". A name such as ".profile", one without
  // a dot or one ending in a dot gives "", and callers then treat the file as having no extension.
  const std::string name = nameOf(path);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    return std::string();
  const std::string ext = name.substr(dot + 1);
  return ext.find_first_of("*?[]\\ \t\"!#") == std::string::npos ? ext : std::string();
}

}  // namespace

// The checks run from the most specific cause to the most general, and the first that applies
// returns, so their order decides which explanation a file with several troubles gets. The flag
// disagrees starts at 1 and is cleared only after all checks have passed; a new check has to come
// before that point.
Diagnosis diagnose(const DoctorFacts& f, const DoctorSettings& settings) {
  Diagnosis d;
  d.disagrees = 1;
  const std::string name = quoted(f.path);
  // Names what decides for git: the attributes if the file has any, else the rule that was
  // applied.
  const std::string gitText = "`" + (f.attributes.empty() ? f.git.rule : f.attributes) + "`";
  // form means something only when hasForm is set, so every comparison with it tests hasForm
  // first.
  const int hasForm = f.checkout.verdict == PolicyVerdict::TARGET;
  const LineEndingKind form = f.checkout.target;
  const int converted = f.git.eol == GitEol::TARGET || f.git.eol == GitEol::TEXT;
  // With an encoding set, git re-encodes the file to UTF-8 before it converts line endings, so it
  // is not at risk. Files under automatic detection are passed over, since git then judges by
  // their content whether they are text.
  if (f.utf16 && f.encoding.empty() && converted && !f.git.autoText) {
    d.why = "UTF-16 under " + gitText +
            " without working-tree-encoding, which git's conversion "
            "damages byte by byte (working-tree-encoding=UTF-16LE-BOM or -text keeps it)";
    d.command = addAttribute(f.path, "-text") + " && git checkout -- " + name;
    return d;
  }
  // Git would store this file with LF at the next add, so the index copy is what is out of date.
  // The command therefore renews the index first, then commits, and rewrites the work tree last.
  if ((f.index == "crlf" || f.index == "mixed") && f.git.normalized) {
    d.why = "committed with CR LF before " + gitText + " was added";
    d.command = "git add --renormalize -- " + name + " && git commit -q -m " +
                quoted("Normalize line endings") + " && " + toCheckoutForm(f.path);
    return d;
  }
  // The two sources contradict each other, and .gitattributes is blamed only if it gave the ending
  // itself; otherwise the text quotes the rule that did, such as a setting.
  if (f.editorconfig.found && hasForm && f.editorconfig.target != form) {
    const std::string ec =
        "`.editorconfig` (" + f.editorconfig.source + ") says " + eolWord(f.editorconfig.target);
    d.why = f.git.eol == GitEol::TARGET
                ? ec + " where `.gitattributes` says " + eolWord(form) + ": change one of them"
                : ec + " where git checks it out with " + eolWord(form) + " (" + f.checkout.rule +
                      "): change one of them";
    // The command settles the conflict in git's favour with a section appended to the
    // .editorconfig beside the file, as later sections override earlier ones. For src/a.txt and LF
    // it adds [/a.txt] and end_of_line = lf to src/.editorconfig. The newline in front keeps the
    // header off an unfinished last line.
    d.command = "printf '\\n%s\\nend_of_line = %s\\n' " + quoted(editorconfigSection(f.path)) +
                " " + eolWord(form) + " >> " + quoted(folderOf(f.path) + ".editorconfig") + " && " +
                toCheckoutForm(f.path);
    return d;
  }
  if (f.builtin.found && hasForm && f.builtin.target != form) {
    // A built-in rule for CR LF is worded as the batch file case, and any other as the #! case; a
    // new kind of built-in rule would need its own text here.
    d.why = std::string(f.builtin.target == LineEndingKind::DOS
                            ? "a batch file that git checks out with LF, which cmd.exe mis-reads"
                            : "a file that starts with #! that git checks out with CR LF, which "
                              "makes the CR part of its interpreter's name") +
            " (" + f.checkout.rule + ")";
    d.command = addAttribute(f.path, std::string("eol=") + eolWord(f.builtin.target)) + " && " +
                toCheckoutForm(f.path);
    return d;
  }
  // The setting is blamed only if the checkout rule itself mentions it, so a file whose CR LF
  // comes from an attribute is not explained this way. A lookup that finds nothing also rules it
  // out, because the origin is needed below.
  const GitSetting* autocrlf = settingNamed(settings, "core.autocrlf");
  if (!settings.windows && settings.checkout.autocrlf == 1 && hasForm &&
      form == LineEndingKind::DOS && autocrlf != nullptr &&
      f.checkout.rule.find("core.autocrlf=true") != std::string::npos) {
    d.why = "core.autocrlf=true (" + autocrlf->origin +
            ") makes git write CR LF on a system whose own line ending is LF";
    // Turns "file:.git/config" into ".git/config" by dropping five characters. Any other kind of
    // origin leaves file empty, and the command then unsets the setting without naming a file.
    const std::string file =
        autocrlf->origin.rfind("file:", 0) == 0 ? autocrlf->origin.substr(5) : std::string();
    // Without it, git converts nothing on checkout: the file as committed.
    const std::string asCommitted = f.index == "lf"     ? "eolmorph-inplace -u -q -- " + name
                                    : f.index == "crlf" ? "eolmorph-inplace -d -q -- " + name
                                                        : toCheckoutForm(f.path);
    // The setting goes first and the file is rewritten only if that worked, so the new form is not
    // at odds with a setting still in force. An index copy in LF or CR LF tells the form directly;
    // other copies go through the checkout rules.
    d.command = (file.empty() ? std::string("git config --unset core.autocrlf")
                              : "git config --file " + quoted(file) + " --unset core.autocrlf") +
                " && " + asCommitted;
    return d;
  }
  // Only real line endings are compared. A file without any, a binary or a missing one cannot
  // contradict the form, while a mixed one differs from either form.
  if (hasForm && (f.worktree == "lf" || f.worktree == "crlf" || f.worktree == "mixed") &&
      f.worktree != (form == LineEndingKind::DOS ? "crlf" : "lf")) {
    d.why = "the work tree is " + worktreeForm(f.worktree) + " but git writes " + formWord(form) +
            " here (" + f.checkout.rule + ")";
    d.command = toCheckoutForm(f.path);
    return d;
  }
  // Reached only when no check above has explained the file, so the cause is given simply as git
  // status reporting it.
  if (f.phantom) {
    d.why = "git status shows it modified by its line endings only";
    d.command = "git checkout -- " + name;
    return d;
  }
  d.disagrees = 0;
  return d;
}

// Fills settings and facts in the order that diagnose and formatDoctor need them. On 0 the facts
// may be incomplete and must not be used; on 1 with no facts, git tracks nothing under paths.
int gatherDoctorFacts(const std::vector<std::string>& paths, DoctorSettings* settings,
                      std::vector<DoctorFacts>* facts, std::string* problem) {
  facts->clear();
  GitWorkTree tree;
  if (!findGitWorkTree(&tree, problem))
    return 0;
  if (!tree.found) {
    *problem = "--doctor needs a git work tree: " + tree.notFound;
    return 0;
  }
  settings->checkout.autocrlf = tree.autocrlf;
  settings->checkout.eolCrlf = tree.eolCrlf;
#ifdef _WIN32
  settings->windows = 1;
#endif
  settings->settings.clear();
  for (const char* name : {"core.autocrlf", "core.eol", "core.safecrlf"}) {
    GitSetting g;
    g.name = name;
    std::string out;
    std::string ignored;
    // Git answers with the origin, a tab and the value, as "file:.git/config", then "true" and a
    // newline, which is cut off. If the call fails, the setting keeps an empty value and counts as
    // not set, and its error text is dropped.
    if (runGitCollecting({"config", "--show-origin", "--get", name}, "", 1, &out, &ignored)) {
      const std::size_t tab = out.find('\t');
      if (tab != std::string::npos) {
        g.origin = out.substr(0, tab);
        g.value = out.substr(tab + 1, out.find_first_of("\r\n", tab) - tab - 1);
      }
    }
    // Added even when unset, so that the report mentions each of the three.
    settings->settings.push_back(g);
  }

  if (!listEolFacts(paths, facts, problem))
    return 0;
  if (facts->empty())
    return 1;

  std::vector<std::string> names;
  names.reserve(facts->size());
  for (const DoctorFacts& f : *facts)
    names.push_back(f.path);
  // The loop below pairs rules[i] with facts[i], so names must keep the order of facts, with none
  // left out.
  std::vector<GitEolRule> rules;
  if (!queryGitEolRules(names, 0, &rules, problem))
    return 0;

  // Modified, and modified once CR is ignored: two git diff runs for all of them.
  std::unordered_set<std::string> modified;
  // A file in modified but not in this set differs from the index by CR at line ends alone, which
  // is what phantom means.
  std::unordered_set<std::string> changedBeyondCr;
  std::string out;
  if (!runGitCollecting({"diff", "--name-only", "-z"}, "", 0, &out, problem))
    return 0;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    modified.insert(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  out.clear();
  if (!runGitCollecting({"diff", "--numstat", "--ignore-cr-at-eol", "-z"}, "", 0, &out, problem))
    return 0;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    const std::string entry = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    // An entry reads added, tab, deleted, tab, path. In "3\t1\ta.txt" the second tab is at 3, and
    // the three characters before it are compared with "0\t0". Binary files show dashes for the
    // counts and so are kept as changed.
    const std::size_t second = entry.find('\t', entry.find('\t') + 1);
    if (second != std::string::npos && entry.compare(0, second, "0\t0") != 0)
      changedBeyondCr.insert(entry.substr(second + 1));
  }
  // The final slash keeps the prefix test from taking /work/repo2 for something inside /work/repo.
  const std::string top = tree.top.back() == '/' ? tree.top : tree.top + "/";
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  EditorconfigCache cache;
  for (std::size_t i = 0; i < facts->size(); ++i) {
    DoctorFacts& f = (*facts)[i];
    f.git = rules[i];
    f.encoding = rules[i].encoding;
    // Two naming schemes meet here: ls-files gave paths from the current folder, while git diff
    // gives them from the top of the work tree. In /r/src, "a.txt" becomes /r/src/a.txt and, with
    // /r/ removed, "src/a.txt", which can be looked up in the sets.
    const std::string absolute = (cwd / fs::u8path(f.path)).lexically_normal().generic_u8string();
    const std::string fromTop =
        absolute.compare(0, top.size(), top) == 0 ? absolute.substr(top.size()) : f.path;
    f.modified = modified.count(fromTop) != 0;
    f.phantom = f.modified && changedBeyondCr.count(fromTop) == 0;
    // Files that git leaves alone are not opened or matched against .editorconfig. Those facts
    // keep their initial values for them.
    if (f.git.eol != GitEol::LEAVE_ALONE) {
      std::string trouble;
      if (!editorconfigRuleFor(absolute, &cache, &f.editorconfig, &trouble)) {
        // The cache is cleared on both ways out of this loop, here and after it.
        clearEditorconfigCache(&cache);
        *problem = trouble;
        return 0;
      }
      const std::string start = firstBytesOf(absolute);
      f.builtin = builtinRuleFor(absolute, start);
      // Recognized by its byte order mark alone, in either byte order. The comparison is exact, so
      // it relies on firstBytesOf returning just two bytes.
      f.utf16 = start == "\xff\xfe" || start == "\xfe\xff";
    }
    // What git writes can depend on the committed copy: under automatic detection it does not
    // convert one that already holds CR LF. Everything but binary, CR LF and mixed counts as
    // normalized, including a file with no line ending.
    const IndexCopy copy = f.index == "-text"                        ? IndexCopy::BINARY
                           : f.index == "crlf" || f.index == "mixed" ? IndexCopy::CRLF
                                                                     : IndexCopy::NORMALIZED;
    f.checkout = decideCheckout(f.git, settings->checkout, copy);
  }
  clearEditorconfigCache(&cache);
  return 1;
}

// Diagnoses are matched to facts by position, so both vectors need the same length and order. With
// json set, each line is an object of its own, the settings first and then one per file shown.
std::string formatDoctor(const DoctorSettings& settings, const std::vector<DoctorFacts>& facts,
                         const std::vector<Diagnosis>& diagnoses, int json) {
  std::string out;
  if (json) {
    out += "{\"type\":\"git_settings\"";
    for (const GitSetting& g : settings.settings)
      out += "," + jsonString(g.name) + ":" +
             (g.value.empty() ? std::string("null")
                              : "{\"value\":" + jsonString(g.value) +
                                    ",\"origin\":" + jsonString(g.origin) + "}");
    out += "}\n";
  } else {
    out += "git:";
    // Gives a line such as "git: core.autocrlf=true (file:.git/config), core.eol not set": a space
    // before the first setting, a comma before the later ones.
    const char* between = " ";
    for (const GitSetting& g : settings.settings) {
      out += between;
      out += g.value.empty()
                 ? g.name + " not set"
                 : g.name + "=" + displayName(g.value) + " (" + displayName(g.origin) + ")";
      between = ", ";
    }
    out += "\n";
  }
  // An empty string stands for an absent fact, and JSON readers get null for it.
  const auto text = [](const std::string& s) { return s.empty() ? "null" : jsonString(s); };
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const DoctorFacts& f = facts[i];
    const Diagnosis& d = diagnoses[i];
    // A file in agreement is shown only if it was asked for by name; a run over a folder thus
    // lists just the files with something to explain.
    if (!d.disagrees && !f.named)
      continue;
    const std::string form = f.checkout.verdict == PolicyVerdict::TARGET
                                 ? std::string(eolWord(f.checkout.target))
                                 : std::string();
    const std::string ec = f.editorconfig.found ? eolWord(f.editorconfig.target) : "";
    if (json) {
      out += "{\"type\":\"doctor\",\"path\":" + jsonString(f.path) + ",\"index\":" + text(f.index) +
             ",\"worktree\":" + text(f.worktree) + ",\"attributes\":" + text(f.attributes) +
             ",\"working_tree_encoding\":" + text(f.encoding) + ",\"editorconfig\":" + text(ec) +
             ",\"editorconfig_file\":" + text(f.editorconfig.found ? f.editorconfig.source : "") +
             ",\"builtin\":" + text(f.builtin.rule) + ",\"checkout\":" + text(form) +
             ",\"checkout_rule\":" + text(f.checkout.rule) +
             ",\"modified\":" + (f.modified ? "true" : "false") +
             ",\"phantom\":" + (f.phantom ? "true" : "false") +
             ",\"disagrees\":" + (d.disagrees ? "true" : "false") +
             ",\"diagnosis\":" + text(d.why) + ",\"command\":" + text(d.command) + "}\n";
      continue;
    }
    out +=
        displayName(f.path) + ": index " + f.index + ", work tree " +
        (f.worktree.empty() ? std::string("missing") : f.worktree) + ", .gitattributes " +
        (f.attributes.empty() ? std::string("none") : displayName(f.attributes)) +
        (f.encoding.empty() ? std::string() : " working-tree-encoding=" + displayName(f.encoding)) +
        ", .editorconfig " +
        (ec.empty() ? std::string("none") : ec + " (" + displayName(f.editorconfig.source) + ")") +
        (f.builtin.found ? ", " + f.builtin.rule : std::string()) + ", checkout " +
        (form.empty() ? std::string("as committed") : form) + ", git status " +
        (f.phantom    ? "modified by line endings only"
         : f.modified ? "modified"
                      : "clean") +
        "\n";
    if (d.disagrees)
      out += "  " + displayName(d.why) + ": " + displayName(d.command) + "\n";
    else
      out += "  the facts agree\n";
  }
  return out;
}

// Works in two passes. The first counts forms by extension and picks one for each; the second
// looks for files that their extension's rule does not suit. Lines go from general to exact,
// because the last matching line wins in a .gitattributes: text=auto, then extensions, then single
// paths.
std::string suggestGitattributes(const std::vector<SuggestedFile>& files) {
  struct Extension {
    std::size_t lf = 0;
    std::size_t crlf = 0;
    std::size_t binary = 0;
    std::size_t text = 0;
  };
  std::map<std::string, Extension> byExtension;
  for (const SuggestedFile& f : files) {
    const std::string ext = extensionOf(f.path);
    if (ext.empty())
      continue;
    Extension& e = byExtension[ext];
    // A mixed file, or one without line endings, counts as text but gives no vote for either form.
    if (f.worktree == "-text")
      ++e.binary;
    else
      ++e.text;
    e.lf += f.worktree == "lf";
    e.crlf += f.worktree == "crlf";
  }
  // Each extension's form: binary when all its files are; else the form most of its files
  // hold, LF on a tie (as -o auto chooses); batch files CR LF, as cmd.exe needs them.
  std::map<std::string, std::string> form;
  // With three CR LF files and two LF ones an extension gets crlf; with two of each, lf. If its
  // text files hold neither form purely, it gets no line and stays under text=auto. Lower case
  // serves only to spot batch files: the patterns keep their case, so TXT and txt are counted
  // apart.
  for (const auto& [ext, e] : byExtension) {
    std::string lower;
    for (const char c : ext)
      lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "bat" || lower == "cmd")
      form[ext] = e.text != 0 || e.binary == 0 ? "crlf" : "binary";
    else if (e.text == 0)
      form[ext] = "binary";
    else if (e.lf + e.crlf != 0)
      form[ext] = e.crlf > e.lf ? "crlf" : "lf";
  }
  std::string out =
      "# Suggested by eolmorph-inplace --suggest-gitattributes: the line endings this tree\n"
      "# holds, pinned. Git normalizes every text file it takes for text.\n"
      "* text=auto\n";
  // The map is sorted, so the same tree gives the same text each time.
  for (const auto& [ext, f] : form)
    out += "*." + ext + (f == "binary" ? " binary" : " eol=" + f) + "\n";
  std::string binaries;
  std::string scripts;
  std::string outliers;
  for (const SuggestedFile& f : files) {
    const std::string ext = extensionOf(f.path);
    const auto known = form.find(ext);
    // Empty when the file has no extension or its extension got no form; such files can still get
    // a line of their own as binaries or scripts.
    const std::string want = ext.empty() || known == form.end() ? std::string() : known->second;
    if (f.worktree == "-text" && want != "binary") {
      binaries += patternFor(f.path) + " binary\n";
      continue;
    }
    // The kernel would take a CR at the end of the #! line as part of the interpreter's name, so
    // LF overrides the extension's form. Leaving the loop early keeps the file from also being
    // reported against that form.
    if (f.shebang && want != "lf") {
      scripts += patternFor(f.path) + " eol=lf\n";
      if (f.worktree == "crlf" || f.worktree == "mixed")
        outliers += "#   " + displayName(f.path) + ": " + f.worktree + ", where #! needs lf\n";
      continue;
    }
    // Files with no line ending, and missing ones, are not outliers, since no rule contradicts
    // them.
    if ((want == "lf" || want == "crlf") &&
        (f.worktree == "lf" || f.worktree == "crlf" || f.worktree == "mixed") && f.worktree != want)
      outliers += "#   " + displayName(f.path) + ": " + f.worktree + ", not " + want + "\n";
  }
  if (!binaries.empty())
    out += "# Binary files among text files of their extension.\n" + binaries;
  if (!scripts.empty())
    out += "# Files an interpreter reads from their #! line.\n" + scripts;
  // Outliers are written as comments, so they inform the reader without changing what git does.
  if (!outliers.empty())
    out +=
        "# Outliers, which these rules want otherwise (eolmorph-inplace --policy --git\n"
        "# converts them):\n" +
        outliers;
  return out;
}

int gatherSuggestedFiles(const std::vector<std::string>& paths, std::vector<SuggestedFile>* files,
                         std::string* problem) {
  files->clear();
  GitWorkTree tree;
  if (!findGitWorkTree(&tree, problem))
    return 0;
  if (!tree.found) {
    *problem = "--suggest-gitattributes needs a git work tree: " + tree.notFound;
    return 0;
  }
  std::vector<DoctorFacts> facts;
  // Asks for paths from the top of the work tree: the suggested patterns are anchored there, and
  // the files are opened below as top plus path, whatever the current folder.
  if (!listEolFacts(paths, &facts, problem, 1))
    return 0;
  const std::string top = tree.top.back() == '/' ? tree.top : tree.top + "/";
  files->reserve(facts.size());
  for (DoctorFacts& f : facts) {
    SuggestedFile s;
    s.worktree = f.worktree;
    // Only files with line endings are opened to look for #!; for the others shebang keeps its
    // initial value.
    if (f.worktree == "lf" || f.worktree == "crlf" || f.worktree == "mixed")
      s.shebang = firstBytesOf(top + f.path) == "#!";
    // The path is moved out of the fact, so this has to follow its use in the read above.
    s.path = std::move(f.path);
    files->push_back(std::move(s));
  }
  return 1;
}
