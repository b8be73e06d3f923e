/*
 * Builds the two query parts and writes their result for one country's places. The level list goes
 * into the query text, and the writer reads the answer by position, so the SELECT's column order
 * and the writer's indexes must change together. Nothing here runs the query or opens a
 * transaction.
 */
#include "discovery/place_build.h"

#include <cctype>
#include <optional>
#include <variant>
#include <vector>

namespace pellora {

namespace {

// The empty string needs its own test, since the loop would let it pass. Bytes are taken as
// unsigned because isalpha is undefined for negative values.
bool letters_only(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalpha(c)) return false;
  return true;
}

std::string text_of(const DuckValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (std::holds_alternative<std::nullptr_t>(v)) return "";
  return duck_value_text(v);
}

std::optional<double> number_of(const DuckValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

}  // namespace

std::string _poziomy_sql(const nlohmann::json& man) {
  std::vector<std::string> levels;
  const auto it = man.find("division_subtypes");
  if (it != man.end() && it->is_array() && !it->empty()) {
    for (const nlohmann::json& v : *it)
      if (v.is_string()) levels.push_back(v.get<std::string>());
  } else {
    // An empty array also lands here, but an array without strings does not: it leaves no levels
    // and the result is "".
    levels = {"region", "county", "locality"};
  }
  // Only plain words may stand in the query text; anything else from a remote manifest is dropped.
  std::string out;
  for (const std::string& l : levels) {
    if (!letters_only(l)) continue;
    // The levels "region", "a-b", "county" give 'region','county'.
    out += (out.empty() ? "'" : ",'") + l + "'";
  }
  return out;
}

std::string _zapytanie_podzialow(const std::string& source_sql, const std::string& levels_sql) {
  return "SELECT id, names.primary AS name, subtype, region, bbox.xmin AS x0, bbox.ymin AS y0, "
         "bbox.xmax AS x1, bbox.ymax AS y1 FROM " +
         source_sql + " WHERE country = $kraj AND subtype IN (" + levels_sql +
         ") AND names.primary IS NOT NULL";
}

long long _zapisz_miejsca(Db& conn, const std::string& code, const DuckRows& rows,
                          const std::string& stamp) {
  // Places that have left the release would otherwise stay. This also drops the country's stored
  // boundaries, as the insert names no wkb.
  conn.run("DELETE FROM miejsca WHERE country = ?1", code);
  Stmt st = conn.prepare(
      "INSERT OR REPLACE INTO miejsca (id, country, name, subtype, region, x0, y0, x1, y1, "
      "fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  long long count = 0;
  for (const std::vector<DuckValue>& r : rows.rows) {
    if (r.size() < 8) continue;
    st.reset();
    st.bind_all(text_of(r[0]), code, text_of(r[1]), text_of(r[2]), text_of(r[3]));
    // Result columns 4 to 7 go to parameters 6 to 9; a value that is no number becomes NULL.
    for (int i = 0; i < 4; ++i) {
      if (auto n = number_of(r[4 + i]))
        st.bind(6 + i, *n);
      else
        st.bind(6 + i, DbNull{});
    }
    st.bind(10, stamp);
    while (st.step()) {
    }
    ++count;
  }
  return count;
}

void _utworz_plik_miejsc(Db& conn, const std::string& release) {
  // There is no IF NOT EXISTS, so the file must not hold these tables yet.
  conn.exec(
      "CREATE TABLE miejsca (id TEXT PRIMARY KEY, country TEXT NOT NULL, name TEXT NOT NULL, "
      "subtype TEXT NOT NULL, region TEXT DEFAULT '', x0 REAL, y0 REAL, x1 REAL, y1 REAL, "
      "wkb BLOB, fetched_at TEXT NOT NULL, obrys TEXT DEFAULT '', miasta TEXT DEFAULT '');"
      "CREATE INDEX ix_miejsca_kraj ON miejsca(country, name);"
      "CREATE TABLE wydanie (rel TEXT);");
  conn.run("INSERT INTO wydanie (rel) VALUES (?1)", release);
}

}  // namespace pellora
