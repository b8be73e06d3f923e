// Rows of a statement written straight into text as they are stepped, for replies that grow
// with the data: as JSON objects (the same bytes as Stmt::row() dumped by nlohmann) or as the
// text of single columns (the same as json_text of that row's member). Bound to one Stmt; used
// on the statement's thread only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db.h"

namespace pellora {

class RowWriter {
 public:
  // Reads the statement's column names once; they must not change while it is used.
  explicit RowWriter(Stmt& st);

  // The current row as a JSON object, keys in sorted order as a json object keeps them.
  void append_json(std::string& out) const;
  // One column of the current row as a JSON value (integer, number, text, null; blob as Base64).
  void append_json_value(std::string& out, int column) const;
  // One column as text: text as it is, null as "", integers in decimal, numbers in their JSON
  // form, blobs as Base64.
  void append_text(std::string& out, int column) const;
  // The same text as append_text() gives: for a text column a view of SQLite's own copy, valid
  // until the statement steps or resets; for any other a view of `scratch`, which it fills.
  std::string_view text_view(int column, std::string& scratch) const;
  // The same as a string.
  std::string text(int column) const {
    std::string s;
    append_text(s, column);
    return s;
  }
  bool is_null(int column) const { return st_.is_null(column); }

 private:
  Stmt& st_;
  // Each key's `"name":` prefix with the column it comes from, in output order.
  std::vector<std::pair<std::string, int>> keys_;
};

}  // namespace pellora
