// The few spatial SQL functions the discovery queries use, for a connection on which DuckDB's
// spatial extension cannot be loaded (it downloads on INSTALL): ST_Point, ST_GeomFromWKB,
// ST_Within and ST_AsWKB over WKB blobs, computed with GEOS, which is opened on first use.
// Registration is per connection; the functions themselves are safe on DuckDB's worker threads.
#pragma once

#include <string>

#include "core/result.h"
#include "discovery/duckdb_engine.h"

namespace pellora {

// Whether GEOS can be used; loads it on the first call. On false `why` (may be null) gets the
// reason.
bool geos_available(std::string* why);

// Registers the four functions on `con`. Fails with "GEOS nie jest dostepny" when GEOS cannot be
// loaded, or with DuckDB's error type when a registration is refused.
Status register_geo_functions(DuckConnection& con);

}  // namespace pellora
