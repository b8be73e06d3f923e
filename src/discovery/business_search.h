// Business search in a place: the query over the places files of the current release, and the
// data-source text of lists made from it. Thread-safe: DuckDB work runs under _ov_con_lock().
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"

namespace pellora {

// A place's boundary (WKB) and bounding box (least/greatest longitude and latitude).
struct PlaceBoundary {
  std::string wkb;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// Looks a place's boundary up (the place index provides it); fails with its reason.
using BoundaryLookup = std::function<Result<PlaceBoundary>(const std::string& miejsce_id)>;

struct SearchOutcome {
  long long ile = 0;                 // count mode: the number; otherwise rows.size()
  std::vector<nlohmann::json> rows;  // company, email, city, sector, website, phone: text or null
};

// The businesses of a place whose primary category is one of `branze` (empty codes dropped;
// none left: 0 / no rows, without a boundary look-up or a query); with `tylko_email` only those
// with an e-mail address; at most `limit` rows (0, negative or above OV_MAX_ROWS: OV_MAX_ROWS);
// with `licz_tylko` only
// their number (no limit). Fails with the boundary's reason or DuckDB's type name.
Result<SearchOutcome> overture_szukaj(const std::string& miejsce_id,
                                      const std::vector<std::string>& branze, bool tylko_email,
                                      long long limit, bool licz_tylko,
                                      const BoundaryLookup& granica);

// The query text for manifest `man` (expressions taken from its `pola`, places from
// `places_path` under `base`); parameters $x0 $y0 $x1 $y1 $granica $branze.
std::string _zapytanie_firm(const nlohmann::json& man, bool tylko_email, long long limit,
                            bool licz_tylko, const std::string& base);

// "Overture Maps <release> (CDLA Permissive 2.0 / Apache 2.0), pobrane MM.YYYY" in Polish, the
// English form ("retrieved") for every other interface language; month and year of `clock`'s
// local time.
std::string overture_zrodlo_opis(const Clock& clock = system_clock());

}  // namespace pellora
