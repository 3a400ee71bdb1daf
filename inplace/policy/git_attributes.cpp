#include "inplace/policy/git_attributes.h"

#include <cstring>

#include "inplace/git/git_command.h"

namespace {

/// The attributes asked for, in the order check-attr answers them for each path.
const char* const kAsked[] = {"text", "eol", "binary", "crlf", "working-tree-encoding"};
constexpr std::size_t kAskedCount = sizeof kAsked / sizeof kAsked[0];

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

void setWorkingTreeEncoding(GitEolRule* rule, const std::string& value) {
  struct Name {
    const char* name;
    TextEncoding encoding;
    int eitherOrder;
  };
  static const Name kNames[] = {
      {"utf-16", TextEncoding::UTF16BE, 1},       {"utf-16le", TextEncoding::UTF16LE, 0},
      {"utf-16le-bom", TextEncoding::UTF16LE, 0}, {"utf-16be", TextEncoding::UTF16BE, 0},
      {"utf-16be-bom", TextEncoding::UTF16BE, 0}, {"utf-32", TextEncoding::UTF32BE, 1},
      {"utf-32le", TextEncoding::UTF32LE, 0},     {"utf-32be", TextEncoding::UTF32BE, 0},
  };
  // git takes a name without the dash after "UTF" as the one with it ("UTF16LE-BOM" too).
  std::string name = lowered(value);
  if (name.size() > 3 && name.compare(0, 3, "utf") == 0 && name[3] != '-')
    name.insert(3, 1, '-');
  for (const Name& n : kNames) {
    if (name == n.name) {
      rule->units = n.encoding;
      rule->eitherOrder = n.eitherOrder;
      return;
    }
  }
}

int findGitWorkTree(GitWorkTree* tree, std::string* problem) {
  *tree = GitWorkTree();
  std::string out;
  // Quietly: outside a work tree git explains that it is not in one, which is no news here.
  if (!runGitCollecting({"rev-parse", "--show-toplevel"}, "", 1, &out, problem)) {
    if (problem->rfind("cannot run git", 0) == 0)
      return 0;
    tree->notFound = *problem;
    problem->clear();
    return 1;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  if (out.empty()) {
    tree->notFound = "git rev-parse --show-toplevel named no work tree";
    return 1;  // a bare repository, or inside its git folder
  }
  for (char& c : out)
    if (c == '\\')
      c = '/';
  tree->found = 1;
  tree->top = out;
  std::string autocrlf;
  std::string ignored;
  if (runGitCollecting({"config", "--get", "core.autocrlf"}, "", 1, &autocrlf, &ignored)) {
    autocrlf = lowered(autocrlf.substr(0, autocrlf.find_first_of("\r\n")));
    const auto either = [&](const char* const* words) {
      for (; *words; ++words)
        if (autocrlf == *words)
          return 1;
      return 0;
    };
    static const char* const kTrue[] = {"true", "yes", "on", "1", "input", nullptr};
    static const char* const kFalse[] = {"false", "no", "off", "0", nullptr};
    tree->normalizes = either(kTrue);
    tree->autocrlf = autocrlf == "input" ? 2 : tree->normalizes;
    // Any other value (a number, no value at all) is git's to read as true or false.
    std::string asBool;
    if (!tree->normalizes && !either(kFalse) &&
        runGitCollecting({"config", "--type=bool", "--get", "core.autocrlf"}, "", 1, &asBool,
                         &ignored))
      tree->autocrlf = tree->normalizes = asBool.rfind("true", 0) == 0;
  }
  std::string eol;
  if (runGitCollecting({"config", "--get", "core.eol"}, "", 1, &eol, &ignored))
    eol = lowered(eol.substr(0, eol.find_first_of("\r\n")));
#ifdef _WIN32
  tree->eolCrlf = eol != "lf";  // native, and unset, are CR LF here
#else
  tree->eolCrlf = eol == "crlf";
#endif
  return 1;
}

GitEolRule gitEolRule(const std::string& text, const std::string& eol, const std::string& binary,
                      const std::string& crlf) {
  GitEolRule r;
  // Git takes text as set, unset, input or auto; any other value leaves it unspecified,
  // and crlf, read the same way, speaks for it.
  const auto known = [](const std::string& v) {
    return v == "set" || v == "unset" || v == "input" || v == "auto";
  };
  const int fromText = known(text);
  const std::string& value = fromText ? text : crlf;
  const std::string name = fromText ? "text" : "crlf";
  if (value == "unset") {
    // binary is the macro -text -diff -merge: its name says more than the -text it sets.
    r.eol = GitEol::LEAVE_ALONE;
    r.rule = fromText && binary == "set" ? "binary" : "-" + name;
    return r;
  }
  r.autoText = value == "auto";
  if (eol == "lf" || eol == "crlf") {
    // Git normalizes a file with eol set, text unspecified, as if it were text.
    r.eol = GitEol::TARGET;
    r.target = eol == "lf" ? LineEndingKind::UNIX : LineEndingKind::DOS;
    r.rule = (r.autoText ? name + "=auto " : std::string()) + "eol=" + eol;
    r.normalized = 1;
  } else if (value == "input") {
    r.eol = GitEol::TARGET;  // text eol=lf
    r.target = LineEndingKind::UNIX;
    r.rule = name + "=input";
    r.normalized = 1;
  } else if (value == "set" || value == "auto") {
    r.eol = GitEol::TEXT;
    r.rule = value == "set" ? name : name + "=auto";
    r.normalized = 1;
  }
  return r;
}

int queryGitEolRules(const std::vector<std::string>& paths, int cached,
                     std::vector<GitEolRule>* rules, std::string* problem) {
  rules->clear();
  if (paths.empty())
    return 1;
  std::string input;
  for (const std::string& path : paths) {
    if (path.find('\0') != std::string::npos) {
      *problem = "a path holds a NUL byte";
      return 0;
    }
    input += path;
    input.push_back('\0');
  }
  std::vector<std::string> args = {"check-attr", "-z", "--stdin"};
  if (cached)
    args.emplace_back("--cached");
  args.insert(args.end(), kAsked, kAsked + kAskedCount);
  std::string out;
  if (!runGitCollecting(args, input, 0, &out, problem))
    return 0;
  // "PATH NUL ATTRIBUTE NUL VALUE NUL" for each path and attribute, in the order asked.
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    if (end == std::string::npos)
      break;
    fields.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 3 * kAskedCount * paths.size()) {
    *problem = "git check-attr answered " + std::to_string(fields.size() / 3) + " attributes for " +
               std::to_string(paths.size()) + " paths";
    return 0;
  }
  rules->reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string values[kAskedCount];
    for (std::size_t k = 0; k < kAskedCount; ++k) {
      const std::size_t f = 3 * (kAskedCount * i + k);
      if (fields[f + 1] != kAsked[k]) {
        *problem = "git check-attr answered out of order at " + fields[f];
        return 0;
      }
      values[k] = fields[f + 2];
    }
    rules->push_back(gitEolRule(values[0], values[1], values[2], values[3]));
    if (values[4] != "unspecified" && values[4] != "unset" && values[4] != "set")
      rules->back().encoding = values[4];
    setWorkingTreeEncoding(&rules->back(), values[4]);
  }
  return 1;
}
