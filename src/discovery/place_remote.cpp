// The parts of the place index that read the release's division areas through DuckDB: building a
// country's place list and fetching a chosen place's boundary; and the description address,
// which comes from the manifest.

#include <variant>

#include "common/address.h"
#include "core/disk_log.h"
#include "core/http.h"
#include "core/text.h"
#include "discovery/duckdb_engine.h"
#include "discovery/failure_names.h"
#include "discovery/place_build.h"
#include "discovery/place_index.h"
#include "discovery/place_index_internal.h"
#include "discovery/releases.h"
#include "storage/settings.h"
#include "writing/address_guard.h"

namespace pellora {

namespace {

// The division-area files of the current release as an SQL expression (the base may be a folder
// chosen by the user, so it goes in as a quoted literal).
std::string divisions_source(const json& man) {
  const std::string path = overture_base() + "/" + json_text(man, "divisions_path");
  return "read_parquet('" + overture_sql_text(path) + "')";
}

}  // namespace

Result<long long> pobierz_skorowidz(const std::string& kraj) {
  const std::string code = _kod_kraju(kraj);
  const json man = overture_manifest();
  const std::string levels = _poziomy_sql(man);
  if (levels.empty()) return Result<long long>::Error(kNoLevels);
  const std::string sql = _zapytanie_podzialow(divisions_source(man), levels);
  Result<DuckRows> rows = Result<DuckRows>::Error("");
  {
    std::lock_guard<std::recursive_mutex> lock(_ov_con_lock());
    Result<DuckConnection*> con = _duckdb();
    if (!con) return Result<long long>::Error(con.message());
    rows = con.value()->query(sql, {{"kraj", DuckValue(code)}});
  }
  if (!rows) return Result<long long>::Error(rows.message());

  long long count = 0;
  {
    Db conn = db();
    std::lock_guard<std::mutex> lock(_db_lock);
    Tx tx(conn);
    count = _zapisz_miejsca(conn, code, rows.value(), now_iso());
    tx.commit();
    _miejsca_zmienione();
  }
  log_to_disk("overture: skorowidz " + code + " - " + std::to_string(count) + " miejsc");
  return count;
}

Result<PlaceShape> granica_miejsca(const std::string& miejsce_id) {
  std::optional<PlaceRow> row = _miejsce_wiersz(miejsce_id);
  if (!row) return Result<PlaceShape>::Error(kUnknownPlace);
  PlaceShape shape{row->wkb, row->x0, row->y0, row->x1, row->y1};
  if (!shape.wkb.empty()) return shape;

  const json man = overture_manifest();
  // The box conditions let DuckDB skip most of the remote data; by id alone the look-up would
  // scan the whole divisions set.
  const std::string sql = "SELECT ST_AsWKB(geometry) AS wkb FROM " + divisions_source(man) +
                          " WHERE id = $id AND bbox.xmin BETWEEN $x0 AND $x1 AND bbox.ymin "
                          "BETWEEN $y0 AND $y1 LIMIT 1";
  Result<DuckRows> rows = Result<DuckRows>::Error("");
  {
    std::lock_guard<std::recursive_mutex> lock(_ov_con_lock());
    Result<DuckConnection*> con = _duckdb();
    if (!con) return Result<PlaceShape>::Error(con.message());
    rows = con.value()->query(sql, {{"id", DuckValue(row->id)},
                                    {"x0", DuckValue(row->x0)},
                                    {"y0", DuckValue(row->y0)},
                                    {"x1", DuckValue(row->x1)},
                                    {"y1", DuckValue(row->y1)}});
  }
  if (!rows) return Result<PlaceShape>::Error(rows.message());
  const DuckBlob* blob = nullptr;
  if (!rows->rows.empty() && !rows->rows[0].empty())
    blob = std::get_if<DuckBlob>(&rows->rows[0][0]);
  if (!blob || blob->bytes.empty()) return Result<PlaceShape>::Error(kNoBoundary);
  shape.wkb = blob->bytes;
  _zapisz_granice(*row, shape.wkb, now_iso());
  return shape;
}

std::string skorowidz_url() {
  const json man = overture_manifest();
  std::string own = trim(json_text(man, "skorowidz_url"));
  if (!own.empty()) return own;
  std::string manifest_url = trim(setting_text(get_settings(), "overture_manifest_url"));
  size_t slash = manifest_url.rfind('/');
  if (manifest_url.empty() || slash == std::string::npos) return "";
  return manifest_url.substr(0, slash) + "/" + SKOROWIDZ_OPIS_NAZWA;
}

Result<std::string> odswiez_skorowidz(bool wymus) {
  static const IndexFetchSetup kSetup;
  return _odswiez_skorowidz_z(kSetup, skorowidz_url(), wymus);
}

void odswiez_skorowidz_w_tle(const Clock& clock) {
  _odswiez_w_tle_z([] { return odswiez_skorowidz(false); }, clock);
}

}  // namespace pellora
