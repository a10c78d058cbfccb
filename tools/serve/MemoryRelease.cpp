/*
 * Tunes glibc's allocator through two calls; built against another C library, both functions do
 * nothing.
 */
#include "serve/MemoryRelease.h"

#if defined(__linux__)
#include <malloc.h>
#endif

namespace velmar::serve {

void keepLargeBlocksApart() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace velmar::serve
