#include "storage/file_id.h"

#ifdef _WIN32
#include <filesystem>
#include <system_error>

#include "core/utf8_path.h"
#else
#include <sys/stat.h>
#endif

namespace pellora {

std::optional<FileId> file_id(const std::string& path) {
#ifndef _WIN32
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino)};
#else
  // The path stands for the file (see file_id.h), but a missing file still reads as missing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path_from_utf8(path), ec)) return std::nullopt;
  return FileId{};
#endif
}

}  // namespace pellora
