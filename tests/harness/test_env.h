// Setting and clearing environment variables from a test, on both platforms. Values are UTF-8;
// on Windows they reach the process environment as UTF-16 so that _wgetenv sees them.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include "core/utf16_win32.h"
#endif

namespace pellora::test {

inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows, which is what "unset" means here as well.
  _wputenv_s(widen(name).c_str(), value ? widen(*value).c_str() : L"");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace pellora::test
