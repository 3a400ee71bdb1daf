/*
 * Compares whole strings with strcmp, so case and trailing characters count, and stores through
 * target only on a match.
 */
#include "cli/convention_name.h"

#include <cstring>

int parseConventionName(const char* name, LineEndingKind* target) {
  if (std::strcmp(name, "mac") == 0)
    *target = LineEndingKind::MAC;
  else if (std::strcmp(name, "unix") == 0)
    *target = LineEndingKind::UNIX;
  else if (std::strcmp(name, "dos") == 0)
    *target = LineEndingKind::DOS;
  else
    return 0;
  return 1;
}
