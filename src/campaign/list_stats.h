// Per-list contact counters of the state snapshot, from one grouped query over a covering index,
// whose groups are reused until another connection commits a change (SQLite's data_version).
// Thread-safe: one internal mutex around the cache.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace pellora {

struct ListStats {
  long long total = 0, sent = 0, pending = 0, unsub = 0, err = 0, role = 0, named = 0, replied = 0,
            bounced = 0, v_ok = 0, v_risky = 0, v_bad = 0, v_none = 0, v_stale = 0;
  nlohmann::json to_json() const;
};

// Counters of every list that has contacts, keyed by list id. `stale_before` is the freshness
// boundary in the stored timestamp form.
std::map<long long, ListStats> list_stats(const std::string& stale_before);

// How many times the grouped query actually ran (for tests and benchmarks of the cache).
long long list_stats_computations();

}  // namespace pellora
