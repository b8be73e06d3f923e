// DuckDB for lead discovery: the library is opened on first use (most sessions never search for
// businesses, and it weighs tens of megabytes), and a small RAII connection with named
// parameters and typed rows. Loading is thread-safe; one DuckConnection is used by one thread at
// a time (callers of the shared connection hold its lock).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace pellora {

// Bytes of a BLOB value (geometry as WKB, for instance).
struct DuckBlob {
  std::string bytes;
  bool operator==(const DuckBlob&) const = default;
};

// One value of a parameter or a result cell: NULL, a whole number, a double, text, a blob, or a
// list of texts (parameters only).
using DuckValue = std::variant<std::nullptr_t, long long, double, std::string, DuckBlob,
                               std::vector<std::string>>;
// Named parameters: "x0" binds $x0 of the query text.
using DuckParams = std::vector<std::pair<std::string, DuckValue>>;

// A whole result: column names and the rows, each cell one of VARCHAR -> text, BLOB -> DuckBlob,
// integers and BOOLEAN -> long long, FLOAT/DOUBLE -> double, NULL -> nullptr; any other type is
// read as its text form.
struct DuckRows {
  std::vector<std::string> columns;
  std::vector<std::vector<DuckValue>> rows;
};

// Whether the DuckDB library can be used; loads it on the first call (once per process). On
// false, `why` (may be null) receives the system's reason.
bool duckdb_available(std::string* why);

// An in-memory database with one connection. Movable, not copyable. Every failure is a Result
// error whose message() is a short type name such as "IOException", "BinderException",
// "CatalogException" or, for a column the files lack, "brak kolumny <name>"; the full DuckDB
// text of the last failure is in last_error() (for tests and debugging: it may hold query text
// and addresses, so it never goes to the disk log).
class DuckConnection {
 public:
  // Opens a fresh in-memory database. Fails with "DuckDBUnavailable" when the library cannot be
  // loaded (`detail`, may be null, then gets the reason) or with DuckDB's error type.
  static Result<DuckConnection> open(std::string* detail = nullptr);

  DuckConnection(DuckConnection&& other) noexcept;
  DuckConnection& operator=(DuckConnection&& other) noexcept;
  DuckConnection(const DuckConnection&) = delete;
  DuckConnection& operator=(const DuckConnection&) = delete;
  ~DuckConnection();

  // Runs one or more statements without parameters (set-up such as "LOAD httpfs;").
  Status execute(const std::string& sql);
  // Runs one statement with named parameters and reads every row. A parameter the query does not
  // name fails the call (InvalidInputException).
  Result<DuckRows> query(const std::string& sql, const DuckParams& params = {});

  // From now on every statement naming a remote file ("s3://") fails with `reason` without
  // running: DuckDB would otherwise try to download the missing support on each such query.
  void refuse_remote(std::string reason) { remote_refusal_ = std::move(reason); }

  // DuckDB's own text of the last failure on this connection, "" after a success.
  const std::string& last_error() const { return last_error_; }
  // The underlying duckdb_connection (for registering functions); null after a move.
  void* native() const { return connection_; }

 private:
  DuckConnection() = default;
  void close();
  Result<DuckRows> query_impl(const std::string& sql, const DuckParams& params, bool may_wrap);
  const void* api_ = nullptr;  // the bound functions this connection was opened with
  void* database_ = nullptr;
  void* connection_ = nullptr;
  std::string last_error_;
  std::string remote_refusal_;
};

// A result cell as text for messages and tests: NULL -> "NULL", numbers in their usual form.
std::string duck_value_text(const DuckValue& value);

}  // namespace pellora
