// Spatial functions from GEOS for connections without DuckDB's spatial extension. Geometry
// travels as WKB blobs. ST_Within keeps, per worker thread, the boundary it was last asked about
// as a prepared geometry: the boundary is one constant per query while the points are many.
#include "discovery/geo_functions.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/shared_library.h"
#include "discovery/duckdb_api.h"
#include "discovery/failure_names.h"
#include "discovery/geo_functions_internal.h"

namespace pellora {
namespace {

// GEOS's C API types, used only through pointers.
struct GeosContextS;
struct GeosGeomS;
struct GeosPreparedS;
struct GeosWkbReaderS;
using GeosContext = GeosContextS*;

// Entry points of one opened GEOS library, filled in by geos(). When ok is false some pointers may
// still be null and error holds the reason, so callers check ok before calling through the table.
struct Geos {
  GeosContext (*init_r)() = nullptr;
  void (*finish_r)(GeosContext) = nullptr;
  GeosWkbReaderS* (*reader_create_r)(GeosContext) = nullptr;
  void (*reader_destroy_r)(GeosContext, GeosWkbReaderS*) = nullptr;
  GeosGeomS* (*reader_read_r)(GeosContext, GeosWkbReaderS*, const unsigned char*, size_t) = nullptr;
  GeosGeomS* (*point_xy_r)(GeosContext, double, double) = nullptr;
  void (*geom_destroy_r)(GeosContext, GeosGeomS*) = nullptr;
  const GeosPreparedS* (*prepare_r)(GeosContext, const GeosGeomS*) = nullptr;
  void (*prepared_destroy_r)(GeosContext, const GeosPreparedS*) = nullptr;
  char (*prepared_contains_r)(GeosContext, const GeosPreparedS*, const GeosGeomS*) = nullptr;
  bool ok = false;
  std::string error;
};

// Looks up one symbol and stores it with the type of the field it fills. An error text that is
// already set is kept, so after several misses the message names the first missing function.
template <class F>
bool bind(void* handle, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(shared_library_symbol(handle, name));
  if (!out && error.empty()) error = std::string("GEOS has no ") + name;
  return out != nullptr;
}

std::vector<std::string> default_geos_names() {
#ifdef _WIN32
  // MSVC and MinGW builds of GEOS name the DLL differently, hence several names for one library.
  return {"geos_c.dll", "libgeos_c-1.dll", "libgeos_c.dll"};
#else
  // The plain .so name usually comes only with development packages; the versioned one is what an
  // ordinary installation has.
  return {"libgeos_c.so.1", "libgeos_c.so"};
#endif
}

struct GeosLoader {
  std::mutex lock;
  std::vector<std::string> names;  // empty: default_geos_names()
  // Guarded by lock, like names and tables; g_geos repeats this pointer for readers that do not
  // take the lock.
  const Geos* table = nullptr;
  // Every table ever bound stays: worker threads may still hold contexts made with one.
  std::vector<std::unique_ptr<const Geos>> tables;
};
// Never destroyed: DuckDB's worker threads may still run while the process ends.
GeosLoader& geos_loader() {
  static GeosLoader* l = new GeosLoader;
  return *l;
}
std::atomic<const Geos*> g_geos{nullptr};

// Returns the bound table, loading the library on first use. The usual path is one acquire load.
// Otherwise the lock is taken and l.table checked again, so threads arriving together load only
// once. A failed load is kept as a table with ok false, so it is not tried again until
// _geos_use_library resets the loader.
const Geos& geos() {
  if (const Geos* g = g_geos.load(std::memory_order_acquire)) return *g;
  GeosLoader& l = geos_loader();
  std::lock_guard<std::mutex> guard(l.lock);
  if (!l.table) {
    auto g = std::make_unique<Geos>();
    SharedLibrary lib = open_shared_library(l.names.empty() ? default_geos_names() : l.names);
    if (!lib.handle) {
      g->error = "GEOS could not be loaded: " + lib.error;
    } else {
      // The &= does not short-circuit, so every symbol is looked up even after a miss, and ok
      // becomes true only when all were found.
      bool all = true;
      all &= bind(lib.handle, "GEOS_init_r", g->init_r, g->error);
      all &= bind(lib.handle, "GEOS_finish_r", g->finish_r, g->error);
      all &= bind(lib.handle, "GEOSWKBReader_create_r", g->reader_create_r, g->error);
      all &= bind(lib.handle, "GEOSWKBReader_destroy_r", g->reader_destroy_r, g->error);
      all &= bind(lib.handle, "GEOSWKBReader_read_r", g->reader_read_r, g->error);
      all &= bind(lib.handle, "GEOSGeom_createPointFromXY_r", g->point_xy_r, g->error);
      all &= bind(lib.handle, "GEOSGeom_destroy_r", g->geom_destroy_r, g->error);
      all &= bind(lib.handle, "GEOSPrepare_r", g->prepare_r, g->error);
      all &= bind(lib.handle, "GEOSPreparedGeom_destroy_r", g->prepared_destroy_r, g->error);
      all &= bind(lib.handle, "GEOSPreparedContains_r", g->prepared_contains_r, g->error);
      g->ok = all;
    }
    l.table = g.get();
    l.tables.push_back(std::move(g));
    // The release store comes after the table is completely filled; a thread that sees the pointer
    // through the acquire load above also sees its contents.
    g_geos.store(l.table, std::memory_order_release);
  }
  return *l.table;
}

// One GEOS context per DuckDB worker thread, with the last boundary prepared.
struct ThreadGeos {
  const Geos* g = nullptr;  // the table the context was made with
  GeosContext ctx = nullptr;
  GeosWkbReaderS* reader = nullptr;
  std::string boundary;  // WKB of the prepared boundary
  GeosGeomS* boundary_geom = nullptr;
  const GeosPreparedS* prepared = nullptr;
  bool boundary_valid = false;

  ThreadGeos() { start(); }
  ~ThreadGeos() { stop(); }
  // Leaves ctx or reader null when GEOS is unusable or refuses to start. st_within checks both
  // before any other use, so the remaining methods may assume they are set.
  void start() {
    g = &geos();
    if (!g->ok) return;
    ctx = g->init_r();
    if (ctx) reader = g->reader_create_r(ctx);
  }
  // The boundary and the reader were made with ctx, so they go first and the context last. The
  // calls go through g, the table that created them, even if another library has been chosen
  // since.
  void stop() {
    if (!g || !g->ok) return;
    drop_boundary();
    if (reader) g->reader_destroy_r(ctx, reader);
    if (ctx) g->finish_r(ctx);
    reader = nullptr;
    ctx = nullptr;
  }
  void drop_boundary() {
    // A prepared geometry refers to the geometry it was made from, so it must be destroyed before
    // boundary_geom.
    if (prepared) g->prepared_destroy_r(ctx, prepared);
    if (boundary_geom) g->geom_destroy_r(ctx, boundary_geom);
    prepared = nullptr;
    boundary_geom = nullptr;
    boundary.clear();
    boundary_valid = false;
  }
  // Prepares `wkb` unless it is the boundary held already. False for unreadable WKB.
  bool use_boundary(const char* data, size_t size) {
    if (boundary_valid && boundary.size() == size && std::memcmp(boundary.data(), data, size) == 0)
      return prepared != nullptr;
    drop_boundary();
    boundary.assign(data, size);
    // Set before parsing, so an unreadable boundary is remembered too: asking again with the same
    // bytes returns false from the comparison above without another parse.
    boundary_valid = true;
    boundary_geom =
        g->reader_read_r(ctx, reader, reinterpret_cast<const unsigned char*>(data), size);
    if (boundary_geom) prepared = g->prepare_r(ctx, boundary_geom);
    return prepared != nullptr;
  }
};

// The thread's context, made anew when the library was opened again since (tests only).
ThreadGeos& thread_geos() {
  thread_local ThreadGeos t;
  // Comparing addresses is enough because old tables are never freed, so a new table cannot reuse
  // the address of an earlier one. stop() still needs the old table, and start() then takes the
  // current one.
  if (t.g != &geos()) {
    t.stop();
    t.start();
  }
  return t;
}

// DuckDB keeps one bit per row in 64-bit words, a set bit meaning not NULL; row 70 is bit 6 of
// word 1. A null mask means that every row is valid.
bool row_valid(uint64_t* validity, idx_t row) {
  return !validity || (validity[row / 64] & (uint64_t{1} << (row % 64)));
}

void set_null(const DuckApi& api, duckdb_vector out, idx_t row) {
  // An output vector may have no mask yet. This call creates it, so the mask must be fetched
  // afterwards, not before.
  api.duckdb_vector_ensure_validity_writable(out);
  api.duckdb_validity_set_row_invalid(api.duckdb_vector_get_validity(out), row);
}

// Reads a 2-D WKB point (either byte order); false for anything else.
bool wkb_point(const char* p, size_t n, double& x, double& y) {
  // One byte-order byte, a 4-byte type and two 8-byte coordinates make 21 bytes. Points with Z or
  // an SRID are longer and go to the GEOS reader instead.
  if (n != 21) return false;
  bool little = p[0] == 1;
  if (!little && p[0] != 0) return false;
  unsigned char b[20];
  std::memcpy(b, p + 1, 20);
  if (!little) {
    // Swap the type and each coordinate to little-endian order.
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    // Each pass reverses one double: for k = 4 it swaps bytes 4 and 11, 5 and 10, 6 and 9, 7 and
    // 8; k = 12 does the same for y.
    for (int k = 4; k < 20; k += 8)
      for (int i = 0; i < 4; ++i) std::swap(b[k + i], b[k + 7 - i]);
  }
  uint32_t type;
  std::memcpy(&type, b, 4);
  // Type 1 is a plain point in WKB.
  if (type != 1) return false;
  std::memcpy(&x, b + 4, 8);
  std::memcpy(&y, b + 12, 8);
  return true;
}

// The functions run only on connections of a loaded library, so the table is there.
const DuckApi& api_of(duckdb_function_info) { return *duck_api(); }

// ST_Point(x, y): builds the 21-byte WKB form that wkb_point reads back without the GEOS reader. A
// NULL in either coordinate gives NULL.
void st_point(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
  const DuckApi& api = api_of(info);
  idx_t n = api.duckdb_data_chunk_get_size(input);
  duckdb_vector vx = api.duckdb_data_chunk_get_vector(input, 0);
  duckdb_vector vy = api.duckdb_data_chunk_get_vector(input, 1);
  auto* xs = static_cast<double*>(api.duckdb_vector_get_data(vx));
  auto* ys = static_cast<double*>(api.duckdb_vector_get_data(vy));
  uint64_t* okx = api.duckdb_vector_get_validity(vx);
  uint64_t* oky = api.duckdb_vector_get_validity(vy);
  // The byte order and type are the same for every row, so they are written once and the loop
  // overwrites only the coordinates. The buffer can be reused because DuckDB copies the bytes when
  // a string element is assigned.
  char wkb[21];
  wkb[0] = 1;  // little-endian
  const uint32_t type = 1;
  std::memcpy(wkb + 1, &type, 4);
  for (idx_t r = 0; r < n; ++r) {
    if (!row_valid(okx, r) || !row_valid(oky, r)) {
      set_null(api, output, r);
      continue;
    }
    std::memcpy(wkb + 5, &xs[r], 8);
    std::memcpy(wkb + 13, &ys[r], 8);
    api.duckdb_vector_assign_string_element_len(output, r, wkb, sizeof wkb);
  }
}

// ST_GeomFromWKB and ST_AsWKB: geometry already is WKB here, so both pass the bytes on.
void st_same_wkb(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
  const DuckApi& api = api_of(info);
  idx_t n = api.duckdb_data_chunk_get_size(input);
  duckdb_vector v = api.duckdb_data_chunk_get_vector(input, 0);
  auto* s = static_cast<duckdb_string_t*>(api.duckdb_vector_get_data(v));
  uint64_t* ok = api.duckdb_vector_get_validity(v);
  for (idx_t r = 0; r < n; ++r) {
    if (!row_valid(ok, r)) {
      set_null(api, output, r);
      continue;
    }
    api.duckdb_vector_assign_string_element_len(output, r, duck_string_data(s[r]),
                                                s[r].value.inlined.length);
  }
}

// ST_Within(a, b): asks the prepared b whether it contains a, row by row. A NULL on either side
// gives NULL. Unreadable WKB or a GEOS failure sets an error on the function and ends the chunk,
// so the whole query fails instead of the row counting as outside.
void st_within(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
  const DuckApi& api = api_of(info);
  ThreadGeos& t = thread_geos();
  const Geos& g = *t.g;
  if (!t.ctx || !t.reader) {
    api.duckdb_scalar_function_set_error(info, "GEOS could not start");
    return;
  }
  idx_t n = api.duckdb_data_chunk_get_size(input);
  duckdb_vector va = api.duckdb_data_chunk_get_vector(input, 0);
  duckdb_vector vb = api.duckdb_data_chunk_get_vector(input, 1);
  auto* as = static_cast<duckdb_string_t*>(api.duckdb_vector_get_data(va));
  auto* bs = static_cast<duckdb_string_t*>(api.duckdb_vector_get_data(vb));
  uint64_t* oka = api.duckdb_vector_get_validity(va);
  uint64_t* okb = api.duckdb_vector_get_validity(vb);
  auto* out = static_cast<bool*>(api.duckdb_vector_get_data(output));
  // Within one chunk the same boundary bytes sit at one address: compared in full once.
  const char* last_b = nullptr;
  uint32_t last_b_len = 0;
  bool last_b_ok = false;
  for (idx_t r = 0; r < n; ++r) {
    if (!row_valid(oka, r) || !row_valid(okb, r)) {
      set_null(api, output, r);
      continue;
    }
    const char* bdata = duck_string_data(bs[r]);
    uint32_t blen = bs[r].value.inlined.length;
    // A new address does not have to mean a new boundary: use_boundary then compares the bytes and
    // keeps the prepared geometry if they are equal. Short blobs stored inside the string itself
    // have a different address in each row and take this path.
    if (bdata != last_b || blen != last_b_len) {
      last_b_ok = t.use_boundary(bdata, blen);
      last_b = bdata;
      last_b_len = blen;
    }
    if (!last_b_ok) {
      api.duckdb_scalar_function_set_error(info, "ST_Within: the second geometry is not WKB");
      return;
    }
    const char* adata = duck_string_data(as[r]);
    uint32_t alen = as[r].value.inlined.length;
    double x, y;
    // Points, the common case, skip the WKB parser. Either way the geometry belongs to this loop
    // and is destroyed right after the comparison, before the result is examined, so the error
    // return below leaks nothing.
    GeosGeomS* a =
        wkb_point(adata, alen, x, y)
            ? g.point_xy_r(t.ctx, x, y)
            : g.reader_read_r(t.ctx, t.reader, reinterpret_cast<const unsigned char*>(adata), alen);
    if (!a) {
      api.duckdb_scalar_function_set_error(info, "ST_Within: the first geometry is not WKB");
      return;
    }
    // a lies within b exactly when b contains a.
    char res = g.prepared_contains_r(t.ctx, t.prepared, a);
    g.geom_destroy_r(t.ctx, a);
    // GEOS predicates return 0 for false, 1 for true and 2 for an exception.
    if (res == 2) {
      api.duckdb_scalar_function_set_error(info, "ST_Within: GEOS could not compare");
      return;
    }
    out[r] = res == 1;
  }
}

// Registers one scalar function on the connection. The logical types and the function object are
// only descriptions that the caller owns, so each is destroyed here, whether or not the
// registration succeeded.
Status add(DuckConnection& con, const DuckApi& api, const char* name,
           std::initializer_list<duckdb_type> params, duckdb_type result,
           duckdb_scalar_function_t fn) {
  duckdb_scalar_function f = api.duckdb_create_scalar_function();
  api.duckdb_scalar_function_set_name(f, name);
  for (duckdb_type p : params) {
    duckdb_logical_type t = api.duckdb_create_logical_type(p);
    api.duckdb_scalar_function_add_parameter(f, t);
    api.duckdb_destroy_logical_type(&t);
  }
  duckdb_logical_type rt = api.duckdb_create_logical_type(result);
  api.duckdb_scalar_function_set_return_type(f, rt);
  api.duckdb_destroy_logical_type(&rt);
  api.duckdb_scalar_function_set_function(f, fn);
  duckdb_state st =
      api.duckdb_register_scalar_function(static_cast<duckdb_connection>(con.native()), f);
  api.duckdb_destroy_scalar_function(&f);
  if (st != DuckDBSuccess) return Status::Error("CatalogException");
  return Status::Ok();
}

}  // namespace

// Both pointers must be cleared: with g_geos left set, geos() would return the old table at once,
// and with l.table left set it would skip loading. The tables list is untouched, because thread
// contexts are still to be closed through the old table.
void _geos_use_library(std::vector<std::string> names) {
  GeosLoader& l = geos_loader();
  std::lock_guard<std::mutex> guard(l.lock);
  l.names = std::move(names);
  l.table = nullptr;
  g_geos.store(nullptr, std::memory_order_release);
}

bool geos_available(std::string* why) {
  const Geos& g = geos();
  if (!g.ok && why) *why = g.error;
  return g.ok;
}

// GEOS is checked before anything is registered, so a connection does not get functions that
// cannot work. The registrations stop at the first failure; those made before it stay on the
// connection.
Status register_geo_functions(DuckConnection& con) {
  if (!geos_available(nullptr)) return Status::Error(kNoGeos);
  const DuckApi* api = duck_api();
  if (!api || !con.native()) return Status::Error("DuckDBUnavailable");
  Status s = add(con, *api, "ST_Point", {DUCKDB_TYPE_DOUBLE, DUCKDB_TYPE_DOUBLE}, DUCKDB_TYPE_BLOB,
                 st_point);
  if (s) s = add(con, *api, "ST_GeomFromWKB", {DUCKDB_TYPE_BLOB}, DUCKDB_TYPE_BLOB, st_same_wkb);
  if (s) s = add(con, *api, "ST_AsWKB", {DUCKDB_TYPE_BLOB}, DUCKDB_TYPE_BLOB, st_same_wkb);
  if (s)
    s = add(con, *api, "ST_Within", {DUCKDB_TYPE_BLOB, DUCKDB_TYPE_BLOB}, DUCKDB_TYPE_BOOLEAN,
            st_within);
  return s;
}

}  // namespace pellora
