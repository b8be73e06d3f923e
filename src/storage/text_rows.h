// Rows of text held in memory, readable by SQL as a table-valued function, so that many rows
// go into a table in one INSERT ... SELECT: one statement keeps every index cursor open from
// row to row and saves a statement journal per batch.
//
//   register_text_rows(conn);
//   TextRows rows(3);  rows.add({"a", "b", "c"});
//   Stmt st = conn.prepare("INSERT INTO t(x, y, z) SELECT c0, c1, c2 FROM text_rows(?1)");
//   bind_text_rows(st, 1, rows);  st.step();
//
// The cells are views: the texts they point to must outlive the statement's run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace pellora {

// Rows of text cells made (usually on another thread) while SQLite reads them: the reader
// waits when it catches up with the maker, the maker when it is `max_ahead` chunks ahead of
// the reader (so the rows held stay a few megabytes however large the import). The maker calls
// add() and at last finish() (also after a failure); the reader side calls cancel() when it
// stops early, which the maker sees in cancelled() and which ends any wait of the maker.
class RowStream {
 public:
  static constexpr size_t kMaxColumns = 16;
  explicit RowStream(size_t columns, size_t chunk_rows = 2048, size_t max_ahead = 8);
  void add(std::initializer_list<std::string_view> row);
  void finish();
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  void cancel();
  size_t width() const { return width_; }
  // Reader side, rows in order from 0: whether row r exists, waiting for it while the maker
  // has not finished; then its cells. Rows of chunks before the current one are freed as the
  // reader moves on; asking for one of them again answers false and sets reread().
  bool has_row(size_t r);
  // Whether a reader asked again for rows already freed (its statement then missed rows).
  bool reread() const { return reread_; }
  std::string_view cell(size_t r, size_t col) const;

 private:
  void publish_locked();
  size_t width_, chunk_rows_, max_ahead_;
  std::vector<std::string_view> open_;  // the maker's chunk being filled
  std::mutex m_;
  std::condition_variable cv_;                        // rows published, or the maker finished
  std::condition_variable room_cv_;                   // the reader freed chunks, or cancelled
  std::deque<std::vector<std::string_view>> chunks_;  // guarded by m_
  size_t ready_ = 0;                                  // rows published, guarded by m_
  bool done_ = false;                                 // guarded by m_
  size_t released_ = 0;                               // chunks freed, guarded by m_
  bool reread_ = false;                               // set by the reader only
  std::atomic<bool> cancelled_{false};
  // The reader's current chunk, so that most rows need no lock.
  const std::vector<std::string_view>* current_ = nullptr;
  size_t current_first_ = 0, current_rows_ = 0;
};

// Makes text_rows(...) known to this connection (each connection needs it once).
void register_text_rows(Db& conn);
// Binds the rows to a parameter that is text_rows' argument.
void bind_text_rows(Stmt& st, int idx, RowStream& rows);

}  // namespace pellora
