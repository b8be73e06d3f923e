// The program's own file and the environment on Windows, read through the wide functions and
// handed on as UTF-8: the narrow ones give ANSI text, which loses every letter outside the
// code page (a user folder "C:\Users\Łukasz" would become another folder). Compiled only in
// Windows builds.
#include <cstdlib>
#include <string>

#include "core/paths.h"
#include "core/utf16_win32.h"
#include "core/windows_headers.h"

namespace pellora {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const wchar_t* v = ::_wgetenv(widen(name).c_str());
    if (!v) return std::nullopt;
    return utf8_of(v);
  };
}

std::string executable_path() {
  // A path may be longer than MAX_PATH; the call says so only by filling the buffer completely.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return utf8_of(buf);
    }
    if (buf.size() >= 32768) return std::string();  // the longest path Windows has
    buf.resize(buf.size() * 2);
  }
}

}  // namespace pellora
