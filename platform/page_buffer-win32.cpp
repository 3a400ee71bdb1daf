/*
 * Takes page-aligned buffers from the C runtime's aligned heap, whose blocks must go back through
 * _aligned_free, not free.
 */
#include "platform/page_buffer.h"

#include <malloc.h>
#include <windows.h>

std::size_t pageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize > 0 ? info.dwPageSize : 4096;
}

unsigned char* allocatePages(std::size_t size) {
  return static_cast<unsigned char*>(_aligned_malloc(size == 0 ? 1 : size, pageSize()));
}

void freePages(unsigned char* pages) { _aligned_free(pages); }
