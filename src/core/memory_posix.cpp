#include "core/memory.h"

// Any C library header defines __GLIBC__ where the C library is glibc; the test below would
// otherwise always fail, since nothing above includes one.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pellora {

void keep_free_memory_small() {
#if defined(__GLIBC__)
  // Setting either limit also stops glibc from moving them on its own.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pellora
