/*
 * Writes the machine-readable report, one JSON object on a line for a file and one for the totals.
 * Both are put together as strings: an opening brace with the first member, then jsonField for the
 * rest, then the closing brace. Facts that are not known become null instead of 0 or an empty
 * string, so a reader can tell the two apart. Strings from outside go through jsonString, which
 * also copes with bytes that are not valid UTF-8.
 */
#include "inplace/report/report_formats.h"

#include <cstddef>

namespace {

const char* actionWord(ReportAction action) {
  switch (action) {
    case ReportAction::UNCHANGED:
      return "unchanged";
    case ReportAction::LISTED:
      return "listed";
    case ReportAction::CONVERTED:
      return "converted";
    case ReportAction::SKIPPED:
      return "skipped";
    case ReportAction::REFUSED:
      return "refused";
    case ReportAction::STOPPED:
      break;
  }
  return "stopped";
}

/// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  // Reads as 0 past the end. As 0 is not a continuation byte, a sequence cut off by the end of the
  // string is found invalid without reading beyond it.
  const auto byte = [&](std::size_t k) {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0U;
  };
  const unsigned lead = byte(i);
  const auto continues = [&](std::size_t k) { return (byte(k) & 0xC0U) == 0x80U; };
  if (lead < 0x80U)
    return 1;
  // C0 and C1 are left out because they could only start overlong forms. Like stray continuation
  // bytes, they fall through to the final 0.
  if (lead >= 0xC2U && lead <= 0xDFU)
    return continues(i + 1) ? 2 : 0;
  if (lead >= 0xE0U && lead <= 0xEFU) {
    const unsigned second = byte(i + 1);
    // No overlong form (E0 below A0) and no surrogate (ED above 9F).
    const unsigned low = lead == 0xE0U ? 0xA0U : 0x80U;
    const unsigned high = lead == 0xEDU ? 0x9FU : 0xBFU;
    return second >= low && second <= high && continues(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0U && lead <= 0xF4U) {
    const unsigned second = byte(i + 1);
    // No overlong form (F0 below 90) and nothing past U+10FFFF (F4 above 8F).
    const unsigned low = lead == 0xF0U ? 0x90U : 0x80U;
    const unsigned high = lead == 0xF4U ? 0x8FU : 0xBFU;
    return second >= low && second <= high && continues(i + 2) && continues(i + 3) ? 4 : 0;
  }
  return 0;
}

const char kHex[] = "0123456789abcdef";

void jsonField(std::string* out, const char* name, const std::string& value) {
  *out += std::string(",\"") + name + "\":" + value;
}

// A file whose endings were not counted gets null, while a counted file without any gets 0.
std::string jsonNumber(int known, std::uint64_t n) { return known ? number(n) : "null"; }

std::string jsonText(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

}  // namespace

// jsonField puts a comma before its name and adds the value unquoted, so the type and path must
// open the object, and values must already be JSON.
std::string jsonLine(const FileReport& f) {
  std::string out = "{\"type\":\"file\",\"path\":" + jsonString(f.path);
  jsonField(&out, "action", jsonString(actionWord(f.action)));
  jsonField(&out, "kind", f.read ? jsonString(kindName(f.kind)) : "null");
  // Plain bytes give null here, not the word "bytes" that the summary uses as a key.
  jsonField(&out, "encoding",
            f.encoding == TextEncoding::BYTES ? "null" : jsonString(encodingName(f.encoding)));
  jsonField(&out, "lone_cr", jsonNumber(f.counted, f.loneCR));
  jsonField(&out, "lone_lf", jsonNumber(f.counted, f.loneLF));
  jsonField(&out, "crlf", jsonNumber(f.counted, f.crlf));
  jsonField(&out, "bytes", number(f.bytes));
  jsonField(&out, "target", f.hasTarget ? jsonString(kindName(f.target)) : "null");
  // The rule is held back when there is neither a target nor an inventory for it to explain.
  jsonField(&out, "rule", f.hasTarget || f.inventoried ? jsonText(f.rule) : "null");
  jsonField(&out, "encoding_rule", jsonText(f.encodingRule));
  const int offending = f.firstLine != 0;
  jsonField(&out, "first_line", jsonNumber(offending, f.firstLine));
  jsonField(&out, "first_offset", jsonNumber(offending, f.firstOffset));
  // The column can be unknown even when the line is known, so it has a test of its own.
  jsonField(&out, "first_column", jsonNumber(offending && f.firstColumn != 0, f.firstColumn));
  jsonField(&out, "reason", jsonText(f.reason));
  jsonField(&out, "message", jsonText(f.message));
  return out + "}\n";
}

std::string summaryJson(const RunSummary& s) {
  std::string out = "{\"type\":\"summary\",\"files\":" + number(s.files) + ",\"kinds\":{";
  // The separators carry the inner quotes, and the first name's opening quote is added below. The
  // result has the form "UNIX":3,"DOS":1 and so on.
  std::string kinds = kindTotals(s, ",\"", "\":");
  out += "\"" + kinds + "}";
  jsonField(&out, "encodings", "{\"" + encodingTotals(s, ",\"", "\":") + "}");
  jsonField(&out, "unchanged", number(s.unchanged));
  jsonField(&out, "listed", number(s.listed));
  jsonField(&out, "converted", number(s.converted));
  std::string skipped = "{";
  for (std::size_t i = 0; i < s.skipped.size(); ++i)
    skipped += (i ? "," : "") + jsonString(s.skipped[i].first) + ":" + number(s.skipped[i].second);
  jsonField(&out, "skipped", skipped + "}");
  jsonField(&out, "refused", number(s.refused));
  jsonField(&out, "stopped", number(s.stopped));
  jsonField(&out, "bytes", number(s.bytes));
  return out + "}\n";
}

std::string jsonString(const std::string& bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = utf8Length(bytes, i);
    if (n == 0) {
      out += "\\udc";
      out += kHex[c >> 4];
      out += kHex[c & 0xFU];
      ++i;
      continue;
    }
    if (n == 2 && c == 0xC2U && static_cast<unsigned char>(bytes[i + 1]) <= 0x9FU) {
      // U+0080 to U+009F, the C1 controls, escaped as the C0 ones are.
      const auto control = static_cast<unsigned char>(bytes[i + 1]);
      out += "\\u00";
      out += kHex[control >> 4];
      out += kHex[control & 0xFU];
    } else if (n > 1) {
      out.append(bytes, i, n);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20U || c == 0x7FU) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xFU];
    } else {
      out += static_cast<char>(c);
    }
    // n is the length of a whole valid sequence, so the scan does not stop in the middle of a
    // character.
    i += n;
  }
  return out + "\"";
}
