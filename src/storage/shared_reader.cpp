#include "storage/shared_reader.h"

#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace pellora {

namespace {

// Which file a path names right now. On Windows an open database file cannot be deleted or
// replaced, so the path alone identifies it there.
struct FileId {
  unsigned long long dev = 0, ino = 0;
  bool operator==(const FileId&) const = default;
};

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

}  // namespace

struct DbWatch::State {
  std::string path;
  std::optional<FileId> id;
  Db conn;
  Stmt version;
  long long current = -1, loaded = -2;
  explicit State(const std::string& p)
      : path(p), id(file_id(p)), conn(p), version(conn.prepare("PRAGMA data_version")) {}
};

DbWatch::DbWatch() = default;
DbWatch::~DbWatch() = default;

bool DbWatch::changed(const std::string& path) {
  if (s_ && (s_->path != path || !s_->id || file_id(path) != s_->id)) s_.reset();
  if (!s_) s_ = std::make_unique<State>(path);
  // Moves only when another connection committed to the file: every writer, a restore
  // included, is seen without any of them having to report it.
  s_->version.reset();
  if (!s_->version.step()) throw DbError("no data version", SQLITE_ERROR);
  s_->current = s_->version.int64(0);
  s_->version.reset();
  return s_->current != s_->loaded;
}

Db& DbWatch::conn() { return s_->conn; }

void DbWatch::loaded() {
  if (s_) s_->loaded = s_->current;
}

void DbWatch::reset() { s_.reset(); }

}  // namespace pellora
