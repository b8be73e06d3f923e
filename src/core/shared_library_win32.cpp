#include "core/shared_library.h"
#include "core/utf16_win32.h"
#include "core/windows_headers.h"

namespace pellora {

namespace {

// Why a library did not load, in words a user can act on: ours for the usual causes (the system
// may have no text for them, as under Wine), then the system's own text when it has one.
std::string load_failure(DWORD code) {
  std::string why;
  if (code == ERROR_MOD_NOT_FOUND)
    why = "the file, or a library it needs, is missing from the program's folder";
  else if (code == ERROR_BAD_EXE_FORMAT)
    why = "the file is not a library for 64-bit Windows";
  else if (code == ERROR_PROC_NOT_FOUND)
    why = "the file is a different version than the program needs";
  std::string system = system_message(code);
  if (!system.empty()) why += (why.empty() ? "" : "; ") + system;
  return "error " + std::to_string(code) + (why.empty() ? "" : ": " + why);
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
    lib.error += name + ": cannot be loaded (" + load_failure(GetLastError()) + ")";
  }
  return lib;
}

void* shared_library_symbol(void* handle, const char* name) {
  if (!handle) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

}  // namespace pellora
