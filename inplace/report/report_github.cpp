/*
 * Writes workflow commands for GitHub Actions, one annotation for a file and one notice for the
 * totals. Paths first go through annotatedPath, which makes them relative to the top of the work
 * tree by text alone, without asking the file system. Text is escaped last, as a property or as
 * the message, because the two end at different characters.
 */
#include "inplace/report/report_formats.h"

#include <vector>

namespace {

/// Whether path is absolute: "/x", or on Windows "C:/x" and "//server/x".
int absolute(const std::string& path) {
#ifdef _WIN32
  if (path.size() >= 3 && path[1] == ':' && path[2] == '/')
    return 1;
#endif
  return !path.empty() && path[0] == '/';
}

/// path (not empty) without "." and empty names, each "name/.." taken out; "/" between names.
std::string lexicallyNormal(const std::string& path) {
  std::vector<std::string> names;
  // Only names after the kept ones may be taken out by a "..". For "a/../../b", the first ".."
  // removes "a", the second has nothing to remove and stays, and the result is "../b".
  std::size_t kept = 0;  // names at the start that are ".." and stay
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos)
      end = path.size();
    const std::string name = path.substr(at, end - at);
    if (name == ".." && names.size() > kept) {
      names.pop_back();
    } else if (name == "..") {
      names.push_back(name);
      ++kept;
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  std::string out = path[0] == '/' ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i ? "/" : "") + names[i];
  // A path such as "." or "a/.." leaves no names, and is returned as given so that the
  // annotation's file is not empty.
  return out.empty() ? path : out;
}

}  // namespace

std::string githubLine(const ReportStyle& style, const FileReport& f) {
  static const char* const kCommand[] = {"error", "warning", "notice"};
  const Problem p = problemOf(f);
  std::string out = std::string("::") + kCommand[static_cast<int>(p.severity)] +
                    " file=" + githubProperty(annotatedPath(f.path, style.cwd, style.top)) +
                    ",line=" + number(p.line);
  if (p.column != 0)
    out += ",col=" + number(p.column);
  return out + ",title=" + githubProperty("line endings") + "::" + githubData(p.text) + "\n";
}

std::string summaryGithub(const RunSummary& s) {
  std::string text = summaryText(s);
  // Drops the last character, so summaryText must not return an empty string. The command's own
  // newline is added below.
  text.pop_back();
  return "::notice title=" + githubProperty("eolmorph-inplace summary") + "::" + githubData(text) +
         "\n";
}

std::string annotatedPath(const std::string& path, const std::string& cwd, const std::string& top) {
#ifdef _WIN32
  std::string p = path;
  for (char& c : p)
    if (c == '\\')
      c = '/';
#else
  const std::string& p = path;
#endif
  if (!top.empty()) {
    const std::string full = lexicallyNormal(absolute(p) || cwd.empty() ? p : cwd + "/" + p);
    // The closing slash keeps "/w/repo2/a" from being taken for a file inside "/w/repo".
    const std::string inside = top.back() == '/' ? top : top + "/";
    if (full.compare(0, inside.size(), inside) == 0 && full.size() > inside.size())
      return full.substr(inside.size());
  }
  return lexicallyNormal(p);
}

std::string githubData(const std::string& text) {
  static const char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const std::size_t control = controlBytesAt(text, i, &length);
    // Each byte of a control is encoded by itself: ESC becomes %1B, and the two-byte U+0085
    // becomes %C2%85.
    for (std::size_t k = 0; k < control; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xFU];
    }
    if (control == 0) {
      if (text[i] == '%')
        out += "%25";
      else
        out.append(text, i, length);
    }
    // controlBytesAt must set a length of at least 1, or the loop would not end.
    i += length;
  }
  return out;
}

std::string githubProperty(const std::string& text) {
  std::string out;
  // Colon and comma are replaced after githubData has run. In the other order, the percent sign of
  // %3A would itself be escaped, to %253A.
  for (const char c : githubData(text)) {
    if (c == ':')
      out += "%3A";
    else if (c == ',')
      out += "%2C";
    else
      out += c;
  }
  return out;
}
