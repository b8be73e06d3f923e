#include "core/memory.h"

// Any C library header defines __GLIBC__ where the C library is glibc; the test below would
// otherwise always fail, since nothing above includes one.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pellora {

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pellora
