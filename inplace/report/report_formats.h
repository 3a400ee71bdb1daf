#ifndef EOLMORPH_INPLACE_REPORT_REPORT_FORMATS_H_
#define EOLMORPH_INPLACE_REPORT_REPORT_FORMATS_H_

// Inside the reports: what the formats share, and each format's lines over the one record,
// FileReport (report_text.cpp, report_json.cpp, report_github.cpp, report_gcc.cpp). The
// other rooms call report.h alone.

#include <cstdint>
#include <string>

#include "cli/display_name.h"
#include "inplace/report/report.h"

/// A name, rule or message as the text and gcc formats print it: control bytes escaped, as
/// each text from outside (a name, a rule file's path, git's words) may hold them.
inline std::string shown(const std::string& text) { return displayName(text); }

inline std::string number(std::uint64_t n) { return std::to_string(n); }

/// The record's sentence for a file whose endings are not its target's.
std::string mismatchText(const FileReport& f);

/// Whether a file's line is left out for style's quiet.
int silenced(const ReportStyle& style, const FileReport& f);

/// The files of each kind, "NAME" between "count", separator between kinds.
std::string kindTotals(const RunSummary& s, const char* separator, const char* between);

/// The files read, by encoding, as kindTotals gives them by kind; bytes are text stored as
/// bytes.
std::string encodingTotals(const RunSummary& s, const char* separator, const char* between);

/// How a line of the github or gcc format rates a file: a file listed or refused is an
/// error, one interrupted a warning, one converted or skipped a note. Each format has its
/// word for each, in this order.
enum class Severity : unsigned char { ERROR, WARNING, NOTE };

/// What a line of the github or gcc format says of a file: how bad, where, and in words.
struct Problem {
  Severity severity = Severity::ERROR;
  std::uint64_t line = 1;    ///< The first offending ending's, else the file's start.
  std::uint64_t column = 1;  ///< 0: not known.
  std::string text;
};

/// How f is rated and told in the github and gcc formats.
Problem problemOf(const FileReport& f);

// One unit per format: a file's line, and the totals.
void textLine(const ReportStyle& style, const FileReport& f, ReportLines* lines);
std::string summaryText(const RunSummary& s);
std::string jsonLine(const FileReport& f);
std::string summaryJson(const RunSummary& s);
std::string githubLine(const ReportStyle& style, const FileReport& f);
std::string summaryGithub(const RunSummary& s);
std::string gccLine(const FileReport& f);

#endif  // EOLMORPH_INPLACE_REPORT_REPORT_FORMATS_H_
