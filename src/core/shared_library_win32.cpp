#include <windows.h>

#include "core/shared_library.h"

namespace pellora {

namespace {
std::wstring widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
}  // namespace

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
