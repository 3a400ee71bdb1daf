/*
 * Turns the embedded text into test inputs on the first call and keeps them for later ones. Each
 * newline ends a case unless its line starts with #; an empty line gives an empty input.
 */
#include "engine/edge_cases.h"

#include <cstdlib>

namespace {

// The file's bytes, embedded by the build: kEdgeCaseText and kEdgeCaseSize.
#include "edge_cases.inc"

std::vector<std::string> parse(const char* text, std::size_t size) {
  std::vector<std::string> cases;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] != '\n') {
      line += text[i];
      continue;
    }
    if (line.empty() || line[0] != '#') {
      std::string bytes;
      for (std::size_t k = 0; k < line.size(); ++k) {
        if (line[k] != '\\' || k + 1 == line.size()) {
          bytes += line[k];
          continue;
        }
        const char e = line[++k];
        if (e == 'r') {
          bytes += '\r';
        } else if (e == 'n') {
          bytes += '\n';
        } else if (e == 'x' && k + 2 < line.size()) {
          // For \x41, k is at the x: 41 gives byte 65, and k stops on the 1 for the loop to pass.
          bytes += static_cast<char>(std::strtol(line.substr(k + 1, 2).c_str(), nullptr, 16));
          k += 2;
        } else {
          // Any other character stands for itself, so \# can begin a case.
          bytes += e;
        }
      }
      cases.push_back(bytes);
    }
    line.clear();
  }
  return cases;
}

}  // namespace

const std::vector<std::string>& edgeCases() {
  static const std::vector<std::string> cases = parse(kEdgeCaseText, kEdgeCaseSize);
  return cases;
}
