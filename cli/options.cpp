/*
 * Turns the command line into settings in one left-to-right pass that ends at the first file name
 * or after --, so an option placed behind a file name counts as a name. The target and -v are
 * stored as they are met, while help and -c are only remembered and applied after the pass. A
 * refused command line can therefore leave the settings partly changed.
 */
#include "cli/options.h"

#include <cstdio>
#include <cstring>

#include "cli/convention_name.h"

const char kUsageText[] =
    "eolmorph - read file ( or stdin ) and check or convert return code\n"
    "  version 1.2.1\n"
    "\n"
    " usage:\n"
    "   eolmorph [-m|-u|-d|-o (mac|unix|dos)] [-v] [filename] ...\n"
    "   eolmorph -c [filename] ...\n"
    "   eolmorph (-h|--help)\n"
    " options:\n"
    "   -m,-u,-d\n"
    "   -o (mac|unix|dos)\n"
    "              designate output return code\n"
    "   -v         print check-result to stderr\n"
    "   -c         print check-result to stdout and not convert\n"
    "   -h,--help  print help messave\n"
    "   --         no more options\n";

int parseOptions(int* firstFileIndex, const char* const* argv, Options* options) {
  const int argc = *firstFileIndex;
  int help = 0;
  int checkOnly = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-c") == 0) {
      checkOnly = 1;
    } else if (std::strcmp(arg, "-v") == 0) {
      options->check = 1;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      help = 1;
    } else if (std::strcmp(arg, "--") == 0) {
      *firstFileIndex = i + 1;
      break;
    } else if (std::strncmp(arg, "-o", 2) == 0) {
      // The name may be attached, as in -omac, or be the next argument, which ++i consumes so that
      // it is not taken for a file name.
      const char* name = arg + 2;
      if (*name == '\0') {
        if (i + 1 >= argc)
          return 0;
        name = argv[++i];
      }
      if (!parseConventionName(name, &options->target))
        return 0;
    } else if (arg[0] != '-') {
      *firstFileIndex = i;
      break;
    } else {
      // Letters cannot be combined: -du is refused, and so is a lone -, whose length is 1.
      if (std::strlen(arg) != 2)
        return 0;
      switch (arg[1]) {
        case 'd':
          options->target = LineEndingKind::DOS;
          break;
        case 'm':
          options->target = LineEndingKind::MAC;
          break;
        case 'u':
          options->target = LineEndingKind::UNIX;
          break;
        default:
          return 0;
      }
    }
  }
  // Help outranks -c, and -c turns conversion off even if a target was given, in whatever order
  // they came.
  if (help) {
    options->convert = 0;
    options->check = 0;
  } else if (checkOnly) {
    options->convert = 0;
    options->check = 1;
  }
  return 1;
}

int printUsage(int selector) {
  return std::fprintf(selector == 1 ? stdout : stderr, "%s", kUsageText);
}
