// Per-list contact counters of the state snapshot. The contacts are counted once in groups over a
// covering index; afterwards a change made by any writer is applied to the groups from the
// change table that triggers on contacts keep, and rows appended since are counted by their id
// range, so a running campaign does not make every poll count every list again. Thread-safe: one
// internal mutex around the cache.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace pellora {

struct ListStats {
  long long total = 0, sent = 0, pending = 0, unsub = 0, err = 0, role = 0, named = 0, replied = 0,
            bounced = 0, v_ok = 0, v_risky = 0, v_bad = 0, v_none = 0, v_stale = 0;
  nlohmann::json to_json() const;
  bool operator==(const ListStats&) const = default;
};

// Counters of every list that has contacts, keyed by list id. `stale_before` is the freshness
// boundary in the stored timestamp form.
std::map<long long, ListStats> list_stats(const std::string& stale_before);

// How many times the counters were brought up to date after a change (for tests and benchmarks
// of the cache), and how many of those counted every contact again.
long long list_stats_computations();
long long list_stats_full_counts();

}  // namespace pellora
