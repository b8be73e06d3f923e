// CSV reading for imports and writing for exports and reports. Pure functions; safe on any
// thread.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

using CsvRow = std::vector<std::string>;

// Reads CSV text with the given delimiter: fields may be quoted with double quotes (a quote
// inside written twice), quoted fields may hold the delimiter and line breaks; lines end with
// LF, CR LF or CR; completely empty lines are skipped. Never fails: unbalanced quotes run to the
// end of the text.
std::vector<CsvRow> read_csv(std::string_view text, char delimiter);

// The same rows as views, for large imports: most fields are views into the text itself, the
// few that needed unquoting point into the table's own storage. The text must outlive it.
class CsvTable {
 public:
  size_t rows() const { return starts_.size(); }
  size_t width(size_t row) const { return end_of(row) - starts_[row]; }
  std::string_view field(size_t row, size_t col) const { return fields_[starts_[row] + col]; }

 private:
  friend CsvTable read_csv_table(std::string_view text, char delimiter);

  // The same rows one at a time, none kept: `on_row` sees each row's fields and returns false to
  // stop. Fields that are plain slices point into the text; the others (unquoted) are valid only
  // during the call.
  void each_csv_row(std::string_view text, char delimiter,
                    const std::function<bool(const std::vector<std::string_view>&)>& on_row);
  size_t end_of(size_t row) const {
    return row + 1 < starts_.size() ? starts_[row + 1] : fields_.size();
  }
  std::vector<std::string_view> fields_;
  std::vector<size_t> starts_;       // index of each row's first field
  std::deque<std::string> unquoted;  // stable storage for fields that are not plain slices
};
CsvTable read_csv_table(std::string_view text, char delimiter);

// The same rows one at a time, none kept: `on_row` sees each row's fields and returns false to
// stop. Fields that are plain slices point into the text; the others (unquoted) are valid only
// during the call.
void each_csv_row(std::string_view text, char delimiter,
                  const std::function<bool(const std::vector<std::string_view>&)>& on_row);

// The delimiter of an import: ";" when the first 2000 characters hold more semicolons than
// commas outside quoted fields, else ",".
char detect_delimiter(std::string_view text);

// One field quoted only when it holds the delimiter, a double quote or a line break.
std::string csv_field(const std::string& value, char delimiter);
// The same field appended to `out`.
void append_csv_field(std::string& out, std::string_view value, char delimiter);
// A record of fields joined by the delimiter and ended by CR LF.
std::string csv_record(const std::vector<std::string>& fields, char delimiter);

}  // namespace pellora
