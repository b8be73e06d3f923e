// Handing memory the program no longer uses back to the system. One implementation per
// platform (memory_posix.cpp, memory_win32.cpp); safe on any thread.
#pragma once

namespace pellora {

// Returns free heap pages to the system. The C library keeps freed memory in per-thread pools
// for reuse; after a reply or an import of hundreds of megabytes that memory would otherwise
// stay with the process until it ends. Cheap when little is free.
void return_free_memory();

// Sets the allocator up for a process that now and then handles requests of hundreds of
// megabytes: blocks of 256 KiB and more are mapped on their own (and so go back to the system
// when freed), and free memory at the top of a pool is returned once it passes 1 MiB. glibc
// otherwise raises both limits after each large block it frees, so that later large buffers
// come from per-thread pools whose top return_free_memory() cannot reach; each of the workers
// that once ran an import kept tens of megabytes that way. Call once, early, on any thread.
void keep_free_memory_small();

}  // namespace pellora
