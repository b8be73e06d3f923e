// Paths between the program's UTF-8 text and the file system. Every std::filesystem::path the
// program makes from text, and every name it reads back, goes through these two: on Windows a
// path is UTF-16 and the narrow conversions use the ANSI code page, so "C:\Users\Łukasz" made
// from a plain std::string names another folder. On Linux both are plain copies of the bytes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellora {

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string utf8_from_path(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// The bare last part of a path, as UTF-8.
inline std::string utf8_file_name(const std::filesystem::path& p) {
  return utf8_from_path(p.filename());
}

// std::fopen for a UTF-8 name (the C library's fopen takes ANSI text on Windows).
inline std::FILE* open_file_utf8(const std::string& path, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path_from_utf8(path).c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace pellora
