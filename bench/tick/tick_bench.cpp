// The database work of one scheduler tick of a running campaign at 1 000 000 contacts and
// 1 000 000 sent rows in three accounts: the budget gate and the bounce gate as the scheduler
// calls them, and the next contact's selection as the campaign makes it (and its statement in
// four forms); each statement alone with its
// query plan. The same work is then measured on the file without the index of the bounce window,
// as the file was before it, in the same run. The filled file is kept in the folder given as the
// first argument (default /tmp/pellora-bench-cache/tick) for the next run.
//
// Prints lines "plan <name>: <plan>", "stmt <name> us <median> before_us <median>" and one
// "tick_us <median> before_us <median>" line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "campaign/limits.h"
#include "campaign/pipeline.h"
#include "core/clock.h"
#include "core/paths.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/secrets.h"
#include "storage/settings.h"

namespace fs = std::filesystem;
using namespace pellora;

namespace {

constexpr long long kContacts = 1000000;
constexpr long long kSent = 1000000;
constexpr long long kSentToday = 60;

// Slow calls (the earlier file's) are repeated only as often as fits in about two seconds, at
// least five times.
double median_us(int reps, const std::function<void()>& f) {
  std::vector<double> t;
  t.reserve(static_cast<size_t>(reps));
  for (int i = 0; i < reps; ++i) {
    if (i == 1 && t[0] > 5000.0) reps = std::max(5, std::min(reps, static_cast<int>(2e6 / t[0])));
    auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Contacts of one list in import order: the first 600 000 sent, except the ones judged `bad`
// (every tenth), which a campaign skipping bad addresses leaves pending ahead of the rest; a
// third role addresses; every 40th sent contact bounced. Sent rows: the contacts' sends spread
// over about three years in id and time order, the last 60 of them today; every tenth through
// the flat settings (account 0).
void fill(Db& conn, const Clock& clock) {
  const LocalTime lt = clock.local_now();
  const int64_t midnight = unix_from_utc(lt.year, lt.month, lt.day, 0, 0, 0) - lt.utc_offset;
  const int64_t first = midnight - (kSent - kSentToday) * 90 - 3600;
  const std::string pass = encrypt_secret("haslo");
  Tx tx(conn);
  for (int a = 1; a <= 3; ++a)
    conn.run(
        "INSERT INTO accounts(label, smtp_host, smtp_user, smtp_pass, active, created, "
        "warmup_start) VALUES (?1, 'smtp.example', ?2, ?3, 1, 'x', '2026-01-01')",
        "konto " + std::to_string(a), "k" + std::to_string(a) + "@example.pl", pass);
  conn.run("INSERT INTO lists(id, name, market, created) VALUES (1, 'Duza', 'PL', 'x')");
  conn.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO contacts(list_id, company, email, addr_type, status, token, verify_state, "
      "bounced) SELECT 1, 'Firma ' || i, 'a' || i || '@x.pl', "
      "CASE WHEN i % 3 = 0 THEN 'role' ELSE 'named' END, "
      "CASE WHEN i <= 600000 AND i % 10 <> 0 THEN 'sent' ELSE 'pending' END, "
      "printf('%012x', i), CASE WHEN i % 10 = 0 THEN 'bad' WHEN i % 10 < 7 THEN 'ok' ELSE '' END, "
      "CASE WHEN i <= 600000 AND i % 40 = 1 THEN '2026-01-02T00:00:00+00:00' ELSE '' END FROM n",
      kContacts);
  conn.run(
      "WITH RECURSIVE n(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM n WHERE j < ?1) "
      "INSERT INTO sent(contact_id, list_id, company, email, subject, body, market, basis, ts, "
      "account_id) SELECT 1 + (j - 1) % 600000, 1, 'Firma', 'a@x.pl', 'Temat', "
      "substr(hex(zeroblob(150)), 1, 300), 'PL', 'art. 6', "
      "strftime('%Y-%m-%dT%H:%M:%S+00:00', CASE WHEN j <= ?1 - ?2 THEN ?3 + j * 90 "
      "ELSE ?4 + 60 * (j - ?1 + ?2) END, 'unixepoch'), CASE WHEN j % 10 = 0 THEN 0 ELSE 1 + j % 3 "
      "END FROM n",
      kSent, kSentToday, static_cast<long long>(first), static_cast<long long>(midnight));
  tx.commit();
}

struct Statement {
  const char* name;
  std::string sql;
  std::function<void(Stmt&)> bind;
  std::string before_sql = {};  // the earlier text, when it was another
};

std::string plan_of(Db& conn, const std::string& sql) {
  Stmt st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  std::string out;
  while (st.step()) out += (out.empty() ? "" : "; ") + st.text(3);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/pellora-bench-cache/tick";
  const int reps = argc > 2 ? std::atoi(argv[2]) : 301;
  fs::create_directories(dir);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  init_locations(compute_locations(dir + "/pellora", process_env()));
  invalidate_settings();
  const bool fresh = !fs::exists(locations().DB_PATH);
  init_db();
  const Clock& clock = system_clock();
  {
    Db conn = db();
    if (fresh || conn.scalar("SELECT COUNT(*) FROM sent") != kSent) {
      std::fprintf(stderr, "filling %s ...\n", locations().DB_PATH.c_str());
      conn.exec("DELETE FROM sent; DELETE FROM contacts; DELETE FROM lists; DELETE FROM accounts");
      fill(conn, clock);
    }
  }
  Settings settings = get_settings();
  const json list = {{"id", 1}, {"account_id", 0}, {"market", "PL"}};
  const std::string midnight = _poczatek_dnia_utc(clock);

  const std::string pick =
      "SELECT * FROM contacts WHERE list_id = ?1 AND status = 'pending' AND (bounced IS NULL OR "
      "bounced = '')";
  const std::string skip_bad = " AND (verify_state IS NULL OR verify_state <> 'bad')";
  const std::string role = " AND addr_type = 'role'";
  const std::string order = " ORDER BY id LIMIT 1";
  auto list_id = [](Stmt& st) { st.bind(1, 1LL); };
  auto today = [&](long long acc) {
    return [&midnight, acc](Stmt& st) { st.bind_all(acc, midnight); };
  };
  auto window = [](long long acc) { return [acc](Stmt& st) { st.bind_all(acc, 50LL); }; };
  const std::string bounce_window =
      " ORDER BY id DESC LIMIT ?2) s JOIN contacts c ON c.id = s.contact_id";
  const std::vector<Statement> statements = {
      {"sent_today(account 1)", "SELECT COUNT(*) FROM sent WHERE account_id = ?1 AND ts >= ?2",
       today(1)},
      {"sent_today(flat settings)",
       "SELECT COUNT(*) FROM sent WHERE (account_id = ?1 OR account_id IS NULL) AND ts >= ?2",
       today(0)},
      {"warmup_start(account 1)", "SELECT warmup_start FROM accounts WHERE id = ?1",
       [](Stmt& st) { st.bind(1, 1LL); }},
      {"active accounts", "SELECT * FROM accounts ORDER BY id", [](Stmt&) {}},
      {"bounce window(account 1)",
       "SELECT c.bounced FROM (SELECT contact_id FROM sent WHERE account_id = ?1" + bounce_window,
       window(1)},
      {"bounce window(flat settings)",
       "SELECT c.bounced FROM (SELECT id, contact_id FROM (SELECT id, contact_id FROM sent WHERE "
       "account_id = ?1 ORDER BY id DESC LIMIT ?2) UNION ALL SELECT id, contact_id FROM (SELECT "
       "id, contact_id FROM sent WHERE account_id IS NULL ORDER BY id DESC LIMIT ?2) ORDER BY id "
       "DESC LIMIT ?2) s JOIN contacts c ON c.id = s.contact_id",
       window(0),
       "SELECT c.bounced FROM (SELECT contact_id FROM sent WHERE (account_id = ?1 OR account_id "
       "IS NULL)" +
           bounce_window},
      {"pick", pick + order, list_id},
      {"pick(skip bad)", pick + skip_bad + order, list_id},
      {"pick(role only)", pick + role + order, list_id},
      {"pick(skip bad, role only)", pick + skip_bad + role + order, list_id},
  };

  // The whole tick as the scheduler runs it: both gates (each opening its own connections, as
  // they do) and the selection on a connection of its own.
  auto tick = [&] {
    Gate b = budzet_gate(&list, &settings, clock);
    Gate o = odbicia_gate(&list, &settings);
    // The campaign's own selection, with every condition it has (retry times, suppressed
    // addresses), not a copy of its statement.
    bool found = pick_next_contact(1, "PL", false, &settings).has_value();
    if (!b.allowed || !o.allowed || !found) std::fprintf(stderr, "unexpected gate or pick\n");
  };

  auto measure = [&](bool before, std::vector<double>& stmt_us) {
    Db conn = db();
    for (const Statement& s : statements) {
      const std::string& sql = before && !s.before_sql.empty() ? s.before_sql : s.sql;
      std::printf("plan%s %s: %s\n", before ? "_before" : "", s.name, plan_of(conn, sql).c_str());
      stmt_us.push_back(median_us(reps, [&] {
        Stmt st = conn.prepare(sql);
        s.bind(st);
        while (st.step()) {
        }
      }));
    }
    return median_us(reps, tick);
  };

  std::vector<double> after_us, before_us;
  const double tick_after = measure(false, after_us);
  // Where the tick's time goes besides the statements.
  const std::vector<std::pair<const char*, std::function<void()>>> parts = {
      {"budget gate", [&] { budzet_gate(&list, &settings, clock); }},
      {"bounce gate", [&] { odbicia_gate(&list, &settings); }},
      {"opening a connection", [] { Db conn = db(); }},
      {"account records with passwords", [] { list_accounts(true); }},
      {"account records without passwords", [] { list_accounts(false); }},
  };
  for (const auto& [name, f] : parts) std::printf("part %s us %.1f\n", name, median_us(reps, f));
  {
    Db conn = db();
    conn.exec(
        "DROP INDEX ix_sent_account; DROP INDEX ix_contacts_next; "
        "DROP INDEX ix_contacts_next_role");
  }
  const double tick_before = measure(true, before_us);
  init_db();  // the indexes back

  for (size_t i = 0; i < statements.size(); ++i)
    std::printf("stmt %s us %.1f before_us %.1f\n", statements[i].name, after_us[i], before_us[i]);
  std::printf("tick_us %.1f before_us %.1f\n", tick_after, tick_before);
  return 0;
}
