#include "platform/memory.hpp"

// Any C library header defines __GLIBC__ where the C library is glibc; without one
// included first, the test below would be false everywhere and nothing released.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvelanter {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  // Every arena, not only the calling thread's; large blocks freed in the middle of
  // the heap are given back page by page.
  malloc_trim(0);
#endif
}

void keepLargeBlocksApart() {
#if defined(__GLIBC__)
  // glibc's default (128 KiB) but fixed: by default the threshold rises to the size
  // of each mapped block freed, so after the first large body all later ones came
  // from the heap.
  constexpr int kLargeBlockBytes = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

}  // namespace corvelanter
