// The preview count of a business search (two categories, e-mail only) in a place, on a local
// copy of a release with 1 000 000 places inside the place's box: through overture_szukaj (the
// manifest, the base location, the query text, the shared connection and the wrapper's binding
// and reading), against the same query text prepared, bound and read with DuckDB's C functions
// directly, on a connection of the same library in the same run. Both sides use the same
// spatial functions. The release is kept in the folder given as the first argument (default
// /tmp/pellora-bench-cache/discovery_preview) for the next run.
//
// Prints "count <n>", then "preview_ms <median> direct_ms <median>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "discovery/business_search.h"
#include "discovery/duckdb_api.h"
#include "discovery/duckdb_engine.h"
#include "discovery/geo_functions.h"
#include "discovery/releases.h"
#include "harness/place_data.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace fs = std::filesystem;
using namespace pellora;

namespace {

constexpr long long kPlaces = 1000000;

double median_ms(int reps, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

Result<PlaceBoundary> lookup(const std::string& id) {
  test::KnownBoundary b = test::known_boundary(id);
  return PlaceBoundary{b.wkb, b.x0, b.y0, b.x1, b.y1};
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_discovery_preview: %s\n", why.c_str());
  std::exit(1);
}

// The count by DuckDB's C functions alone: prepare, bind by name, execute, read the one cell.
long long direct_count(const DuckApi& api, duckdb_connection con, const std::string& sql,
                       const PlaceBoundary& b, const std::vector<std::string>& codes) {
  duckdb_prepared_statement stmt = nullptr;
  if (api.duckdb_prepare(con, sql.c_str(), &stmt) != DuckDBSuccess)
    fail(std::string("prepare: ") + api.duckdb_prepare_error(stmt));
  auto bind = [&](const char* name, duckdb_value v) {
    idx_t i = 0;
    api.duckdb_bind_parameter_index(stmt, &i, name);
    api.duckdb_bind_value(stmt, i, v);
    api.duckdb_destroy_value(&v);
  };
  bind("x0", api.duckdb_create_double(b.x0));
  bind("y0", api.duckdb_create_double(b.y0));
  bind("x1", api.duckdb_create_double(b.x1));
  bind("y1", api.duckdb_create_double(b.y1));
  bind("granica",
       api.duckdb_create_blob(reinterpret_cast<const uint8_t*>(b.wkb.data()), b.wkb.size()));
  std::vector<duckdb_value> items;
  for (const std::string& c : codes)
    items.push_back(api.duckdb_create_varchar_length(c.data(), c.size()));
  duckdb_logical_type t = api.duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  bind("branze", api.duckdb_create_list_value(t, items.data(), items.size()));
  api.duckdb_destroy_logical_type(&t);
  for (duckdb_value& v : items) api.duckdb_destroy_value(&v);
  duckdb_result res;
  if (api.duckdb_execute_prepared(stmt, &res) != DuckDBSuccess)
    fail(std::string("execute: ") + api.duckdb_result_error(&res));
  long long n = -1;
  duckdb_data_chunk chunk = api.duckdb_fetch_chunk(res);
  if (chunk) {
    n = static_cast<int64_t*>(
        api.duckdb_vector_get_data(api.duckdb_data_chunk_get_vector(chunk, 0)))[0];
    api.duckdb_destroy_data_chunk(&chunk);
  }
  api.duckdb_destroy_result(&res);
  api.duckdb_destroy_prepare(&stmt);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/pellora-bench-cache/discovery_preview";
  const int reps = argc > 2 ? std::atoi(argv[2]) : 21;
  fs::create_directories(dir);
  const std::string data = dir + "/data";
  const std::string marker = data + "/written-" + std::to_string(kPlaces);
  std::string release = data + "/" + test::PLACE_RELEASE;
  if (!fs::exists(marker)) {
    fs::remove_all(data);
    test::PlaceReleaseOptions options;
    options.random_places = kPlaces;
    Result<std::string> written = test::write_place_release(data, options);
    if (!written) fail("writing the release: " + written.message());
    std::ofstream(marker) << "ok\n";
  }

  init_locations(compute_locations(dir + "/pellora", process_env()));
  init_db();
  save_settings({{"overture_local_release", release}});

  const std::vector<std::string> codes = {"bakery", "restaurant"};
  long long ours_count = -1;
  auto ours = [&] {
    Result<SearchOutcome> r = overture_szukaj("div-square", codes, true, OV_MAX_ROWS, true, lookup);
    if (!r) fail("search: " + r.message());
    ours_count = r->ile;
  };
  ours();  // opens the shared connection (and tries the extensions) outside the measurement

  Result<DuckConnection> direct_con = DuckConnection::open();
  if (!direct_con) fail("open: " + direct_con.message());
  if (Status s = register_geo_functions(direct_con.value()); !s) fail("GEOS: " + s.message());
  const DuckApi& api = *duck_api();
  auto raw = static_cast<duckdb_connection>(direct_con.value().native());
  const std::string sql =
      _zapytanie_firm(OVERTURE_MANIFEST_WBUDOWANY(), true, OV_MAX_ROWS, true, overture_base());
  PlaceBoundary b = lookup("div-square").value();
  long long direct_n = direct_count(api, raw, sql, b, codes);  // same warm-up for the files
  if (direct_n != ours_count)
    fail("counts differ: " + std::to_string(ours_count) + " vs " + std::to_string(direct_n));
  const long long want = test::random_expected(kPlaces, "bakery", true) +
                         test::random_expected(kPlaces, "restaurant", true) + 3;
  if (ours_count != want)
    fail("count " + std::to_string(ours_count) + ", expected " + std::to_string(want));
  std::printf("count %lld\n", ours_count);

  // Interleaved, so that a slower moment of the machine falls on both sides alike.
  std::vector<double> a, d;
  for (int i = 0; i < reps; ++i) {
    a.push_back(median_ms(1, ours));
    d.push_back(median_ms(1, [&] { direct_count(api, raw, sql, b, codes); }));
  }
  std::sort(a.begin(), a.end());
  std::sort(d.begin(), d.end());
  std::printf("preview_ms %.3f direct_ms %.3f\n", a[a.size() / 2], d[d.size() / 2]);
  overture_zamknij();
  return 0;
}
