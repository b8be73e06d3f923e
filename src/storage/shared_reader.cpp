#include "storage/shared_reader.h"

#include <optional>

#include "storage/file_id.h"

namespace pellora {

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
