/*
 * Builds the plain text form of a file's report, of the run's totals and of the progress line.
 * textLine() fills at most one of the two output strings, and names, rules and messages pass
 * through shown() on the way. summaryText() puts one total on each line, and progressLine() fits
 * counts, rate and folder into a width in bytes. Nothing is written out here; the strings go back
 * to the caller.
 */
#include "inplace/report/report_formats.h"

#include <cmath>

#include "cli/display_name.h"
#include "inplace/policy/policy.h"

namespace {

/// Whether any file read stores its text as code units: only then does the text summary
/// count the files by encoding.
int wideTextRead(const RunSummary& s) {
  // Slot 0 counts plain bytes and is passed over. The bound is fixed, so a new encoding needs it
  // raised.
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

}  // namespace

void textLine(const ReportStyle& style, const FileReport& f, ReportLines* lines) {
  // Returns before silenced() is asked, so quiet has no say over inventory lines here.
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
    // A target that holds for the whole run is not repeated on each line.
    if (f.perFileTarget && f.hasTarget)
      lines->out += std::string(f.action == ReportAction::CONVERTED ? "\tto " : "\twants ") +
                    eolWord(f.target) + " (" + shown(f.rule) + ")";
    lines->out += "\n";
  } else {
    lines->err = "eolmorph-inplace: " + shown(f.path) + ": " + shown(f.message) + "\n";
  }
}

std::string summaryText(const RunSummary& s) {
  std::string skipped = number(skippedTotal(s));
  // Reasons follow in their stored order, as in "3 (binary 2, symlink 1)"; with none the line is
  // just "skipped: 0".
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

std::string progressLine(std::uint64_t files, std::uint64_t total, std::uint64_t bytes,
                         double seconds, const std::string& folder, std::size_t width) {
  const auto size = [](double n) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t u = 0;
    // The second condition stops at TiB, keeping the index inside the array. 3145728 is divided
    // twice, giving 3 and then 30 tenths: "3.0 MiB".
    while (n >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
      n /= 1024;
      ++u;
    }
    // One decimal beyond bytes, rounded.
    const auto tenths = static_cast<std::uint64_t>(std::llround(n * (u == 0 ? 1 : 10)));
    return (u == 0 ? std::to_string(tenths)
                   : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10)) +
           " " + units[u];
  };
  // A total of 0 means unknown and is left out; zero seconds give a rate of 0 instead of a
  // division by zero.
  std::string line = std::to_string(files) + (total != 0 ? " of " + std::to_string(total) : "") +
                     " files, " + size(static_cast<double>(bytes)) + ", " +
                     size(seconds > 0 ? static_cast<double>(bytes) / seconds : 0) + "/s";
  // Escaped before it is measured, as escapes make it longer.
  std::string where = displayName(folder.empty() ? std::string(".") : folder);
  // The 5 is the length of ", in ". Comparing first keeps the unsigned subtraction from wrapping.
  const std::size_t room = width > line.size() + 5 ? width - line.size() - 5 : 0;
  if (where.size() > room) {
    std::size_t cut = where.size() - (room > 3 ? room - 3 : 0);
    // UTF-8 continuation bytes have 10 as their top two bits.
    while (cut < where.size() && (static_cast<unsigned char>(where[cut]) & 0xC0) == 0x80)
      ++cut;  // not inside a character
    where = room > 3 ? "..." + where.substr(cut) : std::string();
  }
  if (!where.empty())
    line += ", in " + where;
  // Only counts too long for the width are cut here, and they are ASCII, so no character is split.
  return line.size() > width ? line.substr(0, width) : line;
}
