#include "storage/text_rows.h"

#include <cstring>
#include <new>
#include <string>

namespace pellora {

namespace {

// The pointer type name SQLite checks on both sides of sqlite3_bind_pointer.
constexpr const char* kPointerType = "pellora.text_rows";
constexpr int kSourceColumn = static_cast<int>(RowStream::kMaxColumns);

struct Cursor {
  sqlite3_vtab_cursor base;  // must come first: SQLite hands this pointer back
  RowStream* rows = nullptr;
  size_t row = 0;
};

int x_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  std::string schema = "CREATE TABLE x(";
  for (size_t i = 0; i < RowStream::kMaxColumns; ++i) schema += "c" + std::to_string(i) + ",";
  schema += "src HIDDEN)";
  int rc = sqlite3_declare_vtab(db, schema.c_str());
  if (rc != SQLITE_OK) return rc;
  auto* vtab = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (!vtab) return SQLITE_NOMEM;
  std::memset(vtab, 0, sizeof(*vtab));
  *out = vtab;
  return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab* vtab) {
  sqlite3_free(vtab);
  return SQLITE_OK;
}

// Only a plan that passes the rows (src = ?) is usable: without it there is nothing to read.
int x_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn == kSourceColumn && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      if (!c.usable) return SQLITE_CONSTRAINT;
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 1;
      return SQLITE_OK;
    }
  }
  return SQLITE_CONSTRAINT;
}

int x_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cur = new (std::nothrow) Cursor();
  if (!cur) return SQLITE_NOMEM;
  *out = &cur->base;
  return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor* base) {
  delete reinterpret_cast<Cursor*>(base);
  return SQLITE_OK;
}

int x_filter(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv) {
  auto* cur = reinterpret_cast<Cursor*>(base);
  cur->rows =
      argc > 0 ? static_cast<RowStream*>(sqlite3_value_pointer(argv[0], kPointerType)) : nullptr;
  cur->row = 0;
  return SQLITE_OK;
}

int x_next(sqlite3_vtab_cursor* base) {
  ++reinterpret_cast<Cursor*>(base)->row;
  return SQLITE_OK;
}

int x_eof(sqlite3_vtab_cursor* base) {
  auto* cur = reinterpret_cast<Cursor*>(base);
  return !cur->rows || !cur->rows->has_row(cur->row);
}

int x_column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int col) {
  auto* cur = reinterpret_cast<Cursor*>(base);
  if (col < 0 || static_cast<size_t>(col) >= cur->rows->width()) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  std::string_view v = cur->rows->cell(cur->row, static_cast<size_t>(col));
  // Static: the texts outlive the statement, and SQLite copies them into the record. An empty
  // view may have no data pointer, which SQLite would take for NULL.
  sqlite3_result_text64(ctx, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
  return SQLITE_OK;
}

int x_rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(base)->row) + 1;
  return SQLITE_OK;
}

sqlite3_module make_module() {
  sqlite3_module m;
  std::memset(&m, 0, sizeof(m));
  m.iVersion = 0;
  // No xCreate: an eponymous table, usable by name without CREATE VIRTUAL TABLE.
  m.xConnect = x_connect;
  m.xBestIndex = x_best_index;
  m.xDisconnect = x_disconnect;
  m.xOpen = x_open;
  m.xClose = x_close;
  m.xFilter = x_filter;
  m.xNext = x_next;
  m.xEof = x_eof;
  m.xColumn = x_column;
  m.xRowid = x_rowid;
  return m;
}

const sqlite3_module kModule = make_module();

}  // namespace

RowStream::RowStream(size_t columns, size_t chunk_rows, size_t max_ahead)
    : width_(columns),
      chunk_rows_(chunk_rows ? chunk_rows : 1),
      max_ahead_(max_ahead ? max_ahead : 1) {
  if (columns == 0 || columns > kMaxColumns)
    throw std::invalid_argument("text rows need 1 to 16 columns");
  open_.reserve(chunk_rows_ * width_);
}

void RowStream::add(std::initializer_list<std::string_view> row) {
  if (row.size() != width_) throw std::invalid_argument("text row of the wrong width");
  open_.insert(open_.end(), row.begin(), row.end());
  if (open_.size() == chunk_rows_ * width_) {
    std::unique_lock<std::mutex> lock(m_);
    publish_locked();
    cv_.notify_one();
    // Waits for the reader to move on rather than holding every row of a large file at once.
    room_cv_.wait(lock, [&] { return chunks_.size() - released_ < max_ahead_ || cancelled(); });
  }
}

void RowStream::publish_locked() {
  if (open_.empty()) return;
  ready_ += open_.size() / width_;
  chunks_.push_back(std::move(open_));
  open_ = {};
  open_.reserve(chunk_rows_ * width_);
}

void RowStream::finish() {
  std::lock_guard<std::mutex> lock(m_);
  publish_locked();
  done_ = true;
  cv_.notify_one();
}

void RowStream::cancel() {
  {
    // Under the lock, so that a maker about to wait sees it.
    std::lock_guard<std::mutex> lock(m_);
    cancelled_.store(true, std::memory_order_relaxed);
  }
  room_cv_.notify_all();
}

bool RowStream::has_row(size_t r) {
  if (current_ && r >= current_first_ && r < current_first_ + current_rows_) return true;
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return r < ready_ || done_; });
  if (r >= ready_) return false;
  // Every chunk but the last holds chunk_rows_ rows.
  const size_t k = r / chunk_rows_;
  if (k < released_) {
    // Passed chunks are gone: a reader that starts over would miss rows, so it is told.
    reread_ = true;
    return false;
  }
  // The reader has moved past every chunk before this one: their cells go now, so that a large
  // import holds only the rows SQLite has yet to read.
  if (released_ < k) {
    for (; released_ < k; ++released_) std::vector<std::string_view>().swap(chunks_[released_]);
    room_cv_.notify_one();
  }
  const std::vector<std::string_view>& chunk = chunks_[k];
  current_ = &chunk;
  current_first_ = r - r % chunk_rows_;
  current_rows_ = chunk.size() / width_;
  return true;
}

std::string_view RowStream::cell(size_t r, size_t col) const {
  return (*current_)[(r - current_first_) * width_ + col];
}

void register_text_rows(Db& conn) {
  int rc = sqlite3_create_module_v2(conn.raw(), "text_rows", &kModule, nullptr, nullptr);
  if (rc != SQLITE_OK) throw DbError("cannot register text_rows", rc);
}

void bind_text_rows(Stmt& st, int idx, RowStream& rows) {
  int rc = sqlite3_bind_pointer(st.raw(), idx, &rows, kPointerType, nullptr);
  if (rc != SQLITE_OK) throw DbError("cannot bind text rows", rc);
}

}  // namespace pellora
