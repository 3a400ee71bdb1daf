#include "inplace/policy/policy.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "inplace/policy/staged_editorconfig.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

std::string editorconfigText(const EditorconfigRule& rule) {
  return "end_of_line = " + rule.value + " from " +
         (rule.source.empty() ? std::string(".editorconfig") : rule.source);
}

std::string charsetText(const EditorconfigRule& rule) {
  return "charset = " + rule.charset + " from " +
         (rule.charsetSource.empty() ? std::string(".editorconfig") : rule.charsetSource);
}

/// path made absolute (from the current directory, cwd) and normal, with '/' between names.
std::string absoluteOf(const fs::path& cwd, const std::string& path) {
  const fs::path given = fs::u8path(path);
  return (given.is_absolute() ? given : cwd / given).lexically_normal().generic_u8string();
}

/// Whether git normalizes the file only as text=auto does, by what it holds: text=auto
/// itself, and core.autocrlf for what is staged (it is no rule for the work tree, whose
/// form the other rules and the command line give).
int gitDetects(const GitEolRule& git, const PolicySettings& settings) {
  return git.autoText || (settings.cached && git.eol == GitEol::NONE && settings.gitNormalizes);
}

/// What makes git normalize a file only by what it holds (gitDetects).
std::string autoRuleOf(const GitEolRule& git) {
  return git.autoText ? git.rule + " from .gitattributes" : std::string("core.autocrlf");
}

/// The rule of a file that autoRule covers and git takes for binary.
std::string binaryText(const std::string& autoRule) {
  return autoRule + ", which git takes for binary";
}

/// The built-in rule of the file at path, when the run counts them and no rule of git's
/// keeps its bytes as they are.
BuiltinRule builtinRuleOf(const std::string& path, const GitEolRule& git,
                          const PolicySettings& settings) {
  if (!settings.builtinRules || git.eol == GitEol::LEAVE_ALONE)
    return BuiltinRule();
  BuiltinRule b = builtinRuleFor(path, std::string_view());
  return b.found ? b : builtinRuleFor(path, firstBytesOf(path));
}

/// Files a thread takes at a time.
constexpr std::size_t kFilesATurn = 64;

/// The .editorconfig lookups of a run, shared out among threads: the library's parse of
/// every file is most of a policy's time, and it keeps no state between calls.
struct Lookups {
  const std::vector<std::string>* absolute = nullptr;
  const std::vector<GitEolRule>* git = nullptr;
  const PolicySettings* settings = nullptr;
  std::vector<PolicyDecision>* decisions = nullptr;
  /// With settings->cached: the index's .editorconfig files, and the top they mirror.
  const EditorconfigMirror* mirror = nullptr;
  std::string inTop;
  std::atomic<std::size_t> next{0};
  std::atomic<int> outOfMemory{0};  ///< A thread ran out of it: the rules are not all known.
  std::vector<EditorconfigCache>* caches = nullptr;  ///< One for each thread, when kept
  std::atomic<std::size_t> nextCache{0};
};

void lookUpEach(Lookups* work, EditorconfigCache* cache);

void lookUp(void* context) {
  Lookups* work = static_cast<Lookups*>(context);
  // (A mirror of what is staged is this call's own: a cache that holds it is not kept.)
  EditorconfigCache own;
  EditorconfigCache* cache =
      work->caches && !work->mirror ? &(*work->caches)[work->nextCache++] : &own;
  if (work->mirror)
    keepToMirror(*work->mirror, cache);
  try {
    lookUpEach(work, cache);
  } catch (const std::bad_alloc&) {
    work->outOfMemory = 1;
    work->next = work->absolute->size();  // the other threads stop too
  }
  clearEditorconfigCache(&own);
}

void lookUpEach(Lookups* work, EditorconfigCache* cache) {
  const std::size_t n = work->absolute->size();
  for (std::size_t start = work->next.fetch_add(kFilesATurn); start < n;
       start = work->next.fetch_add(kFilesATurn)) {
    for (std::size_t i = start; i < std::min(n, start + kFilesATurn); ++i) {
      const GitEolRule& git = (*work->git)[i];
      EditorconfigRule editorconfig;
      std::string trouble;
      PolicyDecision& d = (*work->decisions)[i];
      const std::string& path = (*work->absolute)[i];
      const int mirrored = work->mirror && path.compare(0, work->inTop.size(), work->inTop) == 0;
      const int found = git.eol == GitEol::LEAVE_ALONE ||
                        editorconfigRuleFor(mirrored ? mirroredPath(*work->mirror, path) : path,
                                            cache, &editorconfig, &trouble);
      if (mirrored) {
        editorconfig.source = unmirrored(*work->mirror, editorconfig.source);
        editorconfig.charsetSource = unmirrored(*work->mirror, editorconfig.charsetSource);
        trouble = unmirrored(*work->mirror, trouble);
      }
      if (!found) {
        d.verdict = PolicyVerdict::ERROR;
        d.rule = trouble;
        continue;
      }
      const BuiltinRule builtin = builtinRuleOf(path, git, *work->settings);
      d = decidePolicy(git, editorconfig, *work->settings, IndexCopy::NORMALIZED, builtin);
      decideEncoding(git, editorconfig, &d);
      if (d.verdict == PolicyVerdict::CONFLICT && !d.encodingRule.empty())
        continue;  // of encodings: whatever git makes of its index copy
      if (gitDetects(git, *work->settings)) {
        const PolicyDecision kept =
            decidePolicy(git, editorconfig, *work->settings, IndexCopy::CRLF, builtin);
        d.autoText = 1;
        d.keptVerdict = kept.verdict;
        d.keptTarget = kept.target;
        if (kept.verdict != PolicyVerdict::KEPT_CRLF)
          d.keptRule = kept.rule;
        d.autoRule = autoRuleOf(git);
      }
    }
  }
}

/// Whether a ".git" is in folder or above it: a work tree whose rules git alone can read.
int underGitFolder(const std::string& absolute) {
  std::error_code ec;
  for (fs::path at = fs::u8path(absolute).parent_path();; at = at.parent_path()) {
    if (fs::exists(at / ".git", ec))
      return 1;
    if (at == at.parent_path() || at.empty())
      return 0;
  }
}

/// Refuses a .gitattributes in top or a folder between it and a path that is there but not
/// a regular file: git would read a FIFO for ever, and a device for what it holds. (Git
/// does not follow a symbolic link named .gitattributes in the work tree.)
int gitattributesAreFiles(const std::string& top, const std::vector<std::string>& absolute,
                          std::string* problem) {
  const std::size_t least = top.back() == '/' ? top.size() : top.size() + 1;
  std::unordered_set<std::string> seen;
  for (const std::string& path : absolute) {
    for (std::size_t end = path.find_last_of('/'); end != std::string::npos && end + 1 >= least;
         end = path.find_last_of('/', end - 1)) {
      std::string file = path.substr(0, end + 1);  // the folder, with its '/'
      if (!seen.insert(file).second)
        break;  // it and the folders above it are looked at already
      file += ".gitattributes";
      std::error_code ec;
      const fs::file_type type = fs::symlink_status(fs::u8path(file), ec).type();
      if (type != fs::file_type::not_found && type != fs::file_type::regular &&
          type != fs::file_type::symlink && type != fs::file_type::none) {
        *problem = file + " is not a regular file: its rules cannot be read";
        return 0;
      }
      if (end == 0)
        break;
    }
  }
  return 1;
}

/// Scans, through one git process, the index copies of the paths absolute[i] inside the work
/// tree for which wanted(i) holds (a name git's line-based input cannot carry has no copy to
/// tell); (*scans)[k] is that of path (*index)[k].
template <typename Wanted>
int scanIndexCopies(const GitWorkTree& tree, const std::vector<std::string>& absolute,
                    Wanted wanted, std::vector<std::size_t>* index, std::vector<StagedScan>* scans,
                    std::string* problem) {
  const std::string inside = tree.top.back() == '/' ? tree.top : tree.top + "/";
  std::vector<GitFile> copies;
  for (std::size_t i = 0; i < absolute.size(); ++i)
    if (wanted(i) && absolute[i].compare(0, inside.size(), inside) == 0 &&
        absolute[i].find_first_of("\r\n") == std::string::npos) {
      copies.emplace_back();
      copies.back().blob = ":0:" + absolute[i].substr(inside.size());
      index->push_back(i);
    }
  return copies.empty() || scanStagedFiles(copies, {}, scans, problem);
}

/// The form git checks each path out in (decideCheckout), by its rule in git and its index
/// copy, all copies read through one git process.
int decideCheckouts(const GitWorkTree& tree, const std::vector<std::string>& absolute,
                    const std::vector<GitEolRule>& git, std::vector<PolicyDecision>* decisions,
                    std::string* problem) {
  if (!tree.found) {
    *problem = "-o checkout is what git writes: " +
               (tree.notFound.empty() ? std::string("not in a git work tree") : tree.notFound);
    return 0;
  }
  CheckoutConfig config;
  config.autocrlf = tree.autocrlf;
  config.eolCrlf = tree.eolCrlf;
  for (PolicyDecision& d : *decisions) {
    d.verdict = PolicyVerdict::NO_TARGET;
    d.rule = "not tracked: git checks nothing out";
  }
  std::vector<std::size_t> index;
  std::vector<StagedScan> scans;
  if (!scanIndexCopies(
          tree, absolute, [](std::size_t) { return true; }, &index, &scans, problem))
    return 0;
  for (std::size_t k = 0; k < index.size(); ++k)
    if (scans[k].found)
      (*decisions)[index[k]] = decideCheckout(git[index[k]], config, indexCopyOf(scans[k]));
  return 1;
}

}  // namespace

std::string firstBytesOf(const std::string& path, std::size_t count) {
  FileHandle directory = kNoFile;
  std::string name;
  int symlinkOnPath = 0;
  int error = 0;
  std::string start;
  if (!openParentOf(path.c_str(), &directory, &name, &symlinkOnPath, &error))
    return start;
  FileIdentity identity;
  FileHandle file = kNoFile;
  if (statAt(directory, name.c_str(), &identity, &error) && identity.type == FileType::REGULAR &&
      openForReadingAt(directory, name.c_str(), &file, &error)) {
    unsigned char buf[16];
    count = count < sizeof buf ? count : sizeof buf;
    std::size_t have = 0;
    while (have < count) {
      const long got = readSome(file, buf + have, count - have, &error);
      if (got <= 0)
        break;
      have += static_cast<std::size_t>(got);
    }
    start.assign(reinterpret_cast<const char*>(buf), have);
    closeFile(file, &error);
  }
  closeFile(directory, &error);
  return start;
}

BuiltinRule builtinRuleFor(std::string_view path, std::string_view start) {
  BuiltinRule b;
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string suffix;
  if (name.size() >= 4)
    for (const char c : name.substr(name.size() - 4))
      suffix += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (suffix == ".bat" || suffix == ".cmd") {
    b.found = 1;
    b.target = LineEndingKind::DOS;
    b.rule = "built-in crlf for *" + suffix;
  } else if (start.substr(0, 2) == "#!") {
    b.found = 1;
    b.target = LineEndingKind::UNIX;
    b.rule = "built-in lf for a file that starts with #!";
  }
  return b;
}

PolicyDecision decidePolicy(const GitEolRule& git, const EditorconfigRule& editorconfig,
                            const PolicySettings& settings, IndexCopy index,
                            const BuiltinRule& builtin) {
  PolicyDecision d;
  const std::string gitText = git.rule + " from .gitattributes";
  if (git.eol == GitEol::LEAVE_ALONE) {
    // Git keeps these bytes as they are; no other rule may change them (an end_of_line for
    // "*" would otherwise reach every image).
    d.verdict = PolicyVerdict::LEAVE_ALONE;
    d.rule = gitText;
    return d;
  }
  const int byAutocrlf = settings.cached && git.eol == GitEol::NONE && settings.gitNormalizes;
  if (gitDetects(git, settings) && index != IndexCopy::NORMALIZED) {
    const std::string autoText = autoRuleOf(git);
    if (index == IndexCopy::BINARY) {
      d.verdict = PolicyVerdict::LEAVE_ALONE;
      d.rule = binaryText(autoText);
    } else if (editorconfig.found && builtin.found && builtin.target != editorconfig.target) {
      d.verdict = PolicyVerdict::CONFLICT;
      d.rule = editorconfigText(editorconfig) + ", but " + builtin.rule;
    } else if (editorconfig.found) {
      // Git converts it neither way (its eol included): the .editorconfig alone says.
      d.verdict = PolicyVerdict::TARGET;
      d.target = editorconfig.target;
      d.rule = editorconfigText(editorconfig);
    } else if (builtin.found) {
      d.verdict = PolicyVerdict::TARGET;
      d.target = builtin.target;
      d.rule = builtin.rule;
    } else {
      d.verdict = PolicyVerdict::KEPT_CRLF;
      d.rule = autoText;
    }
    return d;
  }
  if (git.eol == GitEol::TARGET && editorconfig.found && git.target != editorconfig.target) {
    d.verdict = PolicyVerdict::CONFLICT;
    d.rule = gitText + ", but " + editorconfigText(editorconfig);
    return d;
  }
  // A built-in rule gives way to none: a rule that says otherwise contradicts it.
  const int explicitTarget = git.eol == GitEol::TARGET || editorconfig.found;
  const LineEndingKind explicitKind = git.eol == GitEol::TARGET ? git.target : editorconfig.target;
  if (builtin.found && explicitTarget && explicitKind != builtin.target) {
    d.verdict = PolicyVerdict::CONFLICT;
    d.rule = (git.eol == GitEol::TARGET ? gitText : editorconfigText(editorconfig)) + ", but " +
             builtin.rule;
    return d;
  }
  const int normalized = git.normalized || byAutocrlf;
  if (settings.cached && normalized) {
    d.verdict = PolicyVerdict::TARGET;
    d.target = LineEndingKind::UNIX;
    d.rule = (byAutocrlf ? std::string("core.autocrlf") : gitText) + ": git stores it with lf";
    return d;
  }
  d.verdict = PolicyVerdict::TARGET;
  if (git.eol == GitEol::TARGET) {
    d.target = git.target;
    d.rule = gitText;
    if (editorconfig.found)
      d.rule += " and " + editorconfigText(editorconfig);
  } else if (editorconfig.found) {
    d.target = editorconfig.target;
    d.rule = editorconfigText(editorconfig);
  } else if (builtin.found) {
    d.target = builtin.target;
    d.rule = builtin.rule;
  } else if (settings.commandLine != LineEndingKind::MIXED) {
    d.target = settings.commandLine;
    d.rule = git.eol == GitEol::TEXT ? gitText + " without eol: " + settings.targetGiven + "'s " +
                                           eolWord(settings.commandLine)
                                     : settings.targetGiven;
  } else {
    d.verdict = PolicyVerdict::NO_TARGET;
    d.rule = git.eol == GitEol::TEXT ? gitText + ", no eol" : std::string("no rule");
  }
  return d;
}

namespace {

void decideEncodingOf(const GitEolRule& git, const EditorconfigRule& editorconfig,
                      PolicyDecision* d);

}  // namespace

void decideEncoding(const GitEolRule& git, const EditorconfigRule& editorconfig,
                    PolicyDecision* d) {
  decideEncodingOf(git, editorconfig, d);
  d->stagedEncoding = git.units != TextEncoding::BYTES ? TextEncoding::BYTES : d->encoding;
}

namespace {

void decideEncodingOf(const GitEolRule& git, const EditorconfigRule& editorconfig,
                      PolicyDecision* d) {
  d->encoding = git.units;
  d->eitherOrder = git.eitherOrder;
  d->encodingRule.clear();
  d->bytesByRule = 0;
  const int byGit = !git.encoding.empty();
  const int charsetUnits = editorconfig.charsetFound && editorconfig.units != TextEncoding::BYTES;
  const std::string gitText = "working-tree-encoding=" + git.encoding + " from .gitattributes";
  if (!charsetUnits) {
    if (git.units != TextEncoding::BYTES)
      d->encodingRule = gitText;
    else
      d->bytesByRule = byGit || editorconfig.charsetFound;
    return;
  }
  if (!byGit) {
    d->encoding = editorconfig.units;
    d->encodingRule = charsetText(editorconfig);
    return;
  }
  const int agree = git.units != TextEncoding::BYTES &&
                    unitWidth(git.units) == unitWidth(editorconfig.units) &&
                    (git.units == editorconfig.units || git.eitherOrder);
  if (!agree) {
    d->verdict = PolicyVerdict::CONFLICT;
    d->rule = gitText + ", but " + charsetText(editorconfig);
    d->encodingRule = d->rule;
    d->encoding = TextEncoding::BYTES;
    d->eitherOrder = 0;
    d->autoText = 0;
    return;
  }
  d->encoding = editorconfig.units;
  d->eitherOrder = 0;
  d->encodingRule = gitText + " and " + charsetText(editorconfig);
}

}  // namespace

PolicyDecision decideCheckout(const GitEolRule& git, const CheckoutConfig& config,
                              IndexCopy index) {
  PolicyDecision d;
  if (git.eol == GitEol::LEAVE_ALONE) {
    d.verdict = PolicyVerdict::LEAVE_ALONE;
    d.rule = git.rule + " from .gitattributes";
    return d;
  }
  const std::string autocrlfText =
      config.autocrlf == 2 ? "core.autocrlf=input" : "core.autocrlf=true";
  std::string why;   // what makes git convert it
  int onlyText = 1;  // only a copy git takes for text, holding no CR, is converted
  int toCrlf = 0;    // what it converts gets CR LF on checkout
  if (git.eol == GitEol::NONE) {
    if (config.autocrlf == 0) {
      d.verdict = PolicyVerdict::NO_TARGET;
      d.rule = "no rule: git checks it out as committed";
      return d;
    }
    why = autocrlfText;
    toCrlf = config.autocrlf == 1;
  } else {
    why = git.rule + " from .gitattributes";
    onlyText = git.autoText;
    if (git.eol == GitEol::TARGET) {
      toCrlf = git.target == LineEndingKind::DOS;
    } else {
      // text or text=auto without eol: core.autocrlf, else core.eol, says which.
      toCrlf = config.autocrlf == 1 || (config.autocrlf == 0 && config.eolCrlf);
      if (config.autocrlf != 0)
        why += " and " + autocrlfText;
      else if (config.eolCrlf)
        why += " and core.eol=crlf";
    }
  }
  if (onlyText && index == IndexCopy::BINARY) {
    d.verdict = PolicyVerdict::LEAVE_ALONE;
    d.rule = binaryText(why);
    return d;
  }
  d.verdict = PolicyVerdict::TARGET;
  if (toCrlf && !(onlyText && index == IndexCopy::CRLF)) {
    d.target = LineEndingKind::DOS;
    d.rule = why + ": git checks it out with crlf";
  } else if (index == IndexCopy::BINARY) {
    d.verdict = PolicyVerdict::NO_TARGET;  // as committed, whatever that holds
    d.rule = why + ": git checks it out as committed";
  } else {
    d.target = index == IndexCopy::CRLF ? LineEndingKind::DOS : LineEndingKind::UNIX;
    d.rule = why + (index == IndexCopy::CRLF ? ": git checks it out as committed, with crlf"
                                             : ": git checks it out with lf");
  }
  return d;
}

IndexCopy indexCopyOf(const StagedScan& scan) {
  if (!scan.found)
    return IndexCopy::NORMALIZED;
  if (scan.gitBinary)
    return IndexCopy::BINARY;
  return scan.counts.crlf != 0 ? IndexCopy::CRLF : IndexCopy::NORMALIZED;
}

void applyIndexCopy(PolicyDecision* d, IndexCopy index) {
  if (!d->autoText || index == IndexCopy::NORMALIZED)
    return;
  if (index == IndexCopy::BINARY) {
    d->verdict = PolicyVerdict::LEAVE_ALONE;
    d->rule = binaryText(d->autoRule);
  } else {
    d->verdict = d->keptVerdict;
    d->target = d->keptTarget;
    d->rule = std::move(d->keptVerdict == PolicyVerdict::KEPT_CRLF ? d->autoRule : d->keptRule);
  }
  d->autoText = 0;
}

int decidePolicies(const std::vector<std::string>& paths, const PolicySettings& settings,
                   std::vector<PolicyDecision>* decisions, std::string* problem) {
  decisions->clear();
  problem->clear();
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) {
    *problem = "cannot tell the current directory: " + ec.message();
    return 0;
  }
  std::vector<std::string> absolute;
  absolute.reserve(paths.size());
  for (const std::string& path : paths)
    absolute.push_back(absoluteOf(cwd, path));

  GitWorkTree tree;
  if (!findGitWorkTree(&tree, problem)) {
    // Without git, .gitattributes cannot be read; only a tree with none to read may go on.
    for (const std::string& path : absolute)
      if (underGitFolder(path)) {
        *problem += " (needed to read the .gitattributes of " + path + ")";
        return 0;
      }
    problem->clear();
  }
  // Where git should answer and did not, the rules cannot be told: rather nothing than a
  // guess.
  if (!tree.found && !tree.notFound.empty() &&
      (underGitFolder(absoluteOf(cwd, "x")) || std::getenv("GIT_DIR") != nullptr)) {
    *problem = tree.notFound + ", so the .gitattributes cannot be read";
    return 0;
  }
  PolicySettings effective = settings;
  effective.gitNormalizes = settings.gitNormalizes || tree.normalizes;

  // Git answers for the paths inside its work tree; asking for one outside would end it.
  std::vector<GitEolRule> git(paths.size());
  if (tree.found) {
    const std::string inside = tree.top.back() == '/' ? tree.top : tree.top + "/";
    std::vector<std::string> asked;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < absolute.size(); ++i)
      if (absolute[i].compare(0, inside.size(), inside) == 0) {
        asked.push_back(absolute[i]);
        index.push_back(i);
      }
    if (!gitattributesAreFiles(tree.top, asked, problem))
      return 0;
    std::vector<GitEolRule> answers;
    if (!queryGitEolRules(asked, settings.cached, &answers, problem))
      return 0;
    for (std::size_t k = 0; k < index.size(); ++k)
      git[index[k]] = answers[k];
  }

  decisions->assign(paths.size(), PolicyDecision());
  if (settings.checkout)
    return decideCheckouts(tree, absolute, git, decisions, problem);
  Lookups work;
  work.absolute = &absolute;
  work.git = &git;
  work.settings = &effective;
  work.decisions = decisions;
  work.inTop = tree.top.empty() || tree.top.back() == '/' ? tree.top : tree.top + "/";
  // This thread is one of them; should the system refuse a thread, fewer do the work.
  const std::size_t wanted = (paths.size() + kFilesATurn - 1) / kFilesATurn;
  std::vector<Thread> helpers(std::min<std::size_t>(
      wanted, settings.jobs > 1 ? static_cast<std::size_t>(settings.jobs - 1) : 0));
  work.caches = settings.caches;
  if (work.caches && work.caches->size() < helpers.size() + 1)
    work.caches->resize(helpers.size() + 1);
  // What is staged is governed by the staged .editorconfig files, as by the staged
  // .gitattributes. (Nothing between the making of their copies and their removal needs
  // memory of its own.)
  EditorconfigMirror mirror;
  if (settings.cached && tree.found) {
    if (!mirrorStagedEditorconfigs(tree.top, &mirror, problem))
      return 0;
    work.mirror = &mirror;
  }
  for (Thread& helper : helpers) {
    helper.run = lookUp;
    helper.context = &work;
    startThread(&helper);
  }
  lookUp(&work);
  for (Thread& helper : helpers)
    joinThread(&helper);
  removeEditorconfigMirror(&mirror);
  if (work.outOfMemory.load() != 0) {
    *problem = "out of memory reading the rules";
    return 0;
  }
  if (settings.cached || !tree.found)
    return 1;

  // A text=auto file with a target is left as it is when its index copy holds CR LF or is
  // binary to git: those copies, named by their paths in the index (a name git's line-based
  // input cannot carry has no copy to tell).
  const auto withTarget = [decisions](std::size_t i) {
    const PolicyDecision& d = (*decisions)[i];
    return d.autoText &&
           (d.verdict == PolicyVerdict::TARGET || d.verdict == PolicyVerdict::CONFLICT);
  };
  std::vector<std::size_t> index;
  std::vector<StagedScan> scans;
  if (!scanIndexCopies(tree, absolute, withTarget, &index, &scans, problem))
    return 0;
  for (std::size_t k = 0; k < index.size(); ++k)
    applyIndexCopy(&(*decisions)[index[k]], indexCopyOf(scans[k]));
  return 1;
}

const char* eolWord(LineEndingKind target) {
  switch (target) {
    case LineEndingKind::MAC:
      return "cr";
    case LineEndingKind::UNIX:
      return "lf";
    default:
      return "crlf";
  }
}
