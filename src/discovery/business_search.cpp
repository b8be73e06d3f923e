// Business search: one query over the places files, cheap box tests first so that DuckDB reads
// only the parts of the files whose box statistics overlap the place, then the exact test of the
// lower-left corner, the categories and the e-mail test.
#include "discovery/business_search.h"

#include <cstdio>

#include "common/messages.h"
#include "core/clock.h"
#include "discovery/duckdb_engine.h"
#include "discovery/releases.h"

namespace pellora {
namespace {

// The manifest's expression for a contact field, the built-in one when it is missing or unsafe.
std::string field(const nlohmann::json& man, const char* key) {
  // The presence and object checks come first because indexing a const JSON value by a missing key
  // is undefined in nlohmann::json.
  if (man.contains("pola") && man["pola"].is_object()) {
    const nlohmann::json& pola = man["pola"];
    if (pola.contains(key) && pola[key].is_string() &&
        is_field_expression(pola[key].get<std::string>()))
      return pola[key].get<std::string>();
  }
  // No check is made here, so `key` must be one of the names under `pola` in the built-in
  // manifest; a new contact field has to be added there first.
  return OVERTURE_MANIFEST_WBUDOWANY()["pola"][key].get<std::string>();
}

std::string places_path(const nlohmann::json& man) {
  if (man.contains("places_path") && man["places_path"].is_string()) {
    std::string p = man["places_path"].get<std::string>();
    bool safe = !p.empty();
    for (char c : p)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '=' || c == '_' || c == '-' || c == '.' || c == '/' || c == '*'))
        safe = false;
    if (safe) return p;
  }
  return OVERTURE_MANIFEST_WBUDOWANY()["places_path"].get<std::string>();
}

// A missing column DuckDB names by its last part ("primary") is told by the manifest expression
// that holds it ("categories.primary"), the way the manifest's author wrote it.
std::string plain_failure(const nlohmann::json& man, const std::string& message) {
  // This head must stay equal to the one _duck_error_name() writes for a missing column; if they
  // differ, the message goes through untranslated.
  const std::string head = "brak kolumny ";
  if (message.rfind(head, 0) != 0) return message;
  std::string name = message.substr(head.size());
  for (const char* key : {"nazwa", "email", "miasto", "kategoria", "www", "telefon"}) {
    std::string expr = field(man, key);
    // Compare whole parts: split at "." and drop any index.
    size_t start = 0;
    // Walks the parts of one expression: "addresses[1].locality" is compared as "addresses", then
    // as "locality", and a hit on either returns "brak kolumny addresses[1].locality".
    while (start <= expr.size()) {
      size_t dot = expr.find('.', start);
      std::string part =
          expr.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      size_t bracket = part.find('[');
      if (bracket != std::string::npos) part.resize(bracket);
      if (part == name) return head + expr;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  return message;
}

// Null is tested first because duck_value_text() would turn it into the text "NULL". Numbers
// become text, so a row holds only text and null.
nlohmann::json cell_json(const DuckValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return nullptr;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return duck_value_text(v);
}

}  // namespace

std::string _zapytanie_firm(const nlohmann::json& man, bool tylko_email, long long limit,
                            bool licz_tylko, const std::string& base) {
  std::string sql;
  if (licz_tylko) {
    sql = "SELECT count(*) AS ile";
  } else {
    // Column expressions cannot be bound as parameters, so they are joined into the text after
    // field() has checked them. The aliases become the JSON keys of each row in overture_szukaj().
    sql = "SELECT p." + field(man, "nazwa") + " AS company, p." + field(man, "email") +
          " AS email, p." + field(man, "miasto") + " AS city, p." + field(man, "kategoria") +
          " AS sector, p." + field(man, "www") + " AS website, p." + field(man, "telefon") +
          " AS phone";
  }
  sql += " FROM read_parquet('" + overture_sql_text(base + "/" + places_path(man)) + "') AS p";
  // `$branze` is bound as one list and unnested, so the query text stays the same for any number
  // of codes.
  sql +=
      " WHERE p.bbox.xmin BETWEEN $x0 AND $x1 AND p.bbox.ymin BETWEEN $y0 AND $y1"
      " AND ST_Within(ST_Point(p.bbox.xmin, p.bbox.ymin), ST_GeomFromWKB($granica))"
      " AND p." +
      field(man, "kategoria") + " IN (SELECT unnest($branze))";
  // The length of a NULL list is NULL, which is not above 0, so rows without a list are dropped
  // together with rows whose list is empty.
  if (tylko_email) sql += " AND len(p.emails) > 0";
  if (!licz_tylko) {
    if (limit <= 0 || limit > OV_MAX_ROWS) limit = OV_MAX_ROWS;
    sql += " LIMIT " + std::to_string(limit);
  }
  return sql;
}

Result<SearchOutcome> overture_szukaj(const std::string& miejsce_id,
                                      const std::vector<std::string>& branze, bool tylko_email,
                                      long long limit, bool licz_tylko,
                                      const BoundaryLookup& granica) {
  // Read once into a local copy, so the query and the later plain_failure() call work from the
  // same expressions.
  nlohmann::json man = overture_manifest();
  std::vector<std::string> codes;
  for (const std::string& code : branze)
    if (!code.empty()) codes.push_back(code);
  if (codes.empty()) return SearchOutcome{};

  // The look-up runs before this function takes the DuckDB lock, and its reason is passed on
  // unchanged.
  Result<PlaceBoundary> boundary = granica(miejsce_id);
  if (!boundary) return Result<SearchOutcome>::Error(boundary.message());
  const PlaceBoundary& b = boundary.value();

  std::string sql = _zapytanie_firm(man, tylko_email, limit, licz_tylko, overture_base());
  // The names must match the `$` names in _zapytanie_firm(), because query() fails on a parameter
  // the statement lacks. Both forms of the query use all of them.
  DuckParams params = {
      {"x0", b.x0},     {"y0", b.y0}, {"x1", b.x1}, {"y1", b.y1}, {"granica", DuckBlob{b.wkb}},
      {"branze", codes}};

  // Held until return, because the connection from _duckdb() is used through a pointer.
  std::lock_guard<std::recursive_mutex> lock(_ov_con_lock());
  Result<DuckConnection*> con = _duckdb();
  if (!con) return Result<SearchOutcome>::Error(con.message());
  Result<DuckRows> rows = con.value()->query(sql, params);
  if (!rows) return Result<SearchOutcome>::Error(plain_failure(man, rows.message()));

  SearchOutcome out;
  if (licz_tylko) {
    // count(*) arrives as a long long in the first cell; with anything else there, `ile` stays 0.
    if (!rows->rows.empty() && !rows->rows[0].empty())
      if (auto* n = std::get_if<long long>(&rows->rows[0][0])) out.ile = *n;
    return out;
  }
  out.rows.reserve(rows->rows.size());
  for (const std::vector<DuckValue>& row : rows->rows) {
    nlohmann::json item = nlohmann::json::object();
    for (size_t c = 0; c < rows->columns.size() && c < row.size(); ++c)
      item[rows->columns[c]] = cell_json(row[c]);
    out.rows.push_back(std::move(item));
  }
  // This counts the rows after LIMIT, so it can be lower than the number count mode gives for the
  // same search.
  out.ile = static_cast<long long>(out.rows.size());
  return out;
}

std::string overture_zrodlo_opis(const Clock& clock) {
  std::string release = overture_release();
  LocalTime t = clock.local_now();
  char when[16];
  // The month is padded to two digits: March 2027 gives "03.2027".
  std::snprintf(when, sizeof when, "%02d.%04d", t.month, t.year);
  const char* tpl = ui_lang() == "pl" ? "pobrane" : "retrieved";
  return "Overture Maps " + release + " (CDLA Permissive 2.0 / Apache 2.0), " + tpl + " " + when;
}

}  // namespace pellora
