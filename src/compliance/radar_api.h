// Routes of the news radar: the source list, and a scan (answered from the cache when it is
// fresh). Handlers run on request threads; a scan blocks its thread while the workers read.
#pragma once

#include "compliance/radar.h"
#include "core/http.h"

namespace pellora {

// GET /api/radar/sources: {sources: [{id, label, markets, host}]} in source order; no fetching.
Reply api_radar_sources(const Request& req);

// POST /api/radar/scan with an optional JSON body {force}: the scan result. The body is read
// only under a JSON content type; anything unreadable counts as no force. When the scan as a
// whole fails: {ok: false, error: "Radar: <kind>", items: [], per_market: {}, sources_ok: 0,
// sources_total}.
Reply api_radar_scan(const Request& req, const RadarFetch& fetch);

// The failure reply of a scan, for `kind` of failure.
json radar_failure(const std::string& kind, size_t sources_total);

}  // namespace pellora
