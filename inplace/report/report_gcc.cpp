#include "inplace/report/report_formats.h"

std::string gccLine(const FileReport& f) {
  const Problem problem = problemOf(f);
  const char* severity = problem.severity == Severity::ERROR     ? "error"
                         : problem.severity == Severity::WARNING ? "warning"
                                                                 : "note";
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  position(f, &line, &column);
  std::string out = shown(f.path) + ":" + number(line) + ":";
  if (column != 0)
    out += number(column) + ":";
  return out + " " + severity + ": " + shown(problem.text) + "\n";
}
