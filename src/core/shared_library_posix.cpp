#include <dlfcn.h>

#include "core/shared_library.h"

namespace pellora {

SharedLibrary open_shared_library(const std::vector<std::string>& names) {
  SharedLibrary lib;
  for (const std::string& name : names) {
    // Local: its symbols serve only the lookups below and never stand in for anyone else's.
    lib.handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle) {
      lib.error.clear();
      return lib;
    }
    const char* why = dlerror();
    if (!lib.error.empty()) lib.error += "; ";
    lib.error += why ? why : name + ": cannot be loaded";
  }
  return lib;
}

void* shared_library_symbol(void* handle, const char* name) {
  return handle ? dlsym(handle, name) : nullptr;
}

}  // namespace pellora
