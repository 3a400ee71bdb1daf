#include "inplace/choose/exclude.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

/// Whether byte c is in the class named by name ("alpha", "digit", ...); -1 for an unknown
/// name.
int inClass(const std::string& name, unsigned char c) {
  struct Class {
    const char* name;
    int (*test)(int);
  };
  static const Class kClasses[] = {
      {"alnum", std::isalnum}, {"alpha", std::isalpha}, {"blank", std::isblank},
      {"cntrl", std::iscntrl}, {"digit", std::isdigit}, {"graph", std::isgraph},
      {"lower", std::islower}, {"print", std::isprint}, {"punct", std::ispunct},
      {"space", std::isspace}, {"upper", std::isupper}, {"xdigit", std::isxdigit},
  };
  for (const Class& k : kClasses) {
    if (name == k.name)
      return c < 0x80 && k.test(c) != 0;
  }
  return -1;
}

/// Matches the bracket expression at pattern[*p] ('[' there) against c. Returns 1 or 0 with
/// *p past the expression, or -1 when it is not a complete expression (the '[' is then an
/// ordinary byte).
int matchBracket(const std::string& pattern, std::size_t* p, unsigned char c) {
  std::size_t i = *p + 1;
  int negate = 0;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = 1;
    ++i;
  }
  int matched = 0;
  int first = 1;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = 0;
    if (pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t end = pattern.find(":]", i + 2);
      if (end != std::string::npos) {
        const int in = inClass(pattern.substr(i + 2, end - i - 2), c);
        if (in < 0)
          return -1;
        matched |= in;
        i = end + 2;
        continue;
      }
    }
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    if (low == '\\' && i + 1 < pattern.size())
      low = static_cast<unsigned char>(pattern[++i]);
    ++i;
    unsigned char high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      high = static_cast<unsigned char>(pattern[i + 1]);
      i += 2;
      if (high == '\\' && i < pattern.size())
        high = static_cast<unsigned char>(pattern[i++]);
    }
    matched |= c >= low && c <= high;
  }
  if (i >= pattern.size())
    return -1;
  *p = i + 1;
  return matched != negate;
}

int matchFrom(const std::string& pattern, std::size_t p, const std::string& text, std::size_t t,
              int pathname) {
  // The position after the last '*' seen, and the text it had taken: on a mismatch the
  // star takes one byte more (a single star is enough to back up to, as in fnmatch).
  std::size_t starP = std::string::npos;
  std::size_t starT = 0;
  while (t < text.size() || p < pattern.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '\\' && p + 1 == pattern.size())
        return 0;  // a pattern that ends in a lone '\' matches nothing
      if (pc == '*') {
        while (p < pattern.size() && pattern[p] == '*')
          ++p;
        starP = p;
        starT = t;
        continue;
      }
      if (t < text.size()) {
        const auto c = static_cast<unsigned char>(text[t]);
        int ok = 0;
        std::size_t next = p + 1;
        if (pc == '?') {
          ok = !(pathname && c == '/');
        } else if (pc == '[') {
          std::size_t q = p;
          const int m = pathname && c == '/' ? 0 : matchBracket(pattern, &q, c);
          if (m < 0)
            ok = c == '[';
          else {
            ok = m;
            next = q;
          }
        } else if (pc == '\\') {
          ok = c == static_cast<unsigned char>(pattern[p + 1]);
          next = p + 2;
        } else {
          ok = c == static_cast<unsigned char>(pc);
        }
        if (ok) {
          p = next;
          ++t;
          continue;
        }
      }
    }
    // A mismatch: let the last star take one more byte, if it may.
    if (starP == std::string::npos || starT >= text.size() || (pathname && text[starT] == '/'))
      return 0;
    ++starT;
    p = starP;
    t = starT;
  }
  return 1;
}

}  // namespace

int globMatches(const std::string& pattern, const std::string& text, int pathname) {
  return matchFrom(pattern, 0, text, 0, pathname);
}

int isExcluded(const std::vector<std::string>& patterns, const std::string& path) {
  std::string whole = path;
#ifdef _WIN32
  std::replace(whole.begin(), whole.end(), '\\', '/');  // either separator
#endif
  while (whole.size() > 1 && whole.back() == '/')
    whole.pop_back();
  while (whole.compare(0, 2, "./") == 0 && whole.size() > 2)
    whole.erase(0, 2);
  std::vector<std::string> cleaned;
  cleaned.reserve(patterns.size());
  for (std::string pattern : patterns) {
    while (pattern.size() > 1 && pattern.back() == '/')
      pattern.pop_back();
    if (pattern.find('/') != std::string::npos && pattern.compare(0, 2, "./") == 0)
      pattern.erase(0, 2);
    cleaned.push_back(std::move(pattern));
  }
  // The path, then each directory it lies in: a file is left out with its directory, as
  // the walk leaves out a directory whole.
  for (std::size_t end = whole.size(); end > 0;) {
    const std::size_t slash = whole.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string last = whole.substr(start, end - start);
    if (!last.empty() && last != "." && last != "..") {
      const std::string leading = whole.substr(0, end);
      for (const std::string& pattern : cleaned) {
        const int hasSlash = pattern.find('/') != std::string::npos;
        if (globMatches(pattern, hasSlash ? leading : last, hasSlash))
          return 1;
      }
    }
    if (slash == std::string::npos)
      break;
    end = slash;
  }
  return 0;
}
