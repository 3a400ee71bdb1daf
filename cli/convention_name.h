#ifndef EOLMORPH_CLI_CONVENTION_NAME_H_
#define EOLMORPH_CLI_CONVENTION_NAME_H_

#include "engine/line_ending_kind.h"

/// Sets *target from a convention's name as both programs take it after -o: exactly "mac",
/// "unix" or "dos". Returns 0, leaving *target alone, for any other name.
int parseConventionName(const char* name, LineEndingKind* target);

#endif  // EOLMORPH_CLI_CONVENTION_NAME_H_
