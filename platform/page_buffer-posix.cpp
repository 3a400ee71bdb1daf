#include "platform/page_buffer.h"

#include <cstdlib>

#include <unistd.h>

std::size_t pageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

unsigned char* allocatePages(std::size_t size) {
  // The heap's, not a mapping of its own: the sanitizers see a stray access past its end.
  void* p = nullptr;
  if (posix_memalign(&p, pageSize(), size == 0 ? 1 : size) != 0)
    return nullptr;
  return static_cast<unsigned char*>(p);
}

void freePages(unsigned char* pages) { std::free(pages); }
