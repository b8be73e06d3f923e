#include "core/shared_library.h"
#include "core/utf16_win32.h"
#include "core/windows_headers.h"

namespace pellora {

SharedLibrary open_shared_library(const std::vector<std::string>& names) {
  SharedLibrary lib;
  for (const std::string& name : names) {
    // Searched beside the executable and in the system folder only, never the current folder.
    HMODULE h = LoadLibraryExW(widen(name).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (h) {
      lib.handle = reinterpret_cast<void*>(h);
      lib.error.clear();
      return lib;
    }
    if (!lib.error.empty()) lib.error += "; ";
    lib.error += name + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
  }
  return lib;
}

void* shared_library_symbol(void* handle, const char* name) {
  if (!handle) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

}  // namespace pellora
