#include "storage/db.h"

#include <atomic>

#include "core/paths.h"
#include "core/text.h"
#include "storage/db_internal.h"

namespace pellora {

namespace {
// A connection takes this value when it opens, so a later change does not reach connections
// already open.
std::atomic<int> g_busy_timeout_ms{DB_BUSY_TIMEOUT_MS};
}  // namespace

int db_busy_timeout_ms() { return g_busy_timeout_ms.load(std::memory_order_relaxed); }
void _set_db_busy_timeout_ms(int ms) { g_busy_timeout_ms.store(ms, std::memory_order_relaxed); }

std::mutex _db_lock;

namespace {
// sqlite3_errmsg describes the latest call on the connection, so this must run before anything
// else uses the handle.
[[noreturn]] void fail(sqlite3* db, int rc, std::string_view what) {
  std::string msg(what);
  msg += ": ";
  msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DbError(msg, rc);
}
}  // namespace

// Only the first statement in sql is compiled. On an error SQLite leaves st_ null, so throwing
// here, where the destructor will not run, leaks nothing.
Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc, "prepare");
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

Stmt& Stmt::bind(int idx, long long v) {
  int rc = sqlite3_bind_int64(st_, idx, v);
  if (rc != SQLITE_OK) fail(db_, rc, "bind");
  return *this;
}

Stmt& Stmt::bind(int idx, double v) {
  int rc = sqlite3_bind_double(st_, idx, v);
  if (rc != SQLITE_OK) fail(db_, rc, "bind");
  return *this;
}

Stmt& Stmt::bind(int idx, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may end before
  // step().
  int rc = sqlite3_bind_text64(st_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(db_, rc, "bind");
  return *this;
}

Stmt& Stmt::bind(int idx, DbNull) {
  int rc = sqlite3_bind_null(st_, idx);
  if (rc != SQLITE_OK) fail(db_, rc, "bind");
  return *this;
}

Stmt& Stmt::bind_blob(int idx, std::string_view bytes) {
  int rc = sqlite3_bind_blob64(st_, idx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc, "bind");
  return *this;
}

Stmt& Stmt::bind(int idx, const json& v) {
  if (v.is_null()) return bind(idx, DbNull{});
  if (v.is_boolean()) return bind(idx, static_cast<long long>(v.get<bool>() ? 1 : 0));
  // An unsigned value above the signed range is bound as a real rather than wrapped negative.
  if (v.is_number_unsigned() && v.get<unsigned long long>() > 9223372036854775807ULL)
    return bind(idx, v.get<double>());
  // is_number_integer() is also true for unsigned values, so the range check has to come first:
  // 9223372036854775808 would turn negative here.
  if (v.is_number_integer()) return bind(idx, v.get<long long>());
  if (v.is_number()) return bind(idx, v.get<double>());
  if (v.is_string()) return bind(idx, v.get_ref<const std::string&>());
  return bind(idx, v.dump());
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc, "step");
}

// The code from sqlite3_reset only repeats a failure step() has already thrown. Bindings survive a
// reset, so they are cleared: a parameter not bound again reads as NULL.
void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int Stmt::columns() const { return sqlite3_column_count(st_); }
std::string Stmt::column_name(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n ? n : "";
}
bool Stmt::is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
long long Stmt::int64(int i) const { return sqlite3_column_int64(st_, i); }
double Stmt::real(int i) const { return sqlite3_column_double(st_, i); }
std::string Stmt::text(int i) const {
  const unsigned char* p = sqlite3_column_text(st_, i);
  if (!p) return std::string();
  // The length is asked for after the text, since conversion to UTF-8 may change it; using it
  // keeps embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}

json Stmt::row() const {
  json j = json::object();
  int n = columns();
  for (int i = 0; i < n; ++i) {
    std::string name = column_name(i);
    // The type is read before the value, because text() may convert the value in place. When two
    // columns share a name, the later one wins.
    switch (sqlite3_column_type(st_, i)) {
      case SQLITE_INTEGER:
        j[name] = int64(i);
        break;
      case SQLITE_FLOAT:
        j[name] = real(i);
        break;
      case SQLITE_NULL:
        j[name] = nullptr;
        break;
      case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(st_, i);
        int len = sqlite3_column_bytes(st_, i);
        j[name] =
            base64_encode(std::string_view(static_cast<const char*>(p), static_cast<size_t>(len)));
        break;
      }
      default:
        j[name] = text(i);
    }
  }
  return j;
}

namespace {
std::atomic<long long> g_connections_opened{0};
}  // namespace

long long _db_connections_opened() { return g_connections_opened.load(); }

Db::Db(const std::string& path) {
  g_connections_opened.fetch_add(1, std::memory_order_relaxed);
  int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = std::string("cannot open database ") + path + ": " +
                      (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(msg, rc);
  }
  sqlite3_busy_timeout(db_, db_busy_timeout_ms());
  sqlite3_extended_result_codes(db_, 1);
}

Db Db::open_untrusted(const std::string& path) {
  Db conn;
  int rc =
      sqlite3_open_v2(path.c_str(), &conn.db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = std::string("cannot open database ") + path + ": " +
                      (conn.db_ ? sqlite3_errmsg(conn.db_) : sqlite3_errstr(rc));
    throw DbError(msg, rc);  // the destructor closes the handle
  }
  sqlite3_busy_timeout(conn.db_, db_busy_timeout_ms());
  sqlite3_extended_result_codes(conn.db_, 1);
  rc = sqlite3_db_config(conn.db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc != SQLITE_OK) fail(conn.db_, rc, "defensive mode");
  conn.exec("PRAGMA trusted_schema = OFF");
  return conn;
}

Db::~Db() {
  if (db_) sqlite3_close_v2(db_);
}

void Db::exec(std::string_view sql) {
  std::string s(sql);
  char* errmsg = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &errmsg);
  if (rc != SQLITE_OK) {
    std::string msg = errmsg ? errmsg : sqlite3_errstr(rc);
    sqlite3_free(errmsg);
    throw DbError("exec: " + msg, rc);
  }
}

long long Db::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }

int Db::user_version() { return static_cast<int>(scalar("PRAGMA user_version")); }

void Db::set_user_version(int v) {
  // PRAGMA takes no bound parameters; the value is an integer chosen by our own code.
  exec("PRAGMA user_version = " + std::to_string(v));
}

Tx::Tx(Db& db, Mode mode) : db_(db) {
  // BEGIN IMMEDIATE takes the write lock at once, so a busy database shows here and not at a later
  // write.
  db_.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Tx::~Tx() {
  if (!done_) {
    // SQLite may have rolled back by itself after a severe error, which makes this ROLLBACK fail;
    // a destructor must not throw, so that is ignored.
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Tx::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeded: if it throws, say on a busy database, the destructor still
  // rolls back.
  done_ = true;
}

Db db() { return Db(locations().DB_PATH); }

}  // namespace pellora
