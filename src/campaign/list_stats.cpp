#include "campaign/list_stats.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/paths.h"
#include "storage/db.h"

namespace pellora {

namespace {

struct Cache {
  std::mutex mutex;
  std::string path;
  std::unique_ptr<Db> conn;  // read-only use, only under `mutex`
  long long data_version = -1;
  std::string boundary;    // boundary the counters were computed for
  std::string next_stale;  // smallest verification date not yet stale ("" = none)
  std::map<long long, ListStats> stats;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<long long> g_computations{0};

void compute(Cache& c, const std::string& boundary) {
  ++g_computations;
  std::map<long long, ListStats> out;
  std::string next;
  // One pass over the covering index; the counters are summed here from the groups.
  Stmt st = c.conn->prepare(
      "SELECT list_id, status, addr_type, COALESCE(verify_state, ''), "
      "COALESCE(replied, '') <> '', COALESCE(bounced, '') <> '', "
      "SUM(COALESCE(verify_at, '') <> '' AND verify_at < ?1), "
      "MIN(CASE WHEN COALESCE(verify_at, '') <> '' AND verify_at >= ?1 THEN verify_at END), "
      "COUNT(*) FROM contacts GROUP BY 1, 2, 3, 4, 5, 6");
  st.bind(1, boundary);
  while (st.step()) {
    ListStats& s = out[st.int64(0)];
    std::string status = st.text(1), type = st.text(2), vs = st.text(3);
    long long n = st.int64(8);
    s.total += n;
    if (status == "sent") s.sent += n;
    else if (status == "pending" || status == "sending") s.pending += n;
    else if (status == "unsub") s.unsub += n;
    else if (status == "error") s.err += n;
    if (type == "role") s.role += n;
    else if (type == "named") s.named += n;
    if (st.int64(4)) s.replied += n;
    if (st.int64(5)) s.bounced += n;
    if (vs == "ok") s.v_ok += n;
    else if (vs == "risky") s.v_risky += n;
    else if (vs == "bad") s.v_bad += n;
    else if (vs.empty()) s.v_none += n;
    if (!vs.empty() && vs != "unchecked") {
      s.v_stale += st.int64(6);
      if (!st.is_null(7)) {
        std::string d = st.text(7);
        if (next.empty() || d < next) next = d;
      }
    }
  }
  c.stats = std::move(out);
  c.boundary = boundary;
  c.next_stale = next;
}

}  // namespace

nlohmann::json ListStats::to_json() const {
  return {{"total", total},     {"sent", sent},     {"pending", pending}, {"unsub", unsub},
          {"err", err},         {"role", role},     {"named", named},     {"replied", replied},
          {"bounced", bounced}, {"v_ok", v_ok},     {"v_risky", v_risky}, {"v_bad", v_bad},
          {"v_none", v_none},   {"v_stale", v_stale}};
}

std::map<long long, ListStats> list_stats(const std::string& stale_before) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  const std::string& path = locations().DB_PATH;
  if (!c.conn || c.path != path) {
    c.conn = std::make_unique<Db>(path);
    c.path = path;
    c.data_version = -1;
  }
  long long version = c.conn->scalar("PRAGMA data_version");
  bool still_valid = version == c.data_version && stale_before >= c.boundary &&
                     (c.next_stale.empty() || stale_before <= c.next_stale);
  if (!still_valid) {
    try {
      compute(c, stale_before);
      c.data_version = version;
    } catch (...) {
      c.conn.reset();  // a broken connection is reopened at the next call
      throw;
    }
  }
  return c.stats;
}

long long list_stats_computations() { return g_computations.load(); }

}  // namespace pellora
