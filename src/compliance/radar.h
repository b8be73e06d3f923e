// The regulatory news radar: a fixed list of trusted sources (feeds and news pages), the parsing
// of what they serve, the tagging of each entry with the markets it concerns, and the scan that
// reads them all with a pool of workers and keeps its result for a while.
// Tables are fixed and read by any thread; the cache is guarded by _radar_lock, which is never
// held while sources are read. The fetching itself is passed in (a later layer owns the guard).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compliance/markets.h"

namespace pellora {

struct RadarSource {
  std::string_view id;
  std::string_view label;
  std::string_view url;
  std::vector<std::string_view> markets;  // market codes, or the single "*" for every market
};

// RADAR_SOURCES: the 23 sources in their fixed order (data/radar_sources.cpp).
const std::vector<RadarSource>& RADAR_SOURCES();
// RADAR_ALLOW_HOSTS: for every source host (lower case) its bare form and its "www." form.
const std::set<std::string>& RADAR_ALLOW_HOSTS();
// _MARKET_TITLE_HINTS: per market code, the lower-case fragments that tag a title with it.
const CodeTable<std::vector<std::string_view>>& _MARKET_TITLE_HINTS();
// _HTML_NAV_WORDS: lower-case fragments of link texts that are navigation, not articles.
const std::vector<std::string_view>& _HTML_NAV_WORDS();
// _HTML_ART_HINT: the pattern (case-insensitive) that marks a link path as an article.
std::string_view _HTML_ART_HINT();

inline constexpr int RADAR_WINDOW_DAYS = 300;
inline constexpr int RADAR_MAX_PER_SOURCE = 10;
inline constexpr int RADAR_CACHE_MIN = 30;
inline constexpr int RADAR_CONSIDERED_PER_SOURCE = 2 * RADAR_MAX_PER_SOURCE;
inline constexpr int RADAR_LINKS_PER_PAGE = 12;
inline constexpr int RADAR_MAX_ITEMS = 120;
inline constexpr size_t RADAR_PIECE_BYTES = 8192;
inline constexpr size_t RADAR_BODY_LIMIT = 4000000;
inline constexpr int RADAR_TIMEOUT_SECONDS = 8;
inline constexpr int RADAR_WORKERS = 8;
inline constexpr int RADAR_MAX_GETS = 6;
inline constexpr const char* RADAR_USER_AGENT = "Mozilla/5.0 (compatible; Pellora-Radar/1.0)";
inline constexpr const char* RADAR_ACCEPT =
    "application/rss+xml, application/atom+xml, application/xml, text/xml, text/html;q=0.8";

// The host of an absolute address, lower case; "" when it has none or cannot be parsed.
std::string radar_url_host(const std::string& url);
// Whether `url`'s host is one of `allowed` exactly (lower case).
bool radar_host_allowed(const std::string& url, const std::set<std::string>& allowed);

// What one successful fetch of a source gives: the decoded text and the Content-Type value
// ("" when the reply had none).
struct RadarPage {
  std::string text;
  std::string content_type;
};

// Reads one source address; nullopt for every kind of failure (never throws). Called from
// several workers at once, so it must be safe to call concurrently.
using RadarFetch = std::function<std::optional<RadarPage>(const std::string& url)>;

// The scan result: {scanned_at, items, per_market, sources_total, sources_ok, sources_reached,
// sources_failed, window_days}. A fresh result is younger than RADAR_CACHE_MIN minutes unless
// `force`; then the cached one is returned unchanged. Reads the sources through `fetch` with
// RADAR_WORKERS workers. Throws only when the scan as a whole cannot run (no threads).
json radar_scan(bool force, const RadarFetch& fetch);

}  // namespace pellora
