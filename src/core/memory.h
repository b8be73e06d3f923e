// Handing memory the program no longer uses back to the system. One implementation per
// platform (memory_posix.cpp, memory_win32.cpp); safe on any thread.
#pragma once

namespace pellora {

// Returns free heap pages to the system. The C library keeps freed memory in per-thread pools
// for reuse; after a reply or an import of hundreds of megabytes that memory would otherwise
// stay with the process until it ends. Cheap when little is free.
void return_free_memory();

}  // namespace pellora
