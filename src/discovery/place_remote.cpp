// The parts of the place index that read the release's division areas through
// DuckDB: building a country's place list and fetching a chosen place's
// boundary; and the description address, which comes from the manifest.

#include <cctype>
#include <variant>

#include "common/address.h"
#include "core/disk_log.h"
#include "core/http.h"
#include "core/text.h"
#include "discovery/duckdb_engine.h"
#include "discovery/place_index.h"
#include "discovery/place_index_internal.h"
#include "discovery/releases.h"
#include "storage/settings.h"
#include "writing/address_guard.h"

namespace pellora {

namespace {

// The division-area files of the current release as an SQL string literal
// (quotes doubled: the base may be a folder chosen by the user).
std::string divisions_source(const json &man) {
  const std::string path = overture_base() + "/" + json_text(man, "divisions_path");
  return "read_parquet('" + overture_sql_text(path) + "')";
}

bool letters_only(const std::string &s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalpha(c)) return false;
  return true;
}

std::string text_of(const DuckValue &v) {
  if (const auto *s = std::get_if<std::string>(&v)) return *s;
  if (const auto *i = std::get_if<long long>(&v)) return std::to_string(*i);
  if (const auto *d = std::get_if<double>(&v)) return std::to_string(*d);
  return "";
}

std::optional<double> number_of(const DuckValue &v) {
  if (const auto *d = std::get_if<double>(&v)) return *d;
  if (const auto *i = std::get_if<long long>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

}  // namespace

std::string _poziomy_sql(const json &man) {
  std::vector<std::string> levels;
  const json &given = man.contains("division_subtypes") ? man["division_subtypes"] : json();
  if (given.is_array() && !given.empty()) {
    for (const json &v : given)
      if (v.is_string()) levels.push_back(v.get<std::string>());
  } else {
    levels = {"region", "county", "locality"};
  }
  // Only plain words may stand in the query text; anything else from a remote
  // manifest is dropped.
  std::string out;
  for (const std::string &l : levels) {
    if (!letters_only(l)) continue;
    out += (out.empty() ? "'" : ",'") + l + "'";
  }
  return out;
}

Result<long long> pobierz_skorowidz(const std::string &kraj) {
  const std::string code = _kod_kraju(kraj);
  const json man = overture_manifest();
  const std::string levels = _poziomy_sql(man);
  if (levels.empty()) return Result<long long>::Error("brak poziomow podzialu");
  const std::string sql =
      "SELECT id, names.primary AS name, subtype, region, "
      "bbox.xmin AS x0, bbox.ymin AS y0, "
      "bbox.xmax AS x1, bbox.ymax AS y1 FROM " +
      divisions_source(man) + " WHERE country = $kraj AND subtype IN (" + levels +
      ") AND names.primary IS NOT NULL";
  Result<DuckRows> rows = Result<DuckRows>::Error("");
  {
    std::lock_guard<std::recursive_mutex> lock(_ov_con_lock());
    Result<DuckConnection *> con = _duckdb();
    if (!con) return Result<long long>::Error(con.message());
    rows = con.value()->query(sql, {{"kraj", DuckValue(code)}});
  }
  if (!rows) return Result<long long>::Error(rows.message());

  const std::string stamp = now_iso();
  long long count = 0;
  {
    Db conn = db();
    std::lock_guard<std::mutex> lock(_db_lock);
    Tx tx(conn);
    conn.run("DELETE FROM miejsca WHERE country = ?1", code);
    Stmt st = conn.prepare(
        "INSERT OR REPLACE INTO miejsca (id, country, name, subtype, region, "
        "x0, y0, x1, y1, "
        "fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (const std::vector<DuckValue> &r : rows->rows) {
      if (r.size() < 8) continue;
      st.reset();
      st.bind_all(text_of(r[0]), code, text_of(r[1]), text_of(r[2]), text_of(r[3]));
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
    tx.commit();
  }
  log_to_disk("overture: skorowidz " + code + " - " + std::to_string(count) + " miejsc");
  return count;
}

Result<PlaceShape> granica_miejsca(const std::string &miejsce_id) {
  std::optional<PlaceRow> row = _miejsce_wiersz(miejsce_id);
  if (!row) return Result<PlaceShape>::Error("nieznane miejsce");
  PlaceShape shape{row->wkb, row->x0, row->y0, row->x1, row->y1};
  if (!shape.wkb.empty()) return shape;

  const json man = overture_manifest();
  // The box conditions let DuckDB skip most of the remote data; by id alone the
  // look-up would scan the whole divisions set.
  const std::string sql = "SELECT ST_AsWKB(geometry) AS wkb FROM " + divisions_source(man) +
                          " WHERE id = $id AND bbox.xmin BETWEEN $x0 AND $x1 AND bbox.ymin "
                          "BETWEEN $y0 AND $y1 LIMIT 1";
  Result<DuckRows> rows = Result<DuckRows>::Error("");
  {
    std::lock_guard<std::recursive_mutex> lock(_ov_con_lock());
    Result<DuckConnection *> con = _duckdb();
    if (!con) return Result<PlaceShape>::Error(con.message());
    rows = con.value()->query(sql, {{"id", DuckValue(row->id)},
                                    {"x0", DuckValue(row->x0)},
                                    {"y0", DuckValue(row->y0)},
                                    {"x1", DuckValue(row->x1)},
                                    {"y1", DuckValue(row->y1)}});
  }
  if (!rows) return Result<PlaceShape>::Error(rows.message());
  const DuckBlob *blob = nullptr;
  if (!rows->rows.empty() && !rows->rows[0].empty())
    blob = std::get_if<DuckBlob>(&rows->rows[0][0]);
  if (!blob || blob->bytes.empty())
    return Result<PlaceShape>::Error("nie znaleziono granicy miejsca");
  shape.wkb = blob->bytes;
  _zapisz_granice(*row, shape.wkb, now_iso());
  return shape;
}

std::string skorowidz_url() {
  const json man = overture_manifest();
  if (man.contains("skorowidz_url")) {
    std::string own = trim(json_text(man, "skorowidz_url"));
    if (!own.empty()) return own;
  }
  std::string manifest_url = trim(setting_text(get_settings(), "overture_manifest_url"));
  size_t slash = manifest_url.rfind('/');
  if (manifest_url.empty() || slash == std::string::npos) return "";
  return manifest_url.substr(0, slash) + "/" + SKOROWIDZ_OPIS_NAZWA;
}

Result<std::string> odswiez_skorowidz(bool wymus) {
  static const IndexFetchSetup kSetup;
  return _odswiez_skorowidz_z(kSetup, skorowidz_url(), wymus);
}

void odswiez_skorowidz_w_tle(const Clock &clock) {
  _odswiez_w_tle_z([] { return odswiez_skorowidz(false); }, clock);
}

}  // namespace pellora
