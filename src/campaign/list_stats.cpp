#include "campaign/list_stats.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/paths.h"
#include "storage/db.h"

namespace pellora {

namespace {

// One group of contacts sharing every counted dimension. Replies, bounces and verification
// runs each stamp many contacts with the same time, so there are few groups even for millions of
// contacts, and the freshness boundary can be applied to them here without another query.
struct Group {
  long long list_id;
  std::string status, addr_type, verify_state, verify_at;
  bool replied, bounced;
  long long n;
};

struct Cache {
  std::mutex mutex;
  std::string path;
  std::unique_ptr<Db> conn;  // read-only use, only under `mutex`
  long long data_version = -1;
  std::vector<Group> groups;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<long long> g_computations{0};

// One pass over the covering index in its own order: no sorting, no table access.
void load_groups(Cache& c) {
  ++g_computations;
  std::vector<Group> groups;
  Stmt st = c.conn->prepare(
      "SELECT list_id, status, addr_type, verify_state, replied, bounced, verify_at, COUNT(*) "
      "FROM contacts GROUP BY list_id, status, addr_type, verify_state, replied, bounced, "
      "verify_at");
  while (st.step()) {
    groups.push_back(Group{st.int64(0), st.text(1), st.text(2), st.text(3), st.text(6),
                           !st.text(4).empty(), !st.text(5).empty(), st.int64(7)});
  }
  c.groups = std::move(groups);
}

std::map<long long, ListStats> sum_groups(const std::vector<Group>& groups,
                                          const std::string& boundary) {
  std::map<long long, ListStats> out;
  for (const Group& g : groups) {
    ListStats& s = out[g.list_id];
    long long n = g.n;
    s.total += n;
    if (g.status == "sent")
      s.sent += n;
    else if (g.status == "pending" || g.status == "sending")
      s.pending += n;
    else if (g.status == "unsub")
      s.unsub += n;
    else if (g.status == "error")
      s.err += n;
    if (g.addr_type == "role")
      s.role += n;
    else if (g.addr_type == "named")
      s.named += n;
    if (g.replied) s.replied += n;
    if (g.bounced) s.bounced += n;
    const std::string& vs = g.verify_state;
    if (vs == "ok")
      s.v_ok += n;
    else if (vs == "risky")
      s.v_risky += n;
    else if (vs == "bad")
      s.v_bad += n;
    else if (vs.empty())
      s.v_none += n;
    if (!vs.empty() && vs != "unchecked" && !g.verify_at.empty() && g.verify_at < boundary)
      s.v_stale += n;
  }
  return out;
}

}  // namespace

nlohmann::json ListStats::to_json() const {
  return {{"total", total},     {"sent", sent},      {"pending", pending}, {"unsub", unsub},
          {"err", err},         {"role", role},      {"named", named},     {"replied", replied},
          {"bounced", bounced}, {"v_ok", v_ok},      {"v_risky", v_risky}, {"v_bad", v_bad},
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
  try {
    // Changes only when another connection committed to the file: every writer, a restore
    // included, is seen without any of them having to report it.
    long long version = c.conn->scalar("PRAGMA data_version");
    if (version != c.data_version) {
      load_groups(c);
      c.data_version = version;
    }
  } catch (...) {
    c.conn.reset();  // a broken connection is reopened at the next call
    throw;
  }
  return sum_groups(c.groups, stale_before);
}

long long list_stats_computations() { return g_computations.load(); }

}  // namespace pellora
