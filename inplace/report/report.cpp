#include "inplace/report/report.h"

#include <cstddef>
#include <vector>

#include "cli/display_name.h"
#include "inplace/policy/policy.h"
#include "platform/files.h"

namespace {

/// A name, rule or message as the text and gcc formats print it: control bytes escaped, as
/// each text from outside (a name, a rule file's path, git's words) may hold them.
std::string shown(const std::string& text) { return displayName(text); }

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

std::string number(std::uint64_t n) { return std::to_string(n); }

/// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0U;
  };
  const unsigned lead = byte(i);
  const auto continues = [&](std::size_t k) { return (byte(k) & 0xC0U) == 0x80U; };
  if (lead < 0x80U)
    return 1;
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

/// The record's sentence for a file whose endings are not its target's.
std::string mismatchText(const FileReport& f) {
  std::string text =
      std::string(f.action == ReportAction::CONVERTED ? "converted from " : "holds ") +
      (f.encoding != TextEncoding::BYTES ? std::string(encodingName(f.encoding)) + " with " : "") +
      kindName(f.kind);
  if (f.hasTarget) {
    text += f.action == ReportAction::CONVERTED ? " to " : " line endings, not ";
    text += kindName(f.target);
    if (!f.rule.empty())
      text += " (" + f.rule + ")";
  } else if (f.action != ReportAction::CONVERTED) {
    text += " line endings";
  }
  if (f.firstLine != 0 && f.action == ReportAction::LISTED) {
    text += "; the first other ending is on line " + number(f.firstLine);
    if (f.firstColumn != 0)
      text += ", column " + number(f.firstColumn);
  }
  return text;
}

/// Whether a file's line is left out for style's quiet.
int silenced(const ReportStyle& style, const FileReport& f) {
  switch (f.action) {
    case ReportAction::UNCHANGED:
      return 1;
    case ReportAction::LISTED:
    case ReportAction::CONVERTED:
      return style.quiet;
    case ReportAction::SKIPPED:
      return style.quiet && !style.showSkipped;
    case ReportAction::REFUSED:
    case ReportAction::STOPPED:
      break;
  }
  return 0;
}

void textLine(const ReportStyle& style, const FileReport& f, ReportLines* lines) {
  if (f.action == ReportAction::UNCHANGED) {
    if (style.inventory && f.inventoried && f.read)
      lines->out =
          shown(f.path) + ":\t" + kindName(f.kind) +
          (f.encoding != TextEncoding::BYTES ? std::string(" (") + encodingName(f.encoding) + ")"
                                             : std::string()) +
          (f.inventoried && !f.rule.empty() ? "\t(" + shown(f.rule) + ")" : "") + "\n";
    return;
  }
  if (silenced(style, f))
    return;
  if (f.action == ReportAction::LISTED || f.action == ReportAction::CONVERTED) {
    // A file listed: what it holds; a file converted: what it was converted from.
    lines->out = shown(f.path) + ":\t" +
                 (f.action == ReportAction::CONVERTED ? "converted from " : "") + kindName(f.kind);
    if (f.encoding != TextEncoding::BYTES)
      lines->out += std::string(" (") + encodingName(f.encoding) + ")";
    if (f.perFileTarget && f.hasTarget)
      lines->out += std::string(f.action == ReportAction::CONVERTED ? "\tto " : "\twants ") +
                    eolWord(f.target) + " (" + shown(f.rule) + ")";
    lines->out += "\n";
  } else {
    lines->err = "eolmorph-inplace: " + shown(f.path) + ": " + shown(f.message) + "\n";
  }
}

void jsonField(std::string* out, const char* name, const std::string& value) {
  *out += std::string(",\"") + name + "\":" + value;
}

std::string jsonNumber(int known, std::uint64_t n) { return known ? number(n) : "null"; }

std::string jsonText(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

std::string jsonLine(const FileReport& f) {
  std::string out = "{\"type\":\"file\",\"path\":" + jsonString(f.path);
  jsonField(&out, "action", jsonString(actionWord(f.action)));
  jsonField(&out, "kind", f.read ? jsonString(kindName(f.kind)) : "null");
  jsonField(&out, "encoding",
            f.encoding == TextEncoding::BYTES ? "null" : jsonString(encodingName(f.encoding)));
  jsonField(&out, "lone_cr", jsonNumber(f.counted, f.loneCR));
  jsonField(&out, "lone_lf", jsonNumber(f.counted, f.loneLF));
  jsonField(&out, "crlf", jsonNumber(f.counted, f.crlf));
  jsonField(&out, "bytes", number(f.bytes));
  jsonField(&out, "target", f.hasTarget ? jsonString(kindName(f.target)) : "null");
  jsonField(&out, "rule", f.hasTarget || f.inventoried ? jsonText(f.rule) : "null");
  const int offending = f.firstLine != 0;
  jsonField(&out, "first_line", jsonNumber(offending, f.firstLine));
  jsonField(&out, "first_offset", jsonNumber(offending, f.firstOffset));
  jsonField(&out, "first_column", jsonNumber(offending && f.firstColumn != 0, f.firstColumn));
  jsonField(&out, "reason", jsonText(f.reason));
  jsonField(&out, "message", jsonText(f.message));
  return out + "}\n";
}

/// Where a file's line points: its first offending ending, else its start.
void position(const FileReport& f, std::uint64_t* line, std::uint64_t* column) {
  const int at =
      f.firstLine != 0 && (f.action == ReportAction::LISTED || f.action == ReportAction::CONVERTED);
  *line = at ? f.firstLine : 1;
  *column = at ? f.firstColumn : 1;
}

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
  return out.empty() ? path : out;
}

std::string githubLine(const ReportStyle& style, const FileReport& f) {
  const char* command = "error";
  std::string text = f.message;
  if (f.action == ReportAction::LISTED || f.action == ReportAction::CONVERTED) {
    command = f.action == ReportAction::LISTED ? "error" : "notice";
    text = mismatchText(f);
  } else if (f.action == ReportAction::SKIPPED) {
    command = "notice";
  } else if (f.action == ReportAction::STOPPED) {
    command = "warning";
  }
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  position(f, &line, &column);
  std::string out = std::string("::") + command +
                    " file=" + githubProperty(annotatedPath(f.path, style.cwd, style.top)) +
                    ",line=" + number(line);
  if (column != 0)
    out += ",col=" + number(column);
  return out + ",title=" + githubProperty("line endings") + "::" + githubData(text) + "\n";
}

std::string gccLine(const FileReport& f) {
  const char* severity = "error";
  std::string text = f.message;
  if (f.action == ReportAction::LISTED || f.action == ReportAction::CONVERTED) {
    severity = f.action == ReportAction::LISTED ? "error" : "note";
    text = mismatchText(f);
  } else if (f.action == ReportAction::SKIPPED) {
    severity = "note";
  } else if (f.action == ReportAction::STOPPED) {
    severity = "warning";
  }
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  position(f, &line, &column);
  std::string out = shown(f.path) + ":" + number(line) + ":";
  if (column != 0)
    out += number(column) + ":";
  return out + " " + severity + ": " + shown(text) + "\n";
}

std::string kindTotals(const RunSummary& s, const char* separator, const char* between) {
  std::string out;
  for (const LineEndingKind kind : {LineEndingKind::UNIX, LineEndingKind::DOS, LineEndingKind::MAC,
                                    LineEndingKind::MIXED, LineEndingKind::NORC}) {
    if (!out.empty())
      out += separator;
    out += std::string(kindName(kind)) + between + number(s.kinds[static_cast<int>(kind)]);
  }
  return out;
}

/// The files read, by encoding; bytes are text stored as bytes.
std::string encodingTotals(const RunSummary& s, const char* separator, const char* between) {
  std::string out;
  for (const TextEncoding e : {TextEncoding::BYTES, TextEncoding::UTF16LE, TextEncoding::UTF16BE,
                               TextEncoding::UTF32LE, TextEncoding::UTF32BE}) {
    if (!out.empty())
      out += separator;
    out += std::string(encodingName(e)) + between + number(s.encodings[static_cast<int>(e)]);
  }
  return out;
}

/// Whether any file read stores its text as code units: only then does the text summary
/// count the files by encoding.
int wideTextRead(const RunSummary& s) {
  for (int e = 1; e < 5; ++e) {
    if (s.encodings[e] != 0)
      return 1;
  }
  return 0;
}

std::uint64_t skippedTotal(const RunSummary& s) {
  std::uint64_t n = 0;
  for (const auto& reason : s.skipped)
    n += reason.second;
  return n;
}

std::string summaryText(const RunSummary& s) {
  std::string skipped = number(skippedTotal(s));
  if (!s.skipped.empty()) {
    skipped += " (";
    for (std::size_t i = 0; i < s.skipped.size(); ++i)
      skipped += (i ? ", " : "") + s.skipped[i].first + " " + number(s.skipped[i].second);
    skipped += ")";
  }
  std::string out =
      "files: " + number(s.files) + ", " + number(s.bytes) + " bytes read\n" +
      "kinds: " + kindTotals(s, ", ", " ") + "\n" +
      (wideTextRead(s) ? "encodings: " + encodingTotals(s, ", ", " ") + "\n" : std::string()) +
      "unchanged: " + number(s.unchanged) + "\n" + "listed: " + number(s.listed) + "\n" +
      "converted: " + number(s.converted) + "\n" + "skipped: " + skipped + "\n" +
      "refused: " + number(s.refused) + "\n";
  if (s.stopped != 0)
    out += "interrupted: " + number(s.stopped) + "\n";
  return out;
}

std::string summaryJson(const RunSummary& s) {
  std::string out = "{\"type\":\"summary\",\"files\":" + number(s.files) + ",\"kinds\":{";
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

}  // namespace

const char* kindName(LineEndingKind kind) {
  switch (kind) {
    case LineEndingKind::MAC:
      return "MAC";
    case LineEndingKind::UNIX:
      return "UNIX";
    case LineEndingKind::DOS:
      return "DOS";
    case LineEndingKind::MIXED:
      return "MIXED";
    case LineEndingKind::NORC:
      break;
  }
  return "NORC";
}

const char* encodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::UTF16LE:
      return "UTF-16LE";
    case TextEncoding::UTF16BE:
      return "UTF-16BE";
    case TextEncoding::UTF32LE:
      return "UTF-32LE";
    case TextEncoding::UTF32BE:
      return "UTF-32BE";
    case TextEncoding::BYTES:
      break;
  }
  return "bytes";
}

const char* reasonWord(FileReason reason) {
  switch (reason) {
    case FileReason::SYMLINK:
      return "symlink";
    case FileReason::SYMLINK_ON_PATH:
      return "symlink-on-path";
    case FileReason::HARD_LINKS:
      return "hard-links";
    case FileReason::DIRECTORY:
      return "directory";
    case FileReason::NOT_REGULAR:
      return "not-regular";
    case FileReason::BINARY:
      return "binary";
    case FileReason::OWN_OUTPUT:
      return "own-output";
    case FileReason::OPEN_ELSEWHERE:
      return "open-elsewhere";
    case FileReason::STAT:
      return "stat";
    case FileReason::OPEN:
      return "open";
    case FileReason::SWAPPED:
      return "swapped";
    case FileReason::READ:
      return "read";
    case FileReason::CREATE_TEMP:
      return "create-temp";
    case FileReason::WRITE:
      return "write";
    case FileReason::OWNER:
      return "owner";
    case FileReason::MODE:
      return "mode";
    case FileReason::ATTRIBUTES:
      return "attributes";
    case FileReason::TIMES:
      return "times";
    case FileReason::SYNC:
      return "sync";
    case FileReason::CLOSE:
      return "close";
    case FileReason::CHANGED:
      return "changed";
    case FileReason::REPLACE:
      return "replace";
    case FileReason::SYNC_DIRECTORY:
      return "sync-directory";
    case FileReason::LIST_DIRECTORY:
      return "list-directory";
    case FileReason::MEMORY:
      return "memory";
    case FileReason::RULE_LEAVE_ALONE:
      return "rule";
    case FileReason::RULE_CONFLICT:
      return "rule-conflict";
    case FileReason::MARK_CONFLICT:
      return "mark-conflict";
    case FileReason::DAMAGED:
      return "damaged";
    case FileReason::COMMITTED_CRLF:
      return "committed-crlf";
    case FileReason::RULE_UNREADABLE:
      return "rule-unreadable";
    case FileReason::UNMERGED:
      return "unmerged";
    case FileReason::NOT_STAGED:
      return "not-staged";
    case FileReason::MOVED:
      return "moved";
    case FileReason::GIT_REFUSES:
      return "unsafe-path";
    case FileReason::BEYOND_SYMLINK:
      return "beyond-symlink";
    case FileReason::DELETED:
      return "deleted";
    case FileReason::TEMP_NAME:
      return "temp-name";
    case FileReason::NONE:
      break;
  }
  return "interrupted";
}

std::string reasonText(const FileOutcome& o) {
  std::string error = describeError(o.code);
  const std::string unchanged = "; left as it was";
  switch (o.reason) {
    case FileReason::SYMLINK:
      return "is a symbolic link; skipped";
    case FileReason::SYMLINK_ON_PATH:
      return "has a symbolic link on its path that is not followed; left as it was";
    case FileReason::HARD_LINKS:
      return "is not in the target form, but has more than one hard link, which a "
             "replacement would split; left as it was";
    case FileReason::DIRECTORY:
      return "is a directory; skipped (-r walks it)";
    case FileReason::NOT_REGULAR:
      return "is not a regular file; skipped";
    case FileReason::BINARY:
      return "looks binary; skipped (-f converts it)";
    case FileReason::OWN_OUTPUT:
      return "is where this program's output goes; skipped";
    case FileReason::OPEN_ELSEWHERE:
      return "is open elsewhere; skipped";
    case FileReason::STAT:
      return error;
    case FileReason::OPEN:
      return "cannot open it: " + error;
    case FileReason::SWAPPED:
      return "was replaced while it was being opened" + unchanged;
    case FileReason::READ:
      return "read error: " + error + unchanged;
    case FileReason::CREATE_TEMP:
      return "cannot create a new file beside it: " + error + unchanged;
    case FileReason::WRITE:
      return "write error: " + error + unchanged;
    case FileReason::OWNER:
      return "cannot give the new file its owner and group: " + error + unchanged;
    case FileReason::MODE:
      return "cannot give the new file its permissions: " + error + unchanged;
    case FileReason::ATTRIBUTES:
      if (o.attribute.empty())
        return "cannot read its extended attributes: " + error + unchanged;
      return "cannot give the new file its extended attribute " + o.attribute + ": " + error +
             unchanged;
    case FileReason::TIMES:
      return "cannot give the new file its times: " + error + unchanged;
    case FileReason::SYNC:
      return "cannot flush the new file to disk: " + error + unchanged;
    case FileReason::CLOSE:
      return "write error on closing the new file: " + error + unchanged;
    case FileReason::CHANGED:
      return "changed while it was being converted" + unchanged;
    case FileReason::REPLACE:
      return "cannot replace it: " + error + unchanged;
    case FileReason::SYNC_DIRECTORY:
      return "converted, but its directory cannot be flushed to disk: " + error;
    case FileReason::LIST_DIRECTORY:
      return "cannot read the directory: " + error;
    case FileReason::MEMORY:
      return "no memory to convert it: " + error + unchanged;
    case FileReason::MOVED:
      return "a directory in it was moved while it was being walked; the rest of it is left "
             "as it was";
    case FileReason::RULE_LEAVE_ALONE:
    case FileReason::RULE_CONFLICT:
      return "left alone";
    case FileReason::COMMITTED_CRLF:
      return "was committed with CR LF, which git keeps; git add --renormalize on it "
             "normalises it";
    case FileReason::MARK_CONFLICT:
      return std::string("has a byte-order mark of ") + encodingName(o.encoding) +
             ", but working-tree-encoding in .gitattributes says " + encodingName(o.ruleEncoding) +
             "; left alone";
    case FileReason::DAMAGED:
      return std::string("is damaged ") + encodingName(o.encoding) + " text (" +
             (o.damagedLength ? "a length of " + number(o.damagedAt) + " bytes, not whole units"
                              : "an unpaired surrogate at byte " + number(o.damagedAt)) +
             "): a byte-level tool may have broken it; left as it was, not mended";
    case FileReason::RULE_UNREADABLE:
      return "cannot read its rules";
    case FileReason::UNMERGED:
      return "is unmerged in the index; skipped";
    case FileReason::NOT_STAGED:
      return "git has no object for its staged content";
    case FileReason::GIT_REFUSES:
      return "is a path git never checks out (absolute, with an empty, \".\" or \"..\" "
             "component, or in .git); refused, nothing opened";
    case FileReason::BEYOND_SYMLINK:
      return "is beyond a symbolic link, which is not followed (nor by git); skipped";
    case FileReason::DELETED:
      return "is tracked, but deleted from the work tree; skipped";
    case FileReason::TEMP_NAME:
      return "is named as this program's new files are (one a killed run left?); skipped";
    case FileReason::NONE:
      break;
  }
  return "interrupted" + unchanged;
}

FileReport reportOf(const std::string& path, const FileOutcome& o, int check,
                    const std::string& rule) {
  FileReport f;
  f.path = path;
  switch (o.result) {
    case FileResult::LISTED:
      f.action = ReportAction::UNCHANGED;  // no target: only what it holds is told
      f.inventoried = 1;
      break;
    case FileResult::REFUSED:
      f.action = ReportAction::REFUSED;
      break;
    case FileResult::UNCHANGED:
      f.action = ReportAction::UNCHANGED;
      break;
    case FileResult::CONVERTED:
      f.action = check ? ReportAction::LISTED : ReportAction::CONVERTED;
      break;
    case FileResult::SKIPPED:
      f.action = ReportAction::SKIPPED;
      break;
    case FileResult::FAILED:
      f.action = ReportAction::REFUSED;
      break;
    case FileResult::STOPPED:
      f.action = ReportAction::STOPPED;
      break;
  }
  f.read = o.result == FileResult::UNCHANGED || o.result == FileResult::CONVERTED ||
           o.result == FileResult::LISTED ||
           (o.result == FileResult::FAILED && o.reason == FileReason::HARD_LINKS);
  f.kind = o.kind;
  f.encoding = o.encoding;
  f.counted = o.counted;
  f.loneCR = o.counts.loneCR;
  f.loneLF = o.counts.loneLF;
  f.crlf = o.counts.crlf;
  f.bytes = o.counts.bytes;
  if (isConvention(o.target)) {
    f.hasTarget = 1;
    f.target = o.target;
  }
  if (o.counted && o.counts.firstOffLine != 0 && o.counts.target == o.target) {
    f.firstLine = o.counts.firstOffLine;
    f.firstOffset = o.counts.firstOffOffset;
    f.firstColumn = o.firstColumn;
  }
  if (f.action != ReportAction::UNCHANGED && f.action != ReportAction::LISTED &&
      f.action != ReportAction::CONVERTED) {
    f.reason = reasonWord(o.reason);
    f.message = reasonText(o);
    // A rule's verdict names the rule.
    if (o.reason == FileReason::RULE_CONFLICT)
      f.message = "rules disagree (" + rule + "); left alone";
    else if (o.reason == FileReason::RULE_LEAVE_ALONE && !rule.empty())
      f.message += " (" + rule + ")";
    else if (o.reason == FileReason::COMMITTED_CRLF && !rule.empty())
      f.message = "was committed with CR LF, which git keeps (" + rule +
                  "); git add --renormalize on it normalises it";
    else if (o.reason == FileReason::RULE_UNREADABLE && !rule.empty())
      f.message += ": " + rule;
  }
  return f;
}

int statusOf(const FileReport& file) {
  switch (file.action) {
    case ReportAction::LISTED:
      return 1;
    case ReportAction::REFUSED:
      return file.reason == reasonWord(FileReason::HARD_LINKS) ||
                     file.reason == reasonWord(FileReason::RULE_CONFLICT) ||
                     file.reason == reasonWord(FileReason::MARK_CONFLICT)
                 ? 1
                 : 2;
    default:
      return 0;
  }
}

void addToSummary(RunSummary* summary, const FileReport& file) {
  ++summary->files;
  summary->bytes += file.bytes;
  if (file.read)
    ++summary->encodings[static_cast<int>(file.encoding)];
  if (file.read)
    ++summary->kinds[static_cast<int>(file.kind)];
  switch (file.action) {
    case ReportAction::UNCHANGED:
      ++summary->unchanged;
      break;
    case ReportAction::LISTED:
      ++summary->listed;
      break;
    case ReportAction::CONVERTED:
      ++summary->converted;
      break;
    case ReportAction::SKIPPED: {
      for (auto& reason : summary->skipped) {
        if (reason.first == file.reason) {
          ++reason.second;
          return;
        }
      }
      summary->skipped.emplace_back(file.reason, 1);
      break;
    }
    case ReportAction::REFUSED:
      ++summary->refused;
      break;
    case ReportAction::STOPPED:
      ++summary->stopped;
      break;
  }
}

ReportLines formatFile(const ReportStyle& style, const FileReport& file) {
  ReportLines lines;
  switch (style.format) {
    case ReportFormat::TEXT:
      textLine(style, file, &lines);
      break;
    case ReportFormat::JSON:
      lines.out = jsonLine(file);
      break;
    case ReportFormat::GITHUB:
      // An annotation is for a problem: a skip only when asked for.
      if (!silenced(style, file) && (file.action != ReportAction::SKIPPED || style.showSkipped))
        lines.out = githubLine(style, file);
      break;
    case ReportFormat::GCC:
      if (!silenced(style, file))
        lines.out = gccLine(file);
      break;
  }
  return lines;
}

std::string formatSummary(ReportFormat format, const RunSummary& summary) {
  switch (format) {
    case ReportFormat::JSON:
      return summaryJson(summary);
    case ReportFormat::GITHUB: {
      std::string text = summaryText(summary);
      text.pop_back();
      return "::notice title=" + githubProperty("eolmorph-inplace summary") +
             "::" + githubData(text) + "\n";
    }
    case ReportFormat::TEXT:
    case ReportFormat::GCC:
      break;
  }
  return summaryText(summary);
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
    i += n;
  }
  return out + "\"";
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
    i += length;
  }
  return out;
}

std::string githubProperty(const std::string& text) {
  std::string out;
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
