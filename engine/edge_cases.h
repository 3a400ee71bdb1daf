#ifndef EOLMORPH_ENGINE_EDGE_CASES_H_
#define EOLMORPH_ENGINE_EDGE_CASES_H_

#include <string>
#include <vector>

/// The inputs of tests/edge_cases.txt, with their escapes undone.
const std::vector<std::string>& edgeCases();

#endif  // EOLMORPH_ENGINE_EDGE_CASES_H_
