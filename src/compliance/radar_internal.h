// Test entry points of the news radar: its pure steps (feed, date and page parsing, tagging,
// merging) and a scan with its sources, allowed hosts, clock and cache given.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compliance/radar.h"
#include "core/clock.h"

namespace pellora {

// A parsed date: the moment and its ISO 8601 text with the offset it was given in.
struct RadarDate {
  int64_t unix_seconds = 0;
  std::string iso;
};

struct RadarEntry {
  std::string title;
  std::string link;
  std::optional<RadarDate> published;
  std::vector<std::string> markets;
  std::string source;
  std::string source_id;
};

// A feed's text is refused beyond this many bytes (the fetch keeps about 4 MB) and beyond this
// depth of nested elements.
inline constexpr size_t RADAR_FEED_MAX_BYTES = 8 * 1000 * 1000;
inline constexpr int RADAR_FEED_MAX_DEPTH = 256;

// The entries of an RSS 2.0, RSS 1.0 or Atom document in document order (title, link and date
// only). A document that is not well-formed, declares a document type (and with it entities),
// is too large or too deep gives none.
std::vector<RadarEntry> _parse_feed(const std::string& text);

// The first of: an RFC 5322 date, an ISO 8601 date or date-time, a yyyy-mm-dd run anywhere.
std::optional<RadarDate> _parse_date_any(const std::string& text);

// Article links of a news page served at `base_url`, at most RADAR_LINKS_PER_PAGE.
std::vector<RadarEntry> _parse_html_links(const std::string& html, const std::string& base_url,
                                          const std::set<std::string>& allowed);

// Market codes of a title for a source of `source_markets`, sorted.
std::vector<std::string> _tag_markets(const std::string& title,
                                      const std::vector<std::string_view>& source_markets);

struct RadarSourceResult {
  std::string id;
  bool ok = false;
  std::vector<RadarEntry> items;
};

// One source read and parsed, its entries cut to the window and tagged. `now` in seconds (UTC).
RadarSourceResult _fetch_radar_source(const RadarSource& source, const RadarFetch& fetch,
                                      const std::set<std::string>& allowed, double now);

// The cached scan: the moment of the last scan and its result; null at start.
struct RadarCache {
  std::mutex _radar_lock;
  std::optional<double> scanned;  // guarded by _radar_lock
  json result;                    // guarded by _radar_lock
};

struct RadarScanSetup {
  const std::vector<RadarSource>* sources = nullptr;
  const std::set<std::string>* allowed = nullptr;
  RadarFetch fetch;
  const Clock* clock = nullptr;
  RadarCache* cache = nullptr;
  int workers = RADAR_WORKERS;
};

// Merges per-source results in source order into the scan result (without scanned_at).
json radar_merge(const std::vector<RadarSourceResult>& results, size_t sources_total);

json radar_scan_with(const RadarScanSetup& setup, bool force);

json radar_entry_json(const RadarEntry& e);

}  // namespace pellora
