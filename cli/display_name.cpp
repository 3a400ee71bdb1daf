/*
 * Rewrites a file name for printing, with its control characters escaped; the check and the
 * rewrite share one character walk. The walk steps over a valid UTF-8 sequence whole, so that its
 * continuation bytes are not mistaken for stray C1 bytes, and takes a byte outside such a sequence
 * alone. A name with nothing to escape is returned as it came.
 */
#include "cli/display_name.h"

#include <cstddef>

namespace {

/// The length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0)
      low = 0xA0;  // no overlong forms
    if (lead == 0xED)
      high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size())
    return 0;
  // Only the second byte has limits that depend on the lead: E0 9F BF fails here because low is
  // A0, and ED A0 80 because high is 9F.
  if (byte(i + 1) < low || byte(i + 1) > high)
    return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
      return 0;
  }
  return n;
}

void appendEscape(unsigned char c, std::string* out) {
  const char* letters = "abtnvfr";
  out->push_back('\\');
  if (c >= 0x07 && c <= 0x0D) {
    out->push_back(letters[c - 0x07]);
    return;
  }
  // Always three digits, so that a digit following in the name cannot be read as part of the
  // escape: 0x9B gives \233.
  out->push_back(static_cast<char>('0' + ((c >> 6) & 7)));
  out->push_back(static_cast<char>('0' + ((c >> 3) & 7)));
  out->push_back(static_cast<char>('0' + (c & 7)));
}

}  // namespace

std::size_t controlBytesAt(const std::string& text, std::size_t i, std::size_t* length) {
  const auto c = static_cast<unsigned char>(text[i]);
  *length = 1;
  if (c < 0x20 || c == 0x7F)
    return 1;
  if (c < 0x80)
    return 0;
  const std::size_t n = utf8Length(text, i);
  if (n == 0)
    return c <= 0x9F ? 1 : 0;  // a stray byte: a C1 control to a terminal reading bytes
  *length = n;
  // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
  return c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F ? 2 : 0;
}

int holdsControlBytes(const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = 0;
    if (controlBytesAt(name, i, &length) != 0)
      return 1;
    i += length;
  }
  return 0;
}

std::string displayName(const std::string& name) {
  if (!holdsControlBytes(name))
    return name;
  std::string out;
  out.reserve(name.size() + name.size() / 2 + 8);
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = 0;
    const std::size_t control = controlBytesAt(name, i, &length);
    if (control != 0) {
      // A C1 control in UTF-8 is escaped byte by byte: U+009B, the bytes C2 9B, becomes \302\233.
      for (std::size_t k = 0; k < control; ++k)
        appendEscape(static_cast<unsigned char>(name[i + k]), &out);
    } else if (name[i] == '\\') {
      out += "\\\\";
    } else {
      out.append(name, i, length);
    }
    i += length;
  }
  return out;
}
