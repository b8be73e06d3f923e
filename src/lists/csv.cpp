#include "lists/csv.h"

namespace pellora {

namespace {

// The reader itself. It hands each field to sink.field(value, temporary) and each row's end to
// sink.row_end(), which returns false to stop reading. A field that is one plain slice of the text
// is a view into it; one that is put together from several pieces (doubled quotes, text after a
// closing quote) is a view into a buffer that the next field reuses, marked temporary.
template <class Sink>
void scan_csv(std::string_view text, char delim, Sink& sink) {
  std::string scratch;
  bool in_scratch = false;
  std::string_view slice;
  size_t field_len = 0;
  bool in_quotes = false;
  bool field_started = false;  // anything seen on this line, so an empty line can be skipped
  auto append = [&](size_t from, size_t len) {
    if (len == 0) return;
    if (field_len == 0) {
      slice = text.substr(from, len);
    } else {
      if (!in_scratch) {
        scratch.assign(slice);
        in_scratch = true;
      }
      scratch.append(text.substr(from, len));
    }
    field_len += len;
  };
  auto end_field = [&] {
    if (in_scratch)
      sink.field(std::string_view(scratch), true);
    else
      sink.field(field_len ? slice : std::string_view(), false);
    in_scratch = false;
    field_len = 0;
  };
  bool stop = false;
  auto end_row = [&] {
    if (field_started) {
      end_field();
      if (!sink.row_end()) stop = true;
    }
    in_scratch = false;
    field_len = 0;
    field_started = false;
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (in_quotes) {
      // Take the run up to the next quote at once.
      size_t q = text.find('"', i);
      if (q == std::string_view::npos) q = n;
      if (q > i) {
        append(i, q - i);
        i = q - 1;
        continue;
      }
      if (i + 1 < n && text[i + 1] == '"') {
        append(i, 1);
        ++i;
      } else {
        in_quotes = false;
      }
      continue;
    }
    if (c == '"' && field_len == 0) {
      in_quotes = true;
      field_started = true;
    } else if (c == delim) {
      end_field();
      field_started = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      end_row();
      if (stop) return;
    } else {
      // Take the plain run up to the next special character at once.
      // The current character is literal whatever it is (a quote inside an unquoted field).
      size_t j = i + 1;
      while (j < n && text[j] != delim && text[j] != '"' && text[j] != '\n' && text[j] != '\r') ++j;
      append(i, j - i);
      field_started = true;
      i = j - 1;
    }
  }
  end_row();
}

struct RowsSink {
  std::vector<CsvRow> rows;
  CsvRow row;
  void field(std::string_view v, bool) { row.emplace_back(v); }
  bool row_end() {
    rows.push_back(std::move(row));
    row.clear();
    return true;
  }
};

}  // namespace

std::vector<CsvRow> read_csv(std::string_view text, char delim) {
  RowsSink sink;
  scan_csv(text, delim, sink);
  return std::move(sink.rows);
}

CsvTable read_csv_table(std::string_view text, char delim) {
  struct TableSink {
    CsvTable& t;
    bool row_open = false;
    void field(std::string_view v, bool temporary) {
      if (!row_open) {
        t.starts_.push_back(t.fields_.size());
        row_open = true;
      }
      t.fields_.push_back(temporary ? std::string_view(t.unquoted.emplace_back(v)) : v);
    }
    bool row_end() {
      row_open = false;
      return true;
    }
  };
  CsvTable table;
  TableSink sink{table};
  scan_csv(text, delim, sink);
  return table;
}

void each_csv_row(std::string_view text, char delim,
                  const std::function<bool(const std::vector<std::string_view>&)>& on_row) {
  struct EachSink {
    const std::function<bool(const std::vector<std::string_view>&)>& on_row;
    std::vector<std::string_view> row;
    std::deque<std::string> unquoted;  // this row's fields that are not plain slices
    void field(std::string_view v, bool temporary) {
      row.push_back(temporary ? std::string_view(unquoted.emplace_back(v)) : v);
    }
    bool row_end() {
      bool more = on_row(row);
      row.clear();
      unquoted.clear();
      return more;
    }
  };
  EachSink sink{on_row, {}, {}};
  scan_csv(text, delim, sink);
}

char detect_delimiter(std::string_view text) {
  // Which of the two is the delimiter is not known yet, so a field may begin after either of
  // them: a quote there opens a quoted field, whose semicolons and commas are part of a value.
  size_t semicolons = 0, commas = 0, chars = 0;
  bool in_quotes = false, field_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Count characters, not bytes: UTF-8 continuation bytes do not start one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > 2000) break;
    if (in_quotes) {
      if (c != '"') continue;
      if (i + 1 < text.size() && text[i + 1] == '"')
        ++i;  // a doubled quote stands for one inside the field
      else
        in_quotes = false;
      continue;
    }
    if (c == '"' && field_start) {
      in_quotes = true;
    } else if (c == ';') {
      ++semicolons;
    } else if (c == ',') {
      ++commas;
    }
    field_start = c == ';' || c == ',' || c == '\n' || c == '\r';
  }
  return semicolons > commas ? ';' : ',';
}

void append_csv_field(std::string& out, std::string_view value, char delim) {
  const char specials[] = {'"', '\r', '\n', delim};
  if (value.find_first_of(std::string_view(specials, sizeof specials)) == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csv_field(const std::string& value, char delim) {
  std::string out;
  append_csv_field(out, value, delim);
  return out;
}

std::string csv_record(const std::vector<std::string>& fields, char delim) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += delim;
    out += csv_field(fields[i], delim);
  }
  out += "\r\n";
  return out;
}

}  // namespace pellora
