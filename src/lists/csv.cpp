#include "lists/csv.h"

namespace pellora {

std::vector<CsvRow> read_csv(std::string_view text, char delim) {
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  bool in_quotes = false;
  bool field_started = false;  // anything seen on this line, so an empty line can be skipped
  auto end_field = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  auto end_row = [&] {
    if (field_started) {
      end_field();
      rows.push_back(std::move(row));
    }
    row.clear();
    field.clear();
    field_started = false;
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (in_quotes) {
      // Copy the run up to the next quote at once.
      size_t q = text.find('"', i);
      if (q == std::string_view::npos) q = n;
      if (q > i) {
        field.append(text.substr(i, q - i));
        i = q - 1;
        continue;
      }
      if (c == '"') {
        if (i + 1 < n && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          in_quotes = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"' && field.empty()) {
      in_quotes = true;
      field_started = true;
    } else if (c == delim) {
      end_field();
      field_started = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      end_row();
    } else {
      // Copy the plain run up to the next special character at once.
      // The current character is literal whatever it is (a quote inside an unquoted field).
      size_t j = i + 1;
      while (j < n && text[j] != delim && text[j] != '"' && text[j] != '\n' && text[j] != '\r') ++j;
      field.append(text.substr(i, j - i));
      field_started = true;
      i = j - 1;
    }
  }
  end_row();
  return rows;
}

char detect_delimiter(std::string_view text) {
  size_t semicolons = 0, commas = 0, chars = 0;
  for (char c : text) {
    // Count characters, not bytes: UTF-8 continuation bytes do not start one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > 2000) break;
    if (c == ';')
      ++semicolons;
    else if (c == ',')
      ++commas;
  }
  return semicolons > commas ? ';' : ',';
}

std::string csv_field(const std::string& value, char delim) {
  if (value.find_first_of(std::string("\"\r\n") + delim) == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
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
