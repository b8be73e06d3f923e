#include "campaign/list_stats.h"

#include <atomic>

#include "core/paths.h"
#include "storage/db.h"
#include "storage/shared_reader.h"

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

std::atomic<long long> g_computations{0};

// One pass over the covering index in its own order: no sorting, no table access.
std::vector<Group> load_groups(Db& conn) {
  ++g_computations;
  std::vector<Group> groups;
  Stmt st = conn.prepare(
      "SELECT list_id, status, addr_type, verify_state, replied, bounced, verify_at, COUNT(*) "
      "FROM contacts GROUP BY list_id, status, addr_type, verify_state, replied, bounced, "
      "verify_at");
  while (st.step()) {
    groups.push_back(Group{st.int64(0), st.text(1), st.text(2), st.text(3), st.text(6),
                           !st.text(4).empty(), !st.text(5).empty(), st.int64(7)});
  }
  return groups;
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
  static SharedReader<std::vector<Group>> reader;
  return sum_groups(*reader.get(locations().DB_PATH, load_groups), stale_before);
}

long long list_stats_computations() { return g_computations.load(); }

}  // namespace pellora
