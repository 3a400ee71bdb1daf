/*
 * Turns a list of file names, from a file or standard input, into entries appended to the run's
 * paths: bytes are read in blocks, gathered into one name up to its separator, then trimmed and
 * stored.
 */
#include "inplace/choose/name_list.h"

#include <cerrno>
#include <cstddef>

#include "platform/files.h"
#include "platform/stream.h"

namespace {

void addName(std::string* name, int nulSeparated, std::vector<std::string>* names) {
  if (!nulSeparated && !name->empty() && name->back() == '\r')
    name->pop_back();
  if (!name->empty())
    names->push_back(*name);
  name->clear();
}

}  // namespace

int readNameList(std::FILE* input, int nulSeparated, std::vector<std::string>* names, int* error) {
  const char end = nulSeparated ? '\0' : '\n';
  std::vector<unsigned char> buf(std::size_t{64} * 1024);
  std::string name;
  for (;;) {
    const long n = readAvailable(input, buf.data(), buf.size(), error);
    if (n < 0)
      return 0;
    if (n == 0)
      break;
    // name outlives the block, so a name cut by the end of one read goes on in the next.
    for (long i = 0; i < n; ++i) {
      const char c = static_cast<char>(buf[static_cast<std::size_t>(i)]);
      if (c == end)
        addName(&name, nulSeparated, names);
      else
        name += c;
    }
  }
  // Adds a last name that has no separator; after a closing separator name is empty, and nothing
  // is added.
  addName(&name, nulSeparated, names);
  return 1;
}

int addListedNames(InplaceOptions* options, std::string* problem) {
  const int fromStdin = options->filesFrom == "-";
  std::FILE* list = fromStdin ? stdin : openInput(options->filesFrom.c_str());
  // Taken before reading, so it is the index of the first name the list adds.
  options->firstListed = options->paths.size();
  int code = list == nullptr ? errno : 0;
  const int ok = list != nullptr && setUntranslatedMode(list) &&
                 readNameList(list, options->nulSeparated, &options->paths, &code);
  if (!ok)
    *problem = "cannot read the list of files " + options->filesFrom +
               (code != 0 ? ": " + describeError(code) : std::string());
  if (list != nullptr && !fromStdin)
    std::fclose(list);
  return ok;
}
