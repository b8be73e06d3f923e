// Open place-data releases: the manifest (built-in, merged with an optional remote one), the
// release to read and its base location, and the one shared DuckDB connection of the program.
// Thread-safe: the two caches are guarded by one lock never held across network work; every use
// of the shared connection runs under the re-entrant _ov_con_lock().
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/result.h"
#include "discovery/duckdb_engine.h"

namespace pellora {

extern const char* const OVERTURE_FALLBACK_RELEASE;  // "2026-08-19.0"
constexpr int OV_MAX_ROWS = 20000;       // most businesses one search returns or one import takes
constexpr int OV_MANIFEST_CACHE_H = 12;  // hours a merged manifest is reused
constexpr int OV_RELEASE_CACHE_H = 24;   // hours a discovered release is reused

// The built-in manifest (discovery/data/manifest.cpp): every key with its value, the field
// mapping `pola` and the 40 categories `branze` ({"kod","pl","en"} objects in display order).
const nlohmann::json& OVERTURE_MANIFEST_WBUDOWANY();

// The current manifest: the built-in one with the remote manifest's keys laid over it (unsafe
// values replaced by the built-in ones), plus "_zdalny" = "" (no remote address), "ok" or
// "blad: <reason>". Cached for 12 hours. Never fails.
nlohmann::json overture_manifest();

// The release to read: the manifest's named release; else, with the setting
// overture_local_release, the local copy's release (its folder name when it has the release form);
// else the newest release on the bucket (cached 24 hours), or the fallback. Never fails.
std::string overture_release();

// Where the release's files lie: "s3://overturemaps-us-west-2/release/<release>", or, when the
// setting overture_local_release is set, that folder (absolute, "/" as separator, no trailing
// "/"). A user's folder may hold any character: place it in query text only through
// overture_sql_text, between single quotes.
std::string overture_base();

// The base location as an SQL string literal body: single quotes doubled, safe to place between
// single quotes in query text.
std::string overture_sql_text(const std::string& text);

// The re-entrant lock of the shared connection: held from before a query until its rows are read.
std::recursive_mutex& _ov_con_lock();

// The shared connection, opened and prepared on first use (remote-file and spatial support, or
// GEOS functions when the spatial extension cannot be loaded). Fails with a type name when
// DuckDB is missing or the set-up leaves the connection useless; the caller holds _ov_con_lock()
// until the rows are read. The pointer stays valid until overture_zamknij().
Result<DuckConnection*> _duckdb();

// Closes the shared connection (the next _duckdb() opens a new one). Failures are ignored.
void overture_zamknij();

// (usable, reason): false with the manifest's notice when search is switched off, false with the
// install text when DuckDB is missing.
std::pair<bool, std::string> overture_dostepne();

// Drops the manifest cache (the settings route calls it when overture_manifest_url is saved).
void overture_forget_manifest();
// Drops the release cache too (when overture_local_release is saved).
void overture_forget_release();

// Four digits, "-", two digits, "-", two digits, ".", one or more digits.
bool is_release_name(const std::string& text);

// A column expression safe to place in query text: names of ASCII letters, digits and "_" joined
// by ".", each optionally followed by a whole-number index in square brackets ("emails[1]").
bool is_field_expression(const std::string& text);

}  // namespace pellora
