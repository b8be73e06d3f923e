// Shared libraries opened at run time, for parts that many sessions never use: each library a
// program links is mapped and relocated at start, with everything it links in turn.
#pragma once

#include <string>
#include <vector>

namespace pellora {

struct SharedLibrary {
  void* handle = nullptr;  // null when none of the names could be opened
  std::string error;       // the system's reason then
};

// Opens the first of `names` that the system can load.
SharedLibrary open_shared_library(const std::vector<std::string>& names);
// The address of an exported function or object, or null.
void* shared_library_symbol(void* handle, const char* name);

}  // namespace pellora
