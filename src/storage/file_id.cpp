#include "storage/file_id.h"

#ifndef _WIN32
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
  (void)path;
  return FileId{};
#endif
}

}  // namespace pellora
