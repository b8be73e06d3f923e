// SQLite access: one connection per unit of work, prepared statements with bound parameters,
// rows as JSON objects keyed by column name. A Db and its Stmts belong to one thread at a time;
// writers that must not interleave hold _db_lock around their transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellora {

using json = nlohmann::json;

// How long a connection waits for another one's lock before SQLITE_BUSY: 30 seconds.
inline constexpr int DB_BUSY_TIMEOUT_MS = 30000;
// The wait in force (DB_BUSY_TIMEOUT_MS unless a test shortened it, db_internal.h).
int db_busy_timeout_ms();

// Process-wide lock around write transactions on lists, contacts, sent mail, accounts, places.
extern std::mutex _db_lock;

struct DbError : std::runtime_error {
  int code;
  DbError(const std::string& what, int c) : std::runtime_error(what), code(c) {}
};

// A value bound to a statement parameter.
struct DbNull {};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(Stmt&& o) noexcept : db_(o.db_), st_(std::exchange(o.st_, nullptr)) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int idx, long long v);
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<long long>(v)); }
  Stmt& bind(int idx, double v);
  Stmt& bind(int idx, std::string_view v);
  Stmt& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, DbNull);
  Stmt& bind_blob(int idx, std::string_view bytes);
  // Binds a JSON scalar: null, bool (as 0/1), integer, number, string; others as their text.
  Stmt& bind(int idx, const json& v);

  template <typename... Args>
  Stmt& bind_all(const Args&... args) {
    int i = 1;
    (bind(i++, args), ...);
    return *this;
  }

  // Advances to the next row: true when a row is available, false when done.
  bool step();
  void reset();

  int columns() const;
  std::string column_name(int i) const;
  bool is_null(int i) const;
  long long int64(int i) const;
  double real(int i) const;
  std::string text(int i) const;  // NULL gives ""
  // The current row as an object keyed by column name (integers, reals, text, null; blobs as
  // Base64 text).
  json row() const;

  sqlite3_stmt* raw() { return st_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class Db {
 public:
  // Opens (creating if absent) the file with the busy timeout of db_busy_timeout_ms().
  explicit Db(const std::string& path);
  // Opens an existing file that came from outside (a backup picked by the user) read-only, as
  // untrusted input: functions named in its schema are not trusted (trusted_schema off) and the
  // connection cannot be used to damage the file's structure (defensive mode). Throws DbError.
  static Db open_untrusted(const std::string& path);
  ~Db();
  Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(std::string_view sql);
  Stmt prepare(std::string_view sql) { return Stmt(db_, sql); }

  template <typename... Args>
  std::vector<json> query(std::string_view sql, const Args&... args) {
    Stmt st = prepare(sql);
    st.bind_all(args...);
    std::vector<json> rows;
    while (st.step()) rows.push_back(st.row());
    return rows;
  }
  template <typename... Args>
  std::optional<json> query_one(std::string_view sql, const Args&... args) {
    Stmt st = prepare(sql);
    st.bind_all(args...);
    if (!st.step()) return std::nullopt;
    return st.row();
  }
  // First column of the first row as an integer (0 when there is no row or it is NULL).
  template <typename... Args>
  long long scalar(std::string_view sql, const Args&... args) {
    Stmt st = prepare(sql);
    st.bind_all(args...);
    if (!st.step() || st.is_null(0)) return 0;
    return st.int64(0);
  }
  // Runs a statement to completion and returns the number of changed rows.
  template <typename... Args>
  int run(std::string_view sql, const Args&... args) {
    Stmt st = prepare(sql);
    st.bind_all(args...);
    while (st.step()) {
    }
    return changes();
  }

  long long last_insert_id() const;
  int changes() const;
  int user_version();
  void set_user_version(int v);
  sqlite3* raw() { return db_; }

 private:
  Db() = default;
  sqlite3* db_ = nullptr;
};

// A transaction on a connection: BEGIN at construction, COMMIT by commit(), ROLLBACK when
// destroyed without commit (an exception left the unit of work).
class Tx {
 public:
  enum class Mode { Deferred, Immediate };
  explicit Tx(Db& db, Mode mode = Mode::Immediate);
  ~Tx();
  void commit();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

 private:
  Db& db_;
  bool done_ = false;
};

// A new connection to DB_PATH.
Db db();

}  // namespace pellora
