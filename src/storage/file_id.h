// Which file a path names right now, so that a kept connection notices when the database file
// was replaced or removed under it. On Windows an open database file cannot be deleted or
// replaced, so the path alone identifies it there and every existing file reads alike.
#pragma once

#include <optional>
#include <string>

namespace pellora {

struct FileId {
  unsigned long long dev = 0, ino = 0;
  bool operator==(const FileId&) const = default;
};

// nullopt when nothing (or no regular file) is at the path.
std::optional<FileId> file_id(const std::string& path);

}  // namespace pellora
