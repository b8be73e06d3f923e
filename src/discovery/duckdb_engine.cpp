// DuckDB opened on demand: the library is mapped the first time discovery needs it, so start-up
// and the memory of sessions that never search for businesses stay as they were.
#include "discovery/duckdb_engine.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/paths.h"
#include "core/shared_library.h"
#include "discovery/duckdb_api.h"
#include "discovery/duckdb_engine_internal.h"

namespace pellora {
namespace {

// State of the one library load. `lock` guards every field; g_api below is the copy of `api` that
// can be read without it.
struct Loader {
  std::mutex lock;
  std::vector<std::string> names;  // empty: default_names()
  // Set by the first attempt whether it works or not, so a failed load is not repeated on each
  // call; the stored `error` is given out instead.
  bool tried = false;
  // Points into `tables`, which owns the memory; null until a load has bound every function.
  const DuckApi* api = nullptr;
  std::string error;
  // Every table ever bound stays: connections made with one may outlive a reload (tests).
  std::vector<std::unique_ptr<const DuckApi>> tables;
};

// Never destroyed: DuckDB's own threads may still run while the process ends.
Loader& loader() {
  static Loader* l = new Loader;
  return *l;
}
// Published with release order once the table is complete and read with acquire order, so a thread
// that sees the pointer also sees all its function pointers.
std::atomic<const DuckApi*> g_api{nullptr};

std::vector<std::string> default_names() {
#ifdef _WIN32
  const char* file = "duckdb.dll";
#else
  const char* file = "libduckdb.so";
#endif
  std::vector<std::string> names;
  // The copy beside the program comes first: the one the program was built and shipped with.
  std::string exe = executable_path();
  // Without a known program path only the bare file name is left, which the system's own library
  // search resolves.
  if (!exe.empty()) {
    std::filesystem::path dir = std::filesystem::path(exe).parent_path();
    names.push_back((dir / file).string());
  }
  names.push_back(file);
  return names;
}

template <class F>
bool bind(void* handle, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(shared_library_symbol(handle, name));
  if (!out && error.empty()) error = std::string("the DuckDB library has no ") + name;
  return out != nullptr;
}

// "Binder Error: ..." -> "Binder"; "" when the text has no such head.
std::string error_kind(const std::string& text) {
  // "Catalog Error: x" has the marker at 7 and gives "Catalog". A marker beyond position 40 is
  // taken as part of the message, not as its head.
  size_t end = text.find(" Error: ");
  if (end == std::string::npos || end > 40) return "";
  return text.substr(0, end);
}

// Turns the head of an error text into the form enum_name() uses. The table holds the heads that
// have a fixed name of their own; the others are joined from their words.
std::string kind_to_name(const std::string& kind) {
  static const std::pair<const char*, const char*> kSpecial[] = {
      {"IO", "IOException"},
      {"HTTP", "HTTPException"},
      {"TransactionContext", "TransactionException"},
      {"Extension Autoloading", "AutoloadException"},
      {"INTERRUPT", "InterruptException"},
      {"FATAL", "FatalException"},
      {"INTERNAL", "InternalException"},
      {"NullPointer", "NullPointerException"},
      {"Invalid type", "InvalidTypeException"},
      {"Not implemented", "NotImplementedException"},
      {"Divide by Zero", "DivideByZeroException"},
      {"Out of Range", "OutOfRangeException"},
      {"Out of Memory", "OutOfMemoryException"},
      {"Invalid", "InvalidException"},
  };
  // Whole texts are compared, so "Invalid" in the table does not catch "Invalid Input", which the
  // loop below turns into "InvalidInputException".
  for (const auto& [from, to] : kSpecial)
    if (kind == from) return to;
  std::string out;
  bool up = true;
  for (char c : kind) {
    if (c == ' ') {
      up = true;
      continue;
    }
    // Characters other than ASCII letters and digits are dropped without starting a new word; only
    // a space makes the next letter a capital.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) continue;
    out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    up = false;
  }
  return out.empty() ? "DuckDBException" : out + "Exception";
}

// The position in the list is DuckDB's error type number, so the order must follow the enum in
// duckdb.h: 1 gives "OutOfRangeException". Zero, negative and too large numbers give "", which
// makes _duck_error_name() read the text instead.
std::string enum_name(int type) {
  static const char* const kNames[] = {"InvalidException",
                                       "OutOfRangeException",
                                       "ConversionException",
                                       "UnknownTypeException",
                                       "DecimalException",
                                       "MismatchTypeException",
                                       "DivideByZeroException",
                                       "ObjectSizeException",
                                       "InvalidTypeException",
                                       "SerializationException",
                                       "TransactionException",
                                       "NotImplementedException",
                                       "ExpressionException",
                                       "CatalogException",
                                       "ParserException",
                                       "PlannerException",
                                       "SchedulerException",
                                       "ExecutorException",
                                       "ConstraintException",
                                       "IndexException",
                                       "StatException",
                                       "ConnectionException",
                                       "SyntaxException",
                                       "SettingsException",
                                       "BinderException",
                                       "NetworkException",
                                       "OptimizerException",
                                       "NullPointerException",
                                       "IOException",
                                       "InterruptException",
                                       "FatalException",
                                       "InternalException",
                                       "InvalidInputException",
                                       "OutOfMemoryException",
                                       "PermissionException",
                                       "ParameterNotResolvedException",
                                       "ParameterNotAllowedException",
                                       "DependencyException",
                                       "HTTPException",
                                       "MissingExtensionException",
                                       "AutoloadException",
                                       "SequenceException",
                                       "InvalidConfigurationException"};
  if (type > 0 && type < static_cast<int>(sizeof kNames / sizeof kNames[0])) return kNames[type];
  return "";
}

// The first text in double quotes after `marker`, or "".
std::string quoted_after(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  // The search starts behind the marker, so quoted names earlier in the message are passed over.
  size_t open = text.find('"', at + marker.size());
  if (open == std::string::npos) return "";
  size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return "";
  return text.substr(open + 1, close - open - 1);
}

// The column (or struct field) a binder message says the data lacks, or "".
std::string missing_column(const std::string& text) {
  // The markers are tried in this order and the first one followed by a quoted, non-empty name
  // decides. A text with 'Referenced column "email" not found' gives "email".
  for (const char* marker : {"Referenced column", "does not have a column named",
                             "Could not find key", "Values list", "Referenced table"}) {
    std::string name = quoted_after(text, marker);
    if (!name.empty()) return name;
  }
  return "";
}

// Owns the element values of a list while it is put together and destroys them when it goes out of
// scope.
struct Values {
  const DuckApi* api;
  std::vector<duckdb_value> items;
  ~Values() {
    for (duckdb_value& v : items) api->duckdb_destroy_value(&v);
  }
};

// The caller owns the returned value and must destroy it, as query_impl() does right after
// binding.
duckdb_value make_value(const DuckApi& api, const DuckValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return api.duckdb_create_null_value();
  if (auto* i = std::get_if<long long>(&value)) return api.duckdb_create_int64(*i);
  if (auto* d = std::get_if<double>(&value)) return api.duckdb_create_double(*d);
  if (auto* s = std::get_if<std::string>(&value))
    return api.duckdb_create_varchar_length(s->data(), s->size());
  if (auto* b = std::get_if<DuckBlob>(&value))
    return api.duckdb_create_blob(reinterpret_cast<const uint8_t*>(b->bytes.data()),
                                  b->bytes.size());
  const auto& list = std::get<std::vector<std::string>>(value);
  Values children{&api, {}};
  for (const std::string& s : list)
    children.items.push_back(api.duckdb_create_varchar_length(s.data(), s.size()));
  // The element type is given explicitly, so an empty list is still a list of VARCHAR. The type
  // handle and the elements are released here, and only the list value goes back to the caller.
  duckdb_logical_type type = api.duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  duckdb_value out =
      api.duckdb_create_list_value(type, children.items.data(), children.items.size());
  api.duckdb_destroy_logical_type(&type);
  return out;
}

// Keep in step with read_cell(): a type accepted here without a case there would be read as null.
// SQLNULL is the exception, as query_impl() skips such cells before reading them.
bool readable_type(duckdb_type t) {
  switch (t) {
    case DUCKDB_TYPE_BOOLEAN:
    case DUCKDB_TYPE_TINYINT:
    case DUCKDB_TYPE_SMALLINT:
    case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT:
    case DUCKDB_TYPE_UTINYINT:
    case DUCKDB_TYPE_USMALLINT:
    case DUCKDB_TYPE_UINTEGER:
    case DUCKDB_TYPE_UBIGINT:
    case DUCKDB_TYPE_FLOAT:
    case DUCKDB_TYPE_DOUBLE:
    case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_BLOB:
    case DUCKDB_TYPE_SQLNULL:
      return true;
    default:
      return false;
  }
}

// `data` is the column's array in the C type that belongs to `type`, and the row must not be null.
// Integers and booleans are widened to long long, so callers have one integer form to handle.
DuckValue read_cell(duckdb_type type, void* data, idx_t row) {
  switch (type) {
    case DUCKDB_TYPE_BOOLEAN:
      return static_cast<long long>(static_cast<bool*>(data)[row] ? 1 : 0);
    case DUCKDB_TYPE_TINYINT:
      return static_cast<long long>(static_cast<int8_t*>(data)[row]);
    case DUCKDB_TYPE_SMALLINT:
      return static_cast<long long>(static_cast<int16_t*>(data)[row]);
    case DUCKDB_TYPE_INTEGER:
      return static_cast<long long>(static_cast<int32_t*>(data)[row]);
    case DUCKDB_TYPE_BIGINT:
      return static_cast<long long>(static_cast<int64_t*>(data)[row]);
    case DUCKDB_TYPE_UTINYINT:
      return static_cast<long long>(static_cast<uint8_t*>(data)[row]);
    case DUCKDB_TYPE_USMALLINT:
      return static_cast<long long>(static_cast<uint16_t*>(data)[row]);
    case DUCKDB_TYPE_UINTEGER:
      return static_cast<long long>(static_cast<uint32_t*>(data)[row]);
    case DUCKDB_TYPE_UBIGINT: {
      uint64_t v = static_cast<uint64_t*>(data)[row];
      // 9223372036854775807 still fits and stays a number; 9223372036854775808 would turn negative
      // in the cast, so it is returned as decimal text.
      if (v <= static_cast<uint64_t>(LLONG_MAX)) return static_cast<long long>(v);
      return std::to_string(v);
    }
    case DUCKDB_TYPE_FLOAT:
      return static_cast<double>(static_cast<float*>(data)[row]);
    case DUCKDB_TYPE_DOUBLE:
      return static_cast<double*>(data)[row];
    case DUCKDB_TYPE_VARCHAR:
      // The bytes are copied because the vector's memory goes away with its chunk.
      return duck_string(static_cast<duckdb_string_t*>(data)[row]);
    case DUCKDB_TYPE_BLOB:
      return DuckBlob{duck_string(static_cast<duckdb_string_t*>(data)[row])};
    default:
      return nullptr;
  }
}

// A DuckDB identifier in double quotes, inner quotes doubled.
std::string quote_identifier(const std::string& name) {
  // The name a"b becomes "a""b", so a quote inside a column name cannot end the identifier early.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

const DuckApi* duck_api(std::string* why) {
  // The usual path once the library is loaded: no lock is taken. Otherwise the state is looked at
  // again under the lock, so threads that arrive together cause one load.
  if (const DuckApi* api = g_api.load(std::memory_order_acquire)) return api;
  Loader& l = loader();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.tried) {
    l.tried = true;
    SharedLibrary lib = open_shared_library(l.names.empty() ? default_names() : l.names);
    if (!lib.handle) {
      l.error = "the DuckDB library could not be loaded: " + lib.error;
    } else {
      auto api = std::make_unique<DuckApi>();
      bool all = true;
      std::string error;
// `&=` does not stop at the first failure, so every member is assigned and `error` names the first
// missing function in table order.
#define PELLORA_DUCK_BIND(name) all &= bind(lib.handle, #name, api->name, error);
      PELLORA_DUCK_FUNCTIONS(PELLORA_DUCK_BIND)
#undef PELLORA_DUCK_BIND
      if (all) {
        // Taken before the move; moving the unique_ptr leaves the table at the same address. An
        // incomplete table is never published and is freed at the end of this block.
        l.api = api.get();
        l.tables.push_back(std::move(api));
        g_api.store(l.api, std::memory_order_release);
      } else {
        l.error = error;
      }
    }
  }
  if (!l.api && why) *why = l.error;
  return l.api;
}

// Forgets the last attempt, so the next duck_api() call loads again, from the default names if
// `names` is empty. Connections already open keep the table they were made with.
void _duckdb_use_library(std::vector<std::string> names) {
  Loader& l = loader();
  std::lock_guard<std::mutex> guard(l.lock);
  l.names = std::move(names);
  l.tried = false;
  l.api = nullptr;
  l.error.clear();
  g_api.store(nullptr, std::memory_order_release);
}

std::string _duck_error_name(const std::string& text, int error_type) {
  std::string name = enum_name(error_type);
  // The type number goes first and the text is read only when the number says nothing, as with the
  // -1 passed after a failed prepare. With -1, 'Binder Error: Referenced column "email" not found'
  // gives "Binder", then "BinderException", then "brak kolumny email".
  if (name.empty()) {
    std::string kind = error_kind(text);
    name = kind.empty() ? "DuckDBException" : kind_to_name(kind);
  }
  if (name == "BinderException") {
    std::string column = missing_column(text);
    if (!column.empty()) return "brak kolumny " + column;
  }
  return name;
}

bool duckdb_available(std::string* why) { return duck_api(why) != nullptr; }

// Each connection gets an in-memory database of its own. The error is a short type name for the
// caller, while `detail`, if given, receives the longer reason.
Result<DuckConnection> DuckConnection::open(std::string* detail) {
  std::string why;
  const DuckApi* api = duck_api(&why);
  if (!api) {
    if (detail) *detail = why;
    return Result<DuckConnection>::Error("DuckDBUnavailable");
  }
  DuckConnection c;
  c.api_ = api;
  duckdb_database db = nullptr;
  if (api->duckdb_open(nullptr, &db) != DuckDBSuccess) {
    if (detail) *detail = "the in-memory database could not be opened";
    return Result<DuckConnection>::Error("IOException");
  }
  // Stored before connecting, so that when the connect fails the destructor of `c` closes the
  // database.
  c.database_ = db;
  duckdb_connection con = nullptr;
  if (api->duckdb_connect(db, &con) != DuckDBSuccess) {
    if (detail) *detail = "no connection to the in-memory database";
    return Result<DuckConnection>::Error("ConnectionException");
  }
  c.connection_ = con;
  return c;
}

DuckConnection::DuckConnection(DuckConnection&& other) noexcept
    : api_(other.api_),
      database_(other.database_),
      connection_(other.connection_),
      last_error_(std::move(other.last_error_)),
      remote_refusal_(std::move(other.remote_refusal_)) {
  // The source gives up its handles; otherwise both destructors would close the same database.
  other.database_ = nullptr;
  other.connection_ = nullptr;
}

DuckConnection& DuckConnection::operator=(DuckConnection&& other) noexcept {
  // Without this test, assigning a connection to itself would close it and then copy the emptied
  // handles.
  if (this != &other) {
    close();
    api_ = other.api_;
    database_ = other.database_;
    connection_ = other.connection_;
    last_error_ = std::move(other.last_error_);
    remote_refusal_ = std::move(other.remote_refusal_);
    other.database_ = nullptr;
    other.connection_ = nullptr;
  }
  return *this;
}

DuckConnection::~DuckConnection() { close(); }

// The connection is ended before its database is closed. Each handle is cleared once released, so
// a second call, or one on a moved-from object, does nothing.
void DuckConnection::close() {
  const DuckApi* api = static_cast<const DuckApi*>(api_);
  if (!api) return;
  if (connection_) {
    duckdb_connection con = static_cast<duckdb_connection>(connection_);
    api->duckdb_disconnect(&con);
    connection_ = nullptr;
  }
  if (database_) {
    duckdb_database db = static_cast<duckdb_database>(database_);
    api->duckdb_close(&db);
    database_ = nullptr;
  }
}

Status DuckConnection::execute(const std::string& sql) {
  const DuckApi* api = static_cast<const DuckApi*>(api_);
  if (!api || !connection_) {
    last_error_ = "no DuckDB connection";
    return Status::Error("DuckDBUnavailable");
  }
  if (!remote_refusal_.empty() && sql.find("s3://") != std::string::npos) {
    last_error_ = remote_refusal_;
    return Status::Error(remote_refusal_);
  }
  duckdb_result res;
  std::memset(&res, 0, sizeof res);
  duckdb_state st =
      api->duckdb_query(static_cast<duckdb_connection>(connection_), sql.c_str(), &res);
  Status out = Status::Ok();
  if (st != DuckDBSuccess) {
    const char* text = api->duckdb_result_error(&res);
    // The error text belongs to the result, so it is copied before the result is destroyed; that
    // happens on success and on failure alike.
    last_error_ = text ? text : "unknown DuckDB failure";
    out = Status::Error(_duck_error_name(last_error_, api->duckdb_result_error_type(&res)));
  } else {
    last_error_.clear();
  }
  api->duckdb_destroy_result(&res);
  return out;
}

Result<DuckRows> DuckConnection::query(const std::string& sql, const DuckParams& params) {
  // The first pass may wrap the statement once to turn columns it cannot read into text.
  return query_impl(sql, params, true);
}

// Prepares, binds, runs and copies all rows out, so the returned DuckRows does not depend on the
// statement or the result. Every early return leaves its reason in `last_error_`, and the two
// guards release what was made so far.
Result<DuckRows> DuckConnection::query_impl(const std::string& sql, const DuckParams& params,
                                            bool may_wrap) {
  const DuckApi* api = static_cast<const DuckApi*>(api_);
  if (!api || !connection_) {
    last_error_ = "no DuckDB connection";
    return Result<DuckRows>::Error("DuckDBUnavailable");
  }
  if (!remote_refusal_.empty() && sql.find("s3://") != std::string::npos) {
    last_error_ = remote_refusal_;
    return Result<DuckRows>::Error(remote_refusal_);
  }
  auto con = static_cast<duckdb_connection>(connection_);
  struct Prepared {
    const DuckApi* api;
    duckdb_prepared_statement stmt = nullptr;
    // A failed prepare can leave a statement too, since it carries the error text, so it is
    // destroyed whenever it is set.
    ~Prepared() {
      if (stmt) api->duckdb_destroy_prepare(&stmt);
    }
  };
  Prepared prep{api};
  auto prepare_failure = [&]() -> Result<DuckRows> {
    const char* text = prep.stmt ? api->duckdb_prepare_error(prep.stmt) : nullptr;
    last_error_ = text ? text : "the statement could not be prepared";
    return Result<DuckRows>::Error(_duck_error_name(last_error_, -1));
  };
  if (api->duckdb_prepare(con, sql.c_str(), &prep.stmt) != DuckDBSuccess) return prepare_failure();

  // Parameters are bound by name, so their order does not matter, but each one passed must occur
  // in the statement.
  for (const auto& [name, value] : params) {
    idx_t index = 0;
    if (api->duckdb_bind_parameter_index(prep.stmt, &index, name.c_str()) != DuckDBSuccess) {
      last_error_ = "Invalid Input Error: the query has no parameter $" + name;
      return Result<DuckRows>::Error("InvalidInputException");
    }
    duckdb_value v = make_value(*api, value);
    duckdb_state st = api->duckdb_bind_value(prep.stmt, index, v);
    // Released before the state is looked at, so a failed bind does not leak the value.
    api->duckdb_destroy_value(&v);
    if (st != DuckDBSuccess) {
      last_error_ = "Invalid Input Error: the value for $" + name + " could not be bound";
      return Result<DuckRows>::Error("InvalidInputException");
    }
  }

  duckdb_result res;
  std::memset(&res, 0, sizeof res);
  // Declared after `prep`, so the result is destroyed before the statement it came from.
  struct ResultGuard {
    const DuckApi* api;
    duckdb_result* res;
    ~ResultGuard() { api->duckdb_destroy_result(res); }
  } result_guard{api, &res};
  if (api->duckdb_execute_prepared(prep.stmt, &res) != DuckDBSuccess) {
    const char* text = api->duckdb_result_error(&res);
    last_error_ = text ? text : "unknown DuckDB failure";
    return Result<DuckRows>::Error(
        _duck_error_name(last_error_, api->duckdb_result_error_type(&res)));
  }

  DuckRows out;
  idx_t ncols = api->duckdb_column_count(&res);
  std::vector<duckdb_type> types(ncols);
  std::string replace;
  for (idx_t c = 0; c < ncols; ++c) {
    const char* name = api->duckdb_column_name(&res, c);
    out.columns.push_back(name ? name : "");
    types[c] = api->duckdb_column_type(&res, c);
    if (!readable_type(types[c])) {
      std::string q = quote_identifier(out.columns.back());
      if (!replace.empty()) replace += ", ";
      // A DATE column named day adds CAST("day" AS VARCHAR) AS "day", which keeps the column's
      // name and place in the result.
      replace += "CAST(" + q + " AS VARCHAR) AS " + q;
    }
  }
  // Columns of types without a plain C form are read as their text, written by DuckDB itself:
  // the statement runs once more inside a query that casts them (rare: the program's own
  // queries ask for text, numbers and blobs).
  if (!replace.empty() && may_wrap &&
      api->duckdb_prepared_statement_type(prep.stmt) == DUCKDB_STATEMENT_TYPE_SELECT) {
    // The call passes false, so the wrapping cannot repeat. The parameters are bound afresh,
    // because the wrapped text is a new statement with the same names. Statements other than
    // SELECT are not wrapped, and their unreadable cells come out as null.
    return query_impl("SELECT * REPLACE (" + replace + ") FROM (" + sql + ") AS _pellora_q", params,
                      false);
  }
  for (;;) {
    duckdb_data_chunk chunk = api->duckdb_fetch_chunk(res);
    if (!chunk) break;
    idx_t size = api->duckdb_data_chunk_get_size(chunk);
    size_t first = out.rows.size();
    // New cells start as null, so the loop below has to write only those that hold a value.
    // `first` is where this chunk's rows begin, because `r` counts from 0 in every chunk.
    out.rows.resize(first + size, std::vector<DuckValue>(ncols));
    for (idx_t c = 0; c < ncols; ++c) {
      duckdb_vector vec = api->duckdb_data_chunk_get_vector(chunk, c);
      void* data = api->duckdb_vector_get_data(vec);
      uint64_t* validity = api->duckdb_vector_get_validity(vec);
      for (idx_t r = 0; r < size; ++r) {
        // The mask has one bit per row, set when the value is present: row 70 is bit 6 of word 1.
        // A null mask means that no row of the vector is null.
        if (types[c] == DUCKDB_TYPE_SQLNULL || !data ||
            (validity && !(validity[r / 64] & (uint64_t{1} << (r % 64)))))
          continue;  // stays nullptr
        out.rows[first + r][c] = read_cell(types[c], data, r);
      }
    }
    // All cells have been copied by now; `data` and `validity` point into the chunk and must not
    // be used after this.
    api->duckdb_destroy_data_chunk(&chunk);
  }
  last_error_.clear();
  return out;
}

std::string duck_value_text(const DuckValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return "NULL";
  if (auto* i = std::get_if<long long>(&value)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&value)) {
    char buf[64];
    // 17 significant digits are enough to read the same double back, though 0.1 is written as
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    return buf;
  }
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* b = std::get_if<DuckBlob>(&value)) return b->bytes;
  // A list with a and b is written as [a, b]. The elements are neither quoted nor escaped, so the
  // text is meant for reading and cannot be split back reliably.
  std::string out = "[";
  for (const std::string& s : std::get<std::vector<std::string>>(value)) {
    if (out.size() > 1) out += ", ";
    out += s;
  }
  return out + "]";
}

}  // namespace pellora
