/*
 * Prints problemOf's rating as a compiler-style line that starts like "a.txt:3:7: error: ",
 * without the column when it is 0.
 */
#include "inplace/report/report_formats.h"

std::string gccLine(const FileReport& f) {
  static const char* const kSeverity[] = {"error", "warning", "note"};
  const Problem p = problemOf(f);
  std::string out = shown(f.path) + ":" + number(p.line) + ":";
  if (p.column != 0)
    out += number(p.column) + ":";
  return out + " " + kSeverity[static_cast<int>(p.severity)] + ": " + shown(p.text) + "\n";
}
