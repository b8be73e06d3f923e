#include "core/memory.h"
#include "core/windows_headers.h"

namespace pellora {

void keep_free_memory_small() {
  // The process heap returns large free blocks by itself; there is nothing to set.
}

void return_free_memory() {
  // The C runtime's heap is the process heap: compacting it releases free blocks it can.
  HeapCompact(GetProcessHeap(), 0);
}

}  // namespace pellora
