#include "platform/metadata.h"

// A Windows file's security descriptor and streams are the replacement's affair: the new
// file takes them where the original is replaced. There are no attributes to read here.

int readAttributes(FileHandle, ExtendedAttributes* attributes, int*) {
  attributes->entries.clear();
  return 1;
}

int keepAttributes(FileHandle, const ExtendedAttributes&, std::string*, int*) { return 1; }
