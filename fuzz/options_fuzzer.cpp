// Fuzzing of parseOptions: random argument vectors of up to a dozen arguments, drawn from
// the option words and from raw bytes. It must never crash nor read past the vector (which
// has no terminating null here, so a read past it is a heap overflow), and its answer must
// agree with the small model below, written from the option rules as a user reads them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli/options.h"

namespace {

struct Outcome {
  int valid = 1;
  int firstFile = 0;
  Options options;
};

/// The rules: options first; "--" or the first word not starting with '-' (other than the
/// name after -o) begins the file names; help beats check-only; a bad word is an error.
Outcome model(const std::vector<std::string>& args) {
  static const std::map<std::string, LineEndingKind> names = {
      {"mac", LineEndingKind::MAC}, {"unix", LineEndingKind::UNIX}, {"dos", LineEndingKind::DOS}};
  static const std::map<std::string, LineEndingKind> letters = {
      {"-m", LineEndingKind::MAC}, {"-u", LineEndingKind::UNIX}, {"-d", LineEndingKind::DOS}};
  Outcome out;
  const int argc = static_cast<int>(args.size());
  out.firstFile = argc;
  bool help = false, checkOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string& a = args[i];
    if (a == "-c") {
      checkOnly = true;
    } else if (a == "-v") {
      out.options.check = 1;
    } else if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "--") {
      out.firstFile = i + 1;
      break;
    } else if (a.rfind("-o", 0) == 0) {
      std::string name = a.substr(2);
      if (name.empty()) {
        if (i + 1 == argc) {
          out.valid = 0;
          return out;
        }
        name = args[++i];
      }
      const auto found = names.find(name);
      if (found == names.end()) {
        out.valid = 0;
        return out;
      }
      out.options.target = found->second;
    } else if (a.empty() || a[0] != '-') {
      out.firstFile = i;
      break;
    } else if (letters.count(a)) {
      out.options.target = letters.at(a);
    } else {
      out.valid = 0;
      return out;
    }
  }
  if (help) {
    out.options.convert = 0;
    out.options.check = 0;
  } else if (checkOnly) {
    out.options.convert = 0;
    out.options.check = 1;
  }
  return out;
}

const char* const kWords[] = {"-c",     "-v",    "-h", "--help", "--",    "-o",    "-omac",
                              "-ounix", "-odos", "-m", "-u",     "-d",    "mac",   "unix",
                              "dos",    "-x",    "-",  "",       "a.txt", "-oMAC", "-cv"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes; a one-byte argument picks one of the words.
  std::vector<std::string> args = {"eolmorph"};
  std::string piece;
  for (std::size_t i = 0; i <= size && args.size() < 13; ++i) {
    if (i < size && data[i] != 0) {
      piece += static_cast<char>(data[i]);
      continue;
    }
    if (piece.size() == 1)
      piece = kWords[static_cast<unsigned char>(piece[0]) % (sizeof kWords / sizeof *kWords)];
    args.push_back(piece);
    piece.clear();
  }
  const int argc = static_cast<int>(args.size());
  std::vector<const char*> argv(static_cast<std::size_t>(argc));  // exactly argc, no null
  for (int i = 0; i < argc; ++i)
    argv[static_cast<std::size_t>(i)] = args[static_cast<std::size_t>(i)].c_str();

  Outcome got;
  got.firstFile = argc;
  got.valid = parseOptions(&got.firstFile, argv.data(), &got.options);
  const Outcome want = model(args);
  const bool same =
      got.valid == want.valid &&
      (!want.valid ||
       (got.firstFile == want.firstFile && got.options.convert == want.options.convert &&
        got.options.check == want.options.check && got.options.target == want.options.target));
  if (!same) {
    std::fprintf(stderr, "parseOptions disagrees with the model on %d arguments\n", argc - 1);
    std::abort();
  }
  return 0;
}
