// UTF-8 inside the program, UTF-16 at Windows' wide functions: the two conversions.
// Included by Windows sources only.
#pragma once

#include <string>
#include <string_view>

#include "core/windows_headers.h"

namespace pellora {

inline std::wstring widen(std::string_view s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// A lone surrogate (possible in Windows names) becomes U+FFFD.
inline std::string utf8_of(std::wstring_view w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// The system's own words for an error code, without the line end and full stop it ends them
// with; empty when it has none (Wine has none for many).
inline std::string system_message(unsigned long code) {
  wchar_t* words = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string said = n > 0 && words ? utf8_of(std::wstring_view(words, n)) : std::string();
  if (words) LocalFree(words);
  while (!said.empty() &&
         (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.'))
    said.pop_back();
  return said;
}

}  // namespace pellora
