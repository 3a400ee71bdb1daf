// Memory for the buffers that reads and writes move data through: it starts at a page
// boundary, since on some CPUs the system copies into memory that starts a few bytes into
// a page several times slower than into memory at a page's start.
#ifndef EOLMORPH_PLATFORM_PAGE_BUFFER_H_
#define EOLMORPH_PLATFORM_PAGE_BUFFER_H_

#include <cstddef>

/// The size of the system's memory pages.
std::size_t pageSize();

/// size bytes (at least one) starting at a page boundary; null when they cannot be had.
unsigned char* allocatePages(std::size_t size);

/// Gives back memory from allocatePages; null is ignored.
void freePages(unsigned char* pages);

#endif  // EOLMORPH_PLATFORM_PAGE_BUFFER_H_
