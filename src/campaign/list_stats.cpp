#include "campaign/list_stats.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "core/paths.h"
#include "storage/db.h"
#include "storage/file_id.h"
#include "storage/kept_db.h"

namespace pellora {

namespace {

// Every dimension a counter depends on. Replies, bounces and verification runs each stamp many
// contacts with the same time, so there are few groups even for millions of contacts, and the
// freshness boundary can be applied to them on each request without another query.
struct Key {
  std::string status, addr_type, verify_state, verify_at;
  bool replied = false, bounced = false;
  bool operator<(const Key& o) const {
    return std::tie(status, addr_type, verify_state, verify_at, replied, bounced) <
           std::tie(o.status, o.addr_type, o.verify_state, o.verify_at, o.replied, o.bounced);
  }
};
using Groups = std::map<Key, long long>;

// Applying more changes than this, or counting more appended rows, costs about as much as
// counting everything again.
constexpr long long kMaxChanges = 20000;
constexpr long long kMaxAppended = 100000;

constexpr const char* kChangeTriggers[] = {
    "tr_contacts_changes_insert", "tr_contacts_changes_update", "tr_contacts_changes_delete",
    "tr_contacts_changes_trim"};

std::atomic<long long> g_computations{0};
std::atomic<long long> g_full_counts{0};

// The key in columns first..first+5 of a row: status, addr_type, verify_state, replied and
// bounced (each 1 when non-empty, as the triggers record them), verify_at.
Key key_at(const Stmt& st, int first) {
  return Key{st.text(first),     st.text(first + 1),       st.text(first + 2),
             st.text(first + 5), st.int64(first + 3) != 0, st.int64(first + 4) != 0};
}

// Grouped by the stored values, in the order of the covering index.
constexpr const char* kGroupedColumns =
    "SELECT list_id, status, addr_type, verify_state, COALESCE(replied, '') <> '', "
    "COALESCE(bounced, '') <> '', verify_at, COUNT(*) FROM contacts";
constexpr const char* kGroupBy =
    " GROUP BY list_id, status, addr_type, verify_state, replied, bounced, verify_at";

class Counter {
 public:
  std::map<long long, ListStats> stats(const std::string& path, const std::string& boundary) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      refresh(path);
    } catch (...) {
      conn_.reset();  // a broken connection is opened afresh, and everything counted again
      valid_ = false;
      throw;
    }
    return sum(boundary);
  }

 private:
  void refresh(const std::string& path) {
    if (conn_ && (path_ != path || !id_ || file_id(path) != id_)) conn_.reset();
    if (!conn_) {
      path_ = path;
      id_ = file_id(path);
      conn_ = std::make_unique<Db>(path);
      valid_ = false;
      schema_ = -1;
    }
    Db& conn = *conn_;
    // Moves only when another connection committed to the file.
    const long long version = conn.scalar("PRAGMA data_version");
    if (valid_ && version == data_version_) return;
    ++g_computations;
    Tx tx(conn, Tx::Mode::Deferred);
    // A restore through SQLite's backup (this program's, or another tool's) and any change of
    // tables or triggers move the schema version: the change table cannot be trusted across it.
    const long long schema = conn.scalar("PRAGMA schema_version");
    if (schema != schema_) {
      valid_ = false;
      schema_ = schema;
      tracked_ = true;
      for (const char* name : kChangeTriggers)
        if (!conn.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                         name))
          tracked_ = false;
    }
    const long long high = conn.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'contacts'");
    const long long top = conn.scalar("SELECT MAX(id) FROM contacts");
    long long last = 0;
    // Rows appended above the high-water mark are told apart by their id only while the mark
    // covered every id at the last count and still does (an id raised by an UPDATE leaves the
    // mark below it until the next insert).
    const bool covered = top <= high;
    bool incremental =
        valid_ && tracked_ && covered_ && covered && high >= high_ && high - high_ <= kMaxAppended;
    if (tracked_) {
      Stmt range = conn.prepare("SELECT MIN(seq), MAX(seq) FROM contacts_changes");
      range.step();
      const long long first = range.int64(0);
      last = range.int64(1);
      // The entries after the last one applied must all still be there, and none rewritten.
      incremental = incremental && last >= pos_ && (last == pos_ || first <= pos_ + 1) &&
                    last - pos_ <= kMaxChanges;
    }
    if (!incremental || !apply_changes(conn) || !count_appended(conn)) count_all(conn);
    tx.commit();
    high_ = high;
    covered_ = covered;
    pos_ = last;
    data_version_ = version;
    valid_ = true;
  }

  void count_all(Db& conn) {
    ++g_full_counts;
    groups_.clear();
    // One pass over the covering index in its own order: no sorting, no table access.
    Stmt st = conn.prepare(std::string(kGroupedColumns) + kGroupBy);
    while (st.step()) groups_[st.int64(0)][key_at(st, 1)] += st.int64(7);
  }

  // False when the groups and the change disagree: the caller counts everything again.
  bool add(long long list, const Key& key, long long n) {
    Groups& g = groups_[list];
    long long& count = g[key];
    count += n;
    if (count < 0) return false;
    if (count == 0) {
      g.erase(key);
      if (g.empty()) groups_.erase(list);
    }
    return true;
  }

  bool apply_changes(Db& conn) {
    Stmt st = conn.prepare(
        "SELECT id, o_list, o_status, o_type, o_vstate, o_replied, o_bounced, o_vat, n_list, "
        "n_status, n_type, n_vstate, n_replied, n_bounced, n_vat FROM contacts_changes "
        "WHERE seq > ?1 ORDER BY seq");
    st.bind(1, pos_);
    while (st.step()) {
      if (st.is_null(0)) return false;  // a row whose earlier state is unknown
      // Rows above the mark came after the last count and are counted as they are now.
      if (st.int64(0) > high_) continue;
      if (!st.is_null(1) && !add(st.int64(1), key_at(st, 2), -1)) return false;
      if (!st.is_null(8) && !add(st.int64(8), key_at(st, 9), 1)) return false;
    }
    return true;
  }

  bool count_appended(Db& conn) {
    Stmt st = conn.prepare(std::string(kGroupedColumns) + " NOT INDEXED WHERE id > ?1" + kGroupBy);
    st.bind(1, high_);
    while (st.step())
      if (!add(st.int64(0), key_at(st, 1), st.int64(7))) return false;
    return true;
  }

  std::map<long long, ListStats> sum(const std::string& boundary) const {
    std::map<long long, ListStats> out;
    for (const auto& [list, groups] : groups_) {
      ListStats& s = out[list];
      for (const auto& [g, n] : groups) {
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
    }
    return out;
  }

  std::mutex mutex_;
  std::string path_;
  std::optional<FileId> id_;
  std::unique_ptr<Db> conn_;
  bool valid_ = false;
  long long data_version_ = -1;
  long long schema_ = -1;
  bool tracked_ = false;  // the change table and all its triggers are in the file
  long long high_ = 0;    // contacts' id high-water mark when the groups were last brought up
  long long pos_ = 0;     // the last change entry the groups include
  bool covered_ = false;  // high_ was at or above every id then
  std::map<long long, Groups> groups_;
  // Last, so that it is gone before what it closes.
  KeptRegistration kept_{[this] {
    std::lock_guard<std::mutex> lock(mutex_);
    conn_.reset();
    valid_ = false;
  }};
};

}  // namespace

nlohmann::json ListStats::to_json() const {
  return {{"total", total},     {"sent", sent},      {"pending", pending}, {"unsub", unsub},
          {"err", err},         {"role", role},      {"named", named},     {"replied", replied},
          {"bounced", bounced}, {"v_ok", v_ok},      {"v_risky", v_risky}, {"v_bad", v_bad},
          {"v_none", v_none},   {"v_stale", v_stale}};
}

std::map<long long, ListStats> list_stats(const std::string& stale_before) {
  static Counter counter;
  return counter.stats(locations().DB_PATH, stale_before);
}

long long list_stats_computations() { return g_computations.load(); }
long long list_stats_full_counts() { return g_full_counts.load(); }

}  // namespace pellora
