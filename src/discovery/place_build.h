// Building place lists from the release's division areas: the one query text and the one way of
// writing its rows, shared by the program (a country the ready-made file does not cover) and the
// maintainers' tool that builds the ready-made file, so the two cannot drift apart.
// Pure functions over the connections they are given.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "discovery/duckdb_engine.h"
#include "storage/db.h"

namespace pellora {

// The manifest's division levels (or region, county, locality when it has none), each made of
// letters alone, in single quotes and joined by commas; "" when none is left.
std::string _poziomy_sql(const nlohmann::json& man);

// The query over the division files `source_sql` (an SQL expression such as read_parquet('...')):
// id, name, subtype, region, x0, y0, x1, y1 of the divisions of country $kraj whose level is one
// of `levels_sql` and whose primary name is not null.
std::string _zapytanie_podzialow(const std::string& source_sql, const std::string& levels_sql);

// Replaces every place of `code` in the miejsca table of `conn` by the query's rows, all stamped
// `stamp`, inside the caller's transaction; returns the number of rows written.
long long _zapisz_miejsca(Db& conn, const std::string& code, const DuckRows& rows,
                          const std::string& stamp);

// The miejsca table with the program's layout and its index, and the wydanie table, for a new
// ready-made file.
void _utworz_plik_miejsc(Db& conn, const std::string& release);

}  // namespace pellora
