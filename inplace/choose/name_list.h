#ifndef EOLMORPH_INPLACE_CHOOSE_NAME_LIST_H_
#define EOLMORPH_INPLACE_CHOOSE_NAME_LIST_H_

// The names --files-from reads.

#include <cstdio>
#include <string>
#include <vector>

#include "inplace/inplace_options.h"

/// Reads input to its end and appends each name it holds to names. With nulSeparated each
/// name ends with a NUL byte; else with a line feed, before which one CR is dropped (a list
/// written on Windows). The last name needs no end. Empty names are left out. Returns 1, or
/// 0 with *error set on a read error (names then holds what was read before it).
int readNameList(std::FILE* input, int nulSeparated, std::vector<std::string>* names, int* error);

/// Adds the names of the list options->filesFrom names ("-": standard input) to
/// options->paths, from options->firstListed on. Returns 1, or 0 with *problem set when the
/// list cannot be read.
int addListedNames(InplaceOptions* options, std::string* problem);

#endif  // EOLMORPH_INPLACE_CHOOSE_NAME_LIST_H_
