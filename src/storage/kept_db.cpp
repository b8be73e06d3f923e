/*
 * Holds an open database connection between uses and lends it out under a lock, reopening it when
 * the path or the file behind it changed. Each holder enters a closer in a process-wide table,
 * through which close_kept_connections drops the connections; the next use opens a new one.
 * Closing locks the table first, then the connection.
 */
#include "storage/kept_db.h"

#include <map>
#include <optional>

#include "core/paths.h"
#include "storage/file_id.h"

namespace pellora {

namespace {

struct Registry {
  std::mutex mutex;
  long long next = 1;
  std::map<long long, std::function<void()>> closers;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread_local registration
  return *r;
}

}  // namespace

KeptRegistration::KeptRegistration(std::function<void()> close) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  id_ = r.next++;
  r.closers.emplace(id_, std::move(close));
}

KeptRegistration::~KeptRegistration() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.closers.erase(id_);
}

int close_kept_connections() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  int n = 0;
  for (auto& [id, close] : r.closers) {
    try {
      close();
      ++n;
    } catch (...) {
    }
  }
  return n;
}

struct KeptConnection::State {
  std::recursive_mutex mutex;  // the owner's thread may nest uses
  std::unique_ptr<Db> conn;
  std::string path;
  std::optional<FileId> id;
};

// The closer holds a bare pointer to the state, so s_ must be built before reg_ and destroyed
// after it.
KeptConnection::KeptConnection()
    : s_(std::make_unique<State>()), reg_([s = s_.get()] {
        std::lock_guard<std::recursive_mutex> lock(s->mutex);
        s->conn.reset();
      }) {}

KeptConnection::~KeptConnection() = default;

KeptConnection::Guard KeptConnection::use() {
  std::unique_lock<std::recursive_mutex> lock(s_->mutex);
  const std::string& now = locations().DB_PATH;
  if (!s_->conn || s_->path != now || s_->id != file_id(now)) {
    s_->conn.reset();
    s_->conn = std::make_unique<Db>(now);
    s_->path = now;
    // Read after opening, which creates a missing file: an earlier reading would be nullopt and
    // force a reopen at the next use.
    s_->id = file_id(now);
  }
  return Guard{std::move(lock), *s_->conn};
}

KeptConnection& live_file_connection() {
  static KeptConnection* kept = new KeptConnection;  // used until the very end
  return *kept;
}

}  // namespace pellora
