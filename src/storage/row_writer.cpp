/*
 * Turns the statement's current row into text appended to a caller's string, without building a
 * JSON object per row. The constructor prepares the escaped keys once; append_json walks them for
 * every row and leaves each value to append_json_value. The writers choose by the type SQLite
 * reports for the cell at hand, so one column may give a number in one row and text in the next.
 * The caller must have stepped the statement onto a row first.
 */
#include "storage/row_writer.h"

#include <map>

#include "core/json_stream.h"
#include "core/text.h"

namespace pellora {

RowWriter::RowWriter(Stmt& st) : st_(st) {
  // A json object orders its keys with std::less<std::string>, and a repeated name keeps the
  // last column's value: a std::map built the same way gives the same order and choice.
  std::map<std::string, int> order;
  // For columns a, b, a the map ends as a=2, b=1, so append_json leaves column 0 out.
  for (int i = 0; i < st_.columns(); ++i) order[st_.column_name(i)] = i;
  for (const auto& [name, column] : order) {
    std::string key;
    append_json_string(key, name);
    key += ':';
    keys_.emplace_back(std::move(key), column);
  }
}

void RowWriter::append_json(std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& [key, column] : keys_) {
    if (!first) out += ',';
    first = false;
    out += key;
    append_json_value(out, column);
  }
  out += '}';
}

namespace {
std::string_view column_bytes(sqlite3_stmt* st, int column, bool blob) {
  const void* p = blob ? sqlite3_column_blob(st, column)
                       : static_cast<const void*>(sqlite3_column_text(st, column));
  // Asked for after the pointer, because fetching text may convert the cell and change its byte
  // count.
  int len = sqlite3_column_bytes(st, column);
  // SQLite gives a null pointer for a zero-length blob, and a view must not be built from it.
  if (!p || len <= 0) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(len)};
}
}  // namespace

void RowWriter::append_json_value(std::string& out, int column) const {
  sqlite3_stmt* st = st_.raw();
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER:
      append_json_int(out, sqlite3_column_int64(st, column));
      break;
    case SQLITE_FLOAT:
      append_json_double(out, sqlite3_column_double(st, column));
      break;
    case SQLITE_NULL:
      out += "null";
      break;
    case SQLITE_BLOB:
      append_json_string(out, base64_encode(column_bytes(st, column, true)));
      break;
    default:
      append_json_string(out, column_bytes(st, column, false));
  }
}

std::string_view RowWriter::text_view(int column, std::string& scratch) const {
  sqlite3_stmt* st = st_.raw();
  // Only a text cell is viewed in place. Otherwise the result lives in `scratch`, so a second call
  // with the same string overwrites the earlier view's text.
  if (sqlite3_column_type(st, column) == SQLITE_TEXT) return column_bytes(st, column, false);
  scratch.clear();
  append_text(scratch, column);
  return scratch;
}

void RowWriter::append_text(std::string& out, int column) const {
  sqlite3_stmt* st = st_.raw();
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER:
      append_json_int(out, sqlite3_column_int64(st, column));
      break;
    case SQLITE_FLOAT:
      append_json_double(out, sqlite3_column_double(st, column));
      break;
    case SQLITE_NULL:
      break;
    case SQLITE_BLOB:
      out += base64_encode(column_bytes(st, column, true));
      break;
    default:
      out += column_bytes(st, column, false);
  }
}

}  // namespace pellora
