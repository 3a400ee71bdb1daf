#include "inplace/report/report_formats.h"

#include "inplace/policy/policy.h"

namespace {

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

}  // namespace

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
