// The snapshot's per-list counters against a plain count of the file, after changes made the way
// the program makes them and the ways other writers can: another connection, explicit and reused
// ids, replacements, moves between lists, bulk changes, a trimmed change table, a restored backup.
#include "campaign/list_stats.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <random>

#include "core/paths.h"
#include "harness/db_fixture.h"
#include "storage/backups.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// Verification times (none, and three around the boundaries the tests pass).
const char* const kTimes[] = {"", "2026-01-01T00:00:00+00:00", "2026-06-01T00:00:00+00:00",
                              "2026-09-01T00:00:00+00:00"};
// Each boundary falls between two of the times above: the first leaves only January before it, the
// second January and June. Both arrays share one format and offset, so comparing the text orders
// the moments.
const char* const kBoundaries[] = {"2026-03-01T00:00:00+00:00", "2026-07-01T00:00:00+00:00"};

// Tests change the file through foreign_exec or add_contacts and then call expect_exact, which is
// one poll of the cached counters. The cache lives across those calls, so the changes made between
// two polls decide which path the second one takes.
class ListStatsTest : public test::DbTest {
 protected:
  // The list ids are fixed at 1 to 3 because the tests name them directly and the random changes
  // draw them as 1 + pick(3).
  void SetUp() override {
    DbTest::SetUp();
    Db conn = db();
    conn.exec(
        "INSERT INTO lists(id, name, created) VALUES (1, 'A', 'x'), (2, 'B', 'x'), "
        "(3, 'C', 'x')");
  }

  // The fourteen counters written out as one plain query, independent of the cache.
  static std::map<long long, json> plain_count(const std::string& boundary) {
    Db conn = db();
    std::map<long long, json> out;
    // GROUP BY gives no row for a list without contacts, so such a list must be absent from
    // list_stats as well. The stale sum excludes an empty verify_at explicitly, since an empty
    // text sorts before every boundary and would count as old.
    Stmt st = conn.prepare(
        "SELECT list_id, COUNT(*), SUM(status = 'sent'), SUM(status IN ('pending', 'sending')), "
        "SUM(status = 'unsub'), SUM(status = 'error'), SUM(addr_type = 'role'), "
        "SUM(addr_type = 'named'), SUM(COALESCE(replied, '') <> ''), "
        "SUM(COALESCE(bounced, '') <> ''), SUM(verify_state = 'ok'), "
        "SUM(verify_state = 'risky'), SUM(verify_state = 'bad'), "
        "SUM(COALESCE(verify_state, '') = ''), "
        "SUM(COALESCE(verify_state, '') NOT IN ('', 'unchecked') AND "
        "COALESCE(verify_at, '') <> '' AND verify_at < ?1) "
        "FROM contacts GROUP BY list_id");
    st.bind(1, boundary);
    // The order must follow the query's columns: name i belongs to column i + 1, because column 0
    // is the list id.
    const char* names[] = {"total",   "sent",  "pending", "unsub",   "err",
                           "role",    "named", "replied", "bounced", "v_ok",
                           "v_risky", "v_bad", "v_none",  "v_stale"};
    while (st.step()) {
      json j = json::object();
      for (int i = 0; i < 14; ++i) j[names[i]] = st.int64(i + 1);
      out[st.int64(0)] = j;
    }
    return out;
  }

  // Whole maps are compared, so an extra or missing list fails as a wrong number does. The second
  // boundary is polled with nothing changed in between, which checks that stale counts follow the
  // boundary asked for and not the one asked before.
  static void expect_exact(const std::string& step) {
    for (const char* boundary : kBoundaries) {
      std::map<long long, json> got;
      for (const auto& [list, s] : list_stats(boundary)) got[list] = s.to_json();
      EXPECT_EQ(got, plain_count(boundary)) << step << " (boundary " << boundary << ")";
    }
  }

  // Writes through SQLite directly, as another tool on the same file would.
  static void foreign_exec(const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(locations().DB_PATH.c_str(), &raw), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before it is freed, and the connection is closed before the assertion,
    // which returns from this helper on failure. It does not end the calling test; that goes on to
    // its next statement.
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << msg << " in " << sql;
  }

  // The remainders mix the columns in a fixed pattern. For n = 40 there are 14 sent and 26
  // pending, 20 of each address type, and 10 unverified rows against 30 'ok'; of those, 10 are
  // stale at the March boundary and 20 at the July one.
  static void add_contacts(int n, int list) {
    Db conn = db();
    Tx tx(conn);
    for (int i = 0; i < n; ++i)
      conn.run(
          "INSERT INTO contacts(list_id, email, token, status, addr_type, verify_state, "
          "verify_at) VALUES (?1, 'a@b.pl', 't', ?2, ?3, ?4, ?5)",
          list, i % 3 ? "pending" : "sent", i % 2 ? "role" : "named", i % 4 ? "ok" : "",
          kTimes[i % 4]);
    tx.commit();
  }
};

TEST_F(ListStatsTest, RandomChangesOfEveryKindKeepTheCountersExact) {
  add_contacts(40, 1);
  expect_exact("start");
  // The seed fixes the choice of operations and values, but not the rows: any_id uses SQLite's own
  // random(), which this generator does not drive.
  std::mt19937 rng(20261221);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Reads the committed file on its own connection. For a grouped step the ids are therefore those
  // from before the group, and a later UPDATE or DELETE in it may name a row that an earlier one
  // removed, and match nothing.
  auto any_id = [&] {
    Db conn = db();
    return conn.scalar("SELECT id FROM contacts ORDER BY random() LIMIT 1");
  };
  // 'skipped' has no counter of its own, so a contact entering or leaving it must change the other
  // counters while the total stays.
  const char* statuses[] = {"pending", "sending", "sent", "unsub", "error", "skipped"};
  // 'unchecked' falls in none of the four v_ counters by state and is never stale, whatever its
  // time; an empty state counts as v_none.
  const char* states[] = {"", "ok", "risky", "bad", "unchecked"};
  const char* types[] = {"role", "named"};
  auto s = [](long long v) { return std::to_string(v); };
  auto q = [](const std::string& v) { return "'" + v + "'"; };
  // The text is built when sql is called, so each use draws new values and looks up ids afresh.
  struct Op {
    const char* name;
    std::function<std::string()> sql;
  };
  const std::vector<Op> ops = {
      {"status",
       [&] {
         return "UPDATE contacts SET status = " + q(statuses[pick(6)]) +
                " WHERE id = " + s(any_id());
       }},
      {"verification",
       [&] {
         // State and time are drawn separately, which also gives pairs such as 'ok' without a time
         // or 'unchecked' with an old one. Neither is stale.
         return "UPDATE contacts SET verify_state = " + q(states[pick(5)]) +
                ", verify_at = " + q(kTimes[pick(4)]) + " WHERE id = " + s(any_id());
       }},
      {"verification cleared to null",
       [&] {
         // NULL and empty text must count alike, as v_none, though they are different values to
         // SQLite.
         return "UPDATE contacts SET verify_state = NULL, verify_at = NULL WHERE id = " +
                s(any_id());
       }},
      {"reply and bounce",
       [&] {
         return std::string("UPDATE contacts SET replied = ") +
                (pick(2) ? "'2026-02-0" + s(1 + pick(9)) + "'" : "''") +
                ", bounced = " + (pick(2) ? "'x'" : "NULL") + " WHERE id = " + s(any_id());
       }},
      {"address type",
       [&] {
         return "UPDATE contacts SET addr_type = " + q(types[pick(2)]) +
                " WHERE id = " + s(any_id());
       }},
      {"moved to another list",
       [&] {
         return "UPDATE contacts SET list_id = " + s(1 + pick(3)) + " WHERE id = " + s(any_id());
       }},
      {"new id",
       [&] {
         Db conn = db();
         // Going above the highest id avoids a clash with an existing row, and the extra 0 to 4
         // can leave gaps in the numbering.
         return "UPDATE contacts SET id = " +
                s(conn.scalar("SELECT MAX(id) FROM contacts") + 1 + pick(5)) +
                " WHERE id = " + s(any_id());
       }},
      {"deleted", [&] { return "DELETE FROM contacts WHERE id = " + s(any_id()); }},
      {"appended",
       [&] {
         return "INSERT INTO contacts(list_id, email, token, status, verify_state, verify_at) "
                "VALUES (" +
                s(1 + pick(3)) + ", 'n@b.pl', 't', " + q(statuses[pick(6)]) + ", " +
                q(states[pick(5)]) + ", " + q(kTimes[pick(4)]) + ")";
       }},
      {"appended in bulk",
       [&] {
         return "INSERT INTO contacts(list_id, email, token, addr_type, replied) "
                "SELECT " +
                s(1 + pick(3)) +
                ", email, token, 'named', '2026-01-05' FROM contacts ORDER BY id LIMIT " +
                s(1 + pick(8));
       }},
      {"deleted id written again",
       [&] {
         Db conn = db();
         // Finds the first free id after a run: with rows 1, 2 and 4 it gives 3. With 1 to 40
         // unbroken it gives 41, which is above the mark when that is 40, so id 1 is used instead.
         long long id = conn.scalar(
             "SELECT MIN(c.id) + 1 FROM contacts c WHERE NOT EXISTS (SELECT 1 FROM contacts d "
             "WHERE d.id = c.id + 1)");
         long long top = conn.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'contacts'");
         if (id > top) id = 1;  // no gap yet: id 1 may still be free or is replaced below
         return "INSERT OR REPLACE INTO contacts(id, list_id, email, token, status) VALUES (" +
                s(id) + ", " + s(1 + pick(3)) + ", 'r@b.pl', 't', 'unsub')";
       }},
      {"replaced in place",
       [&] {
         // REPLACE removes the old row without firing delete triggers unless recursive_triggers is
         // on, and SQLite leaves it off by default. The old row's share must still leave the
         // counters.
         return "INSERT OR REPLACE INTO contacts(id, list_id, email, token, status, bounced) "
                "VALUES (" +
                s(any_id()) + ", " + s(1 + pick(3)) + ", 'r@b.pl', 't', 'error', 'x')";
       }},
      {"whole list changed",
       [&] {
         return "UPDATE contacts SET status = " + q(statuses[pick(6)]) +
                " WHERE list_id = " + s(1 + pick(3));
       }},
      {"same value written again",
       [&] { return "UPDATE contacts SET status = status WHERE id = " + s(any_id()); }},
  };
  for (int step = 0; step < 300; ++step) {
    // One to three changes per poll, now and then in one transaction.
    int n = 1 + pick(3);
    bool together = pick(3) == 0;
    std::string sql = together ? "BEGIN;" : "";
    std::string names;
    for (int i = 0; i < n; ++i) {
      const Op& op = ops[static_cast<size_t>(pick(static_cast<int>(ops.size())))];
      names += std::string(op.name) + "; ";
      // A grouped step only collects text here and runs it after the loop, so the next poll sees
      // the group at once. Otherwise each change is committed before the next one is built.
      if (together) {
        sql += op.sql() + ";";
      } else {
        foreign_exec(op.sql());
      }
    }
    if (together) foreign_exec(sql + "COMMIT;");
    expect_exact("step " + std::to_string(step) + ": " + names);
    // Also stops after a failed foreign_exec, whose assertion ends only the helper, and keeps one
    // fault from being reported at every later step.
    if (::testing::Test::HasFailure()) break;
    // Keep the lists from emptying out.
    Db conn = db();
    if (conn.scalar("SELECT COUNT(*) FROM contacts") < 20) add_contacts(20, 1 + pick(3));
  }
}

TEST_F(ListStatsTest, OrdinaryChangesAreAppliedWithoutCountingEverythingAgain) {
  add_contacts(30, 1);
  add_contacts(30, 2);
  expect_exact("start");
  // Taken after the first poll, so that a full count made to fill the cache is not held against
  // the changes below.
  long long full = list_stats_full_counts();
  foreign_exec("UPDATE contacts SET status = 'sent' WHERE id = 3");
  // Contact 40 comes from the second batch, ids 31 to 60, so this moves it from list 2 to list 3.
  // The delete below then spares it although its id is even.
  foreign_exec("UPDATE contacts SET list_id = 3, verify_state = 'bad' WHERE id = 40");
  expect_exact("updates");
  foreign_exec("DELETE FROM contacts WHERE list_id = 2 AND id % 2 = 0");
  expect_exact("deletes");
  add_contacts(10, 3);
  // The row was appended after the last poll and is changed before the next, so it must be counted
  // once, in its latest state.
  foreign_exec("UPDATE contacts SET bounced = 'x' WHERE id = (SELECT MAX(id) FROM contacts)");
  expect_exact("rows appended and one of them changed");
  EXPECT_EQ(list_stats_full_counts(), full);
  // A row whose earlier state the change table does not hold: everything is counted again.
  foreign_exec("INSERT INTO contacts(id, list_id, email, token) VALUES (32, 2, 'x@b.pl', 't')");
  foreign_exec(
      "INSERT OR REPLACE INTO contacts(id, list_id, email, token) VALUES (5, 3, 'y', 't')");
  expect_exact("explicit ids at or below the high-water mark");
  EXPECT_GT(list_stats_full_counts(), full);
}

TEST_F(ListStatsTest, AReaderFarBehindATrimmedChangeTableCountsAgain) {
  add_contacts(50, 1);
  expect_exact("start");
  long long full = list_stats_full_counts();
  const char* const kStatuses[] = {"sent", "error", "unsub"};
  // Far more entries than the table keeps, so the ones after the last poll are gone.
  std::string sql = "BEGIN;";
  // Each of the 50 contacts is updated 800 times, and none is pending at the end, so counters left
  // from the first poll would be wrong.
  for (int i = 0; i < 40000; ++i)
    sql += std::string("UPDATE contacts SET status = '") + kStatuses[i % 3] +
           "' WHERE id = " + std::to_string(1 + i % 50) + ";";
  foreign_exec(sql + "COMMIT;");
  Db conn = db();
  // Proves that the oldest entries really are gone; without it the test could pass with no
  // trimming at all.
  ASSERT_GT(conn.scalar("SELECT MIN(seq) FROM contacts_changes"), 1);
  expect_exact("after a trimmed run of changes");
  EXPECT_GT(list_stats_full_counts(), full);
}

TEST_F(ListStatsTest, FileWithoutTheChangeTriggersIsCountedInFullEachTime) {
  add_contacts(20, 1);
  foreign_exec("DROP TRIGGER tr_contacts_changes_update; DROP TRIGGER tr_contacts_changes_delete;");
  expect_exact("start");
  foreign_exec("UPDATE contacts SET status = 'unsub' WHERE id < 8");
  expect_exact("update unseen by any trigger");
  foreign_exec("DELETE FROM contacts WHERE id > 15");
  expect_exact("delete unseen by any trigger");
  // The next start puts them back.
  init_db();
  foreign_exec("UPDATE contacts SET addr_type = 'named' WHERE id < 5");
  expect_exact("after the triggers came back");
}

// Restores put an earlier state of the same file back, change table included; a different
// change made afterwards can bring the table back to the very position the counters were at.
TEST_F(ListStatsTest, RestoredBackupIsCountedAsItIsNotAsTheLiveFileWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string& copy)> restore;
  };
  const Case cases[] = {
      {"restore through the program",
       [](const std::string& copy) {
         // restore_backup is given the bare file name, while the other case opens the copy by its
         // full path.
         RestoreResult r = restore_backup(fs::path(copy).filename().string());
         ASSERT_TRUE(r.ok) << r.text;
       }},
      {"online copy by another tool",
       [](const std::string& copy) {
         sqlite3* src = nullptr;
         sqlite3* dst = nullptr;
         ASSERT_EQ(sqlite3_open(copy.c_str(), &src), SQLITE_OK);
         ASSERT_EQ(sqlite3_open(locations().DB_PATH.c_str(), &dst), SQLITE_OK);
         // The destination comes first in this call. A step of -1 copies all pages in one go, and
         // the backup must be finished before its connections are closed, or sqlite3_close refuses
         // with SQLITE_BUSY.
         sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
         sqlite3_backup_finish(b);
         sqlite3_close(dst);
         sqlite3_close(src);
       }},
  };
  add_contacts(30, 1);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    expect_exact("before the copy");
    std::optional<std::string> copy = backup_db("reczna" + std::to_string(round), true);
    ASSERT_TRUE(copy);
    // Live: one change and one appended row after the copy, seen by a poll.
    foreign_exec("UPDATE contacts SET status = 'sent' WHERE id = 2");
    add_contacts(1, 2);
    expect_exact("live after the copy");
    c.restore(*copy);
    // A different change and row, leaving the change table and the id mark where the live file
    // had them at the last poll.
    foreign_exec("UPDATE contacts SET status = 'unsub' WHERE id = 3");
    add_contacts(1, 3);
    expect_exact("restored, then changed differently");
    // The cache now holds counts of the changed copy, and going back must drop them too. It also
    // gives the next case the same 30 contacts to start from.
    c.restore(*copy);
    expect_exact("restored again");
  }
}

}  // namespace
}  // namespace pellora
