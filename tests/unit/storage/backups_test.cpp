#include "storage/backups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "app/gateway.h"
#include "campaign/api.h"
#include "common/state.h"
#include "core/paths.h"
#include "harness/db_fixture.h"
#include "harness/old_release.h"
#include "lists/api.h"
#include "lists/backups_api.h"
#include "storage/db_internal.h"
#include "storage/kept_db.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// The tables of an old release (format 0), before any migration step, with some data.
const std::string kOldReleaseFile = test::kOldReleaseTables + R"SQL(
  INSERT INTO lists(id, name, created) VALUES (5, 'Stara', '2024-01-01T00:00:00+00:00');
  INSERT INTO contacts(list_id, email, token, status) VALUES
    (5, 'a@acme.pl', 'aaaaaaaaaaaa', 'sent'), (5, 'b@acme.pl', 'bbbbbbbbbbbb', 'pending'),
    (5, 'c@acme.pl', 'cccccccccccc', 'pending');
  INSERT INTO sent(contact_id, list_id, email, subject, body, ts)
    VALUES (1, 5, 'a@acme.pl', 'Oferta', 'Tresc', '2024-03-05T10:00:00+00:00');
  INSERT INTO settings VALUES ('from_name', 'Stary');
)SQL";

std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class BackupsTest : public test::DbTest {
 protected:
  void TearDown() override { _set_db_busy_timeout_ms(DB_BUSY_TIMEOUT_MS); }
  std::string backup_path(const std::string& name) {
    return path_join(locations().BACKUP_DIR, name);
  }
  // A database file in the backup folder made by `sql`, with the given format number.
  void make_db(const std::string& name, const std::string& sql, int version) {
    fs::create_directories(locations().BACKUP_DIR);
    Db conn(backup_path(name));
    conn.exec(sql);
    conn.set_user_version(version);
  }
  size_t count_named(const std::string& part) {
    size_t n = 0;
    for (const std::string& name : names()) n += name.find(part) != std::string::npos;
    return n;
  }
  long long live_lists() {
    Db conn = db();
    return conn.scalar("SELECT COUNT(*) FROM lists");
  }
  std::string disk_log() { return file_bytes(locations().LOG_PATH); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const BackupRecord& r : list_backups()) out.push_back(r.name);
    return out;
  }
  void make_file(const std::string& name, const std::string& content = "x") {
    fs::create_directories(locations().BACKUP_DIR);
    std::ofstream(path_join(locations().BACKUP_DIR, name)) << content;
  }
};

TEST_F(BackupsTest, DailyCopyOnceAForcedCopyGetsTheTime) {
  // 2026-03-05 09:07:08 local time, one hour east of UTC.
  FixedClock clock(1772698028.0, 3600);
  ASSERT_EQ(_backup_name("", clock), "pellora-2026-03-05.db");
  auto first = backup_db("", false, clock);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(backup_db("", false, clock).has_value());  // a second start the same day
  auto manual1 = backup_db("reczna", true, clock);
  auto manual2 = backup_db("reczna", true, clock);
  ASSERT_TRUE(manual1 && manual2);
  EXPECT_EQ(fs::path(*manual1).filename(), "pellora-2026-03-05-reczna.db");
  EXPECT_EQ(fs::path(*manual2).filename(), "pellora-2026-03-05-reczna-090708.db");
  std::vector<BackupRecord> all = list_backups();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "pellora-2026-03-05.db");  // names descending
  EXPECT_GT(all[0].size, 0);
  EXPECT_EQ(all[0].ts.size(), 16u);
  // The copy is a complete database.
  Db copy(*first);
  EXPECT_EQ(copy.user_version(), 7);
}

// The day's copy is made beside the server: while it runs, asking for it again changes nothing,
// a copy the user asks for meanwhile waits its turn instead of sharing the folder's names and
// rotation, and both come out whole. (A manual copy taken first simply makes the daily one wait.)
TEST_F(BackupsTest, DailyCopyBesideTheServerAndAManualCopyBothComeOutWhole) {
  {
    Db conn = db();
    conn.exec("INSERT INTO lists(name, market, source, created) VALUES ('A', 'PL', 't', 'x')");
    conn.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO contacts(list_id, email, status, token) SELECT 1, 'p' || i || '@firma.pl', "
        "'pending', printf('%012x', i) FROM n");
  }
  start_daily_backup();
  start_daily_backup();
  std::optional<std::string> manual = backup_db("reczna", true);
  finish_daily_backup();
  finish_daily_backup();  // nothing under way any more: returns at once
  ASSERT_TRUE(manual.has_value());
  const std::string daily = backup_path(_backup_name());
  ASSERT_TRUE(file_exists(daily));
  for (const std::string& copy : {daily, *manual}) {
    Db conn(copy);
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts"), 20000) << copy;
    Stmt check = conn.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok") << copy;
  }
  EXPECT_EQ(count_backups(), 2u);
  for (const auto& entry : fs::directory_iterator(locations().BACKUP_DIR))
    EXPECT_EQ(entry.path().extension(), ".db") << "left behind: " << entry.path();
  // Later the same day the day's copy is not made again.
  start_daily_backup();
  finish_daily_backup();
  EXPECT_EQ(count_backups(), 2u);
}

TEST_F(BackupsTest, RotationKeepsSevenOrdinaryAndEveryProtectedCopy) {
  for (int d = 1; d <= 9; ++d) make_file("pellora-2026-01-0" + std::to_string(d) + ".db");
  make_file("pellora-2025-12-01-przed-migracja.db");
  make_file("pellora-2025-11-01-przed-przywroceniem.db");
  make_file("notes.txt");
  _rotate_backups();
  std::vector<std::string> want = {"pellora-2026-01-09.db",
                                   "pellora-2026-01-08.db",
                                   "pellora-2026-01-07.db",
                                   "pellora-2026-01-06.db",
                                   "pellora-2026-01-05.db",
                                   "pellora-2026-01-04.db",
                                   "pellora-2026-01-03.db",
                                   "pellora-2025-12-01-przed-migracja.db",
                                   "pellora-2025-11-01-przed-przywroceniem.db"};
  EXPECT_EQ(names(), want);
  EXPECT_EQ(count_backups(), want.size());  // the other file in the folder is not a copy
  EXPECT_TRUE(fs::exists(path_join(locations().BACKUP_DIR, "notes.txt")));
}

TEST_F(BackupsTest, RestoreRefusesBadNamesForeignDamagedAndNewerFiles) {
  {
    Db conn = db();
    conn.run("INSERT INTO lists(name, created) VALUES('live', 'x')");
  }
  make_file("pellora-2026-01-01.db", "not a database at all");
  {
    Db other(path_join(locations().BACKUP_DIR, "pellora-2026-01-02.db"));
    other.exec("CREATE TABLE lists(id); CREATE TABLE contacts(id);");
  }
  const std::string tables =
      "CREATE TABLE lists(id); CREATE TABLE contacts(id); "
      "CREATE TABLE sent(id);";
  make_db("pellora-2026-01-03.db", tables, 8);
  {
    // Enough rows for a table of several pages, then its root page overwritten.
    make_db("pellora-2026-01-04.db",
            tables +
                "CREATE TABLE junk(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                "i + 1 FROM n WHERE i < 300) INSERT INTO junk SELECT printf('%0500d', i) "
                "FROM n;",
            7);
    Db conn(backup_path("pellora-2026-01-04.db"));
    long long root = conn.scalar("SELECT rootpage FROM sqlite_master WHERE name = 'junk'");
    long long page = conn.scalar("PRAGMA page_size");
    std::fstream f(backup_path("pellora-2026-01-04.db"),
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((root - 1) * page);
    std::string garbage(static_cast<size_t>(page), '\xff');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  // Each refusal keeps its Polish text and carries the code (and parts) the page words it by.
  struct Case {
    std::string name;
    std::string why;
    std::string code;
    json params = json::object();
  };
  const Case cases[] = {
      {"", "Nieprawidlowa nazwa kopii.", "backup_bad_name"},
      {"../pellora.db", "Nieprawidlowa nazwa kopii.", "backup_bad_name"},
      {"sub/pellora-2026-01-02.db", "Nieprawidlowa nazwa kopii.", "backup_bad_name"},
      {"..\\pellora-2026-01-02.db", "Nieprawidlowa nazwa kopii.", "backup_bad_name"},
      {"pellora-1999-01-01.db", "Nie ma takiej kopii.", "backup_missing"},
      {"pellora-2026-01-02.db", "Ten plik nie wyglada na baze Pellora.", "backup_foreign"},
      {"pellora-2026-01-01.db", "Ten plik nie wyglada na baze Pellora.", "backup_foreign"},
      {"pellora-2026-01-03.db",
       "Baza pochodzi z nowszej wersji Pellora (format 8, ten program zna 7).",
       "backup_too_new",
       {{"found", 8}, {"known", 7}}},
      {"pellora-2026-01-04.db", "Kopia jest uszkodzona i nie zostala przywrocona.",
       "backup_damaged"},
  };
  std::map<std::string, std::string> text_of_code;
  for (const Case& c : cases) {
    RestoreResult r = restore_backup(c.name);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.text, c.why) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.params, c.params) << c.name;
    auto [at, fresh] = text_of_code.emplace(r.code, r.text);
    EXPECT_EQ(at->second, r.text) << "one code, two texts: " << r.code;
  }
  // Nothing was copied over the live database, and no safety copy was needed.
  EXPECT_EQ(count_named("przed-przywroceniem"), 0u);
  Db conn = db();
  EXPECT_EQ(conn.user_version(), 7);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM lists WHERE name = 'live'"), 1);
  // The refused newer file itself is left as it was.
  Db newer(backup_path("pellora-2026-01-03.db"));
  EXPECT_EQ(newer.user_version(), 8);
}

TEST_F(BackupsTest, RestoreBringsBackTheDataAndSettingsAndKeepsASafetyCopy) {
  save_settings({{"from_name", "Before"}});
  {
    Db conn = db();
    conn.run("INSERT INTO lists(name, created) VALUES('kept', 'x')");
  }
  auto copy = backup_db("reczna", true);
  ASSERT_TRUE(copy);
  save_settings({{"from_name", "After"}});
  {
    Db conn = db();
    conn.run("INSERT INTO lists(name, created) VALUES('made later', 'x')");
  }
  EXPECT_EQ(get_settings()["from_name"], "After");
  std::string name = fs::path(*copy).filename().string();

  {
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.running = true;
  }
  Reply refused = call(api_backup_restore, R"({"name": ")" + name + R"("})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body_of(refused)["error"],
            "Stop the campaign first - restoring a backup replaces the data the sending run is "
            "using.");
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.running = false;
  }
  json ok = body_of(call(api_backup_restore, R"({"name": ")" + name + R"("})"));
  EXPECT_EQ(ok, json({{"ok", true}, {"name", name}}));
  EXPECT_EQ(get_settings()["from_name"], "Before");
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM lists"), 1);
  bool safety = false;
  for (const std::string& n : names())
    safety |= n.find("-przed-przywroceniem") != std::string::npos;
  EXPECT_TRUE(safety);
}

TEST_F(BackupsTest, RoutesListAndCreate) {
  json made = body_of(call(api_backup_create, "{}"));
  EXPECT_EQ(made["ok"], true);
  EXPECT_EQ(made["backups"].size(), 1u);
  json listed = body_of(call(api_backups));
  EXPECT_EQ(listed["keep"], 7);
  EXPECT_EQ(listed["dir"], locations().BACKUP_DIR);
  EXPECT_EQ(listed["backups"][0]["name"], made["name"]);
}

TEST_F(BackupsTest, MigrationOfAFileWithDataTakesOneProtectedCopyFirst) {
  {
    Db conn = db();
    conn.run("INSERT INTO lists(name, created) VALUES('L', 'x')");
    conn.exec("DROP TABLE miejsca");
    conn.set_user_version(5);
  }
  init_db([] { backup_db("przed-migracja", true); });
  std::vector<std::string> all = names();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find("-przed-migracja"), std::string::npos);
  Db copy(path_join(locations().BACKUP_DIR, all[0]));
  EXPECT_EQ(copy.user_version(), 5);  // taken before any step ran
  init_db([] { backup_db("przed-migracja", true); });
  EXPECT_EQ(names().size(), 1u);  // nothing to migrate: no copy
}

TEST_F(BackupsTest, RestoreOfAnOlderCopyLeavesTheProgramWorkingOnTheRestoredData) {
  {
    Db conn = db();
    conn.exec(
        "INSERT INTO lists(id, name, created) VALUES (1, 'Nowa', 'x'), (2, 'Druga', 'x');"
        "INSERT INTO contacts(list_id, email, token) VALUES (1, 'n@x.pl', 't')");
  }
  save_settings({{"from_name", "Nowy"}});
  // Fill every cache with the current content first.
  ASSERT_EQ(body_of(call(api_state))["lists"].size(), 2u);
  ASSERT_EQ(body_of(call(api_about))["counts"]["lists"], 2);
  make_db("pellora-2026-01-01.db", kOldReleaseFile, 0);
  const std::string chosen_before = file_bytes(backup_path("pellora-2026-01-01.db"));

  json restored = body_of(call(api_backup_restore, R"({"name": "pellora-2026-01-01.db"})"));
  ASSERT_EQ(restored["ok"], true) << restored.dump();

  Reply state = call(api_state);
  ASSERT_EQ(state.status, 200) << state.body;
  json lists = body_of(state)["lists"];
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["name"], "Stara");
  EXPECT_EQ(lists[0]["stats"]["total"], 3);
  EXPECT_EQ(lists[0]["stats"]["pending"], 2);
  EXPECT_EQ(body_of(state)["settings"]["from_name"], "Stary");
  Reply sent = call(api_sent_list);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(body_of(sent)["total"], 1);
  json about = body_of(call(api_about));
  EXPECT_EQ(about["schema"], 7);
  EXPECT_EQ(about["counts"], json({{"lists", 1}, {"contacts", 3}, {"sent", 1}}));
  Db live = db();
  EXPECT_EQ(live.user_version(), 7);

  // The picked file is not changed by the restore; its old state is also kept in a protected
  // copy, as before any migration, since ordinary copies leave by rotation.
  EXPECT_EQ(file_bytes(backup_path("pellora-2026-01-01.db")), chosen_before);
  ASSERT_EQ(count_named("-przed-migracja"), 1u);
  for (const std::string& name : names()) {
    if (name.find("-przed-migracja") == std::string::npos) continue;
    Db kept(backup_path(name));
    EXPECT_EQ(kept.user_version(), 0);
    EXPECT_EQ(kept.scalar("SELECT COUNT(*) FROM contacts"), 3);
  }
  // A protected old copy is restored the same way without another copy of itself.
  make_db("pellora-2025-12-01-przed-migracja.db", kOldReleaseFile, 0);
  ASSERT_TRUE(restore_backup("pellora-2025-12-01-przed-migracja.db").ok);
  EXPECT_EQ(count_named("-przed-migracja"), 2u);
  EXPECT_EQ(call(api_state).status, 200);
  // No staging file is left behind.
  for (const auto& entry : fs::directory_iterator(locations().BACKUP_DIR))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST_F(BackupsTest, PickedFilesAreReadThroughAnUntrustedReadOnlyConnection) {
  make_db("pellora-2026-01-01.db", "CREATE TABLE lists(id);", 7);
  Db conn = Db::open_untrusted(backup_path("pellora-2026-01-01.db"));
  EXPECT_EQ(conn.scalar("PRAGMA trusted_schema"), 0);
  int defensive = 0;
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
  EXPECT_THROW(conn.exec("CREATE TABLE t(x)"), DbError);
  // A name that is no file is not created by looking at it.
  EXPECT_THROW(Db::open_untrusted(backup_path("pellora-2026-01-09.db")), DbError);
  EXPECT_FALSE(fs::exists(backup_path("pellora-2026-01-09.db")));
}

TEST_F(BackupsTest, RestoreGivesUpOnAWriteLockHeldElsewhereAndFreesTheProgramsWriters) {
  auto copy = backup_db("reczna", true);
  ASSERT_TRUE(copy);
  const std::string name = fs::path(*copy).filename().string();
  _set_db_busy_timeout_ms(200);
  Db holder(locations().DB_PATH);
  holder.exec("BEGIN IMMEDIATE");
  holder.run("INSERT INTO lists(name, created) VALUES('written meanwhile', 'x')");
  auto restore = std::async(std::launch::async, [&] { return restore_backup(name); });
  const bool finished = restore.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!finished) holder.exec("ROLLBACK");  // let the stuck restore end before failing
  ASSERT_TRUE(finished);
  RestoreResult r = restore.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "backup: database is locked");
  ASSERT_TRUE(_db_lock.try_lock());
  _db_lock.unlock();
  holder.exec("COMMIT");
  EXPECT_EQ(live_lists(), 1);            // the other connection's write stands
  EXPECT_TRUE(restore_backup(name).ok);  // and with the lock gone the restore goes through
  EXPECT_EQ(live_lists(), 0);
}

TEST_F(BackupsTest, CopyGivesUpOnAnExclusiveLockAndSaysWhy) {
  _set_db_busy_timeout_ms(200);
  // With the write-ahead log an ordinary writer no longer keeps readers out; another program
  // that takes the file for itself (exclusive locking) still does. It can take it only while
  // this process has no connection open, so the kept ones are closed first.
  close_kept_connections();
  auto holder = std::make_unique<Db>(locations().DB_PATH);
  holder->exec("PRAGMA locking_mode = EXCLUSIVE");
  holder->exec("BEGIN EXCLUSIVE");
  auto made = std::async(std::launch::async, [] { return backup_db(); });
  const bool finished = made.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!finished) holder.reset();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(made.get().has_value());
  holder.reset();
  EXPECT_NE(disk_log().find("kopia zapasowa NIEUDANA: backup: database is locked"),
            std::string::npos)
      << disk_log();
  EXPECT_EQ(count_backups(), 0u);
  for (const auto& entry : fs::directory_iterator(locations().BACKUP_DIR))
    ADD_FAILURE() << "left behind: " << entry.path();
  EXPECT_TRUE(backup_db().has_value());  // the next start's copy is made as usual
}

TEST_F(BackupsTest, CopyMadeDuringAnOpenWriteHoldsTheCommittedDataAsOneFile) {
  {
    Db conn = db();
    conn.exec("INSERT INTO lists(name, created) VALUES ('committed', 'x')");
  }
  Db writer = db();
  writer.exec("BEGIN IMMEDIATE");
  writer.exec("INSERT INTO lists(name, created) VALUES ('not yet', 'x')");
  std::optional<std::string> path = backup_db();
  writer.exec("COMMIT");
  ASSERT_TRUE(path.has_value());
  EXPECT_FALSE(fs::exists(*path + "-wal"));
  // The copy is in the rollback journal's mode: it opens read-only without a log beside it.
  Db copy = Db::open_untrusted(*path);
  EXPECT_EQ(copy.scalar("SELECT COUNT(*) FROM lists WHERE name = 'committed'"), 1);
  EXPECT_EQ(copy.scalar("SELECT COUNT(*) FROM lists WHERE name = 'not yet'"), 0);
  Stmt mode = copy.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "delete");
}

TEST_F(BackupsTest, ClosingLeavesTheLiveFileWhole) {
  const std::string& live = locations().DB_PATH;
  // A connection left open somewhere (a thread still about) keeps the log from going with the
  // last connection, as it would at an abrupt end.
  Db idle = db();
  idle.scalar("SELECT COUNT(*) FROM lists");
  {
    Db conn = db();
    Stmt mode = conn.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
    conn.exec("INSERT INTO lists(name, created) VALUES ('kept', 'x')");
  }
  ASSERT_TRUE(fs::exists(live + "-wal"));
  ASSERT_GT(fs::file_size(live + "-wal"), 0u);
  close_db_file();
  EXPECT_TRUE(!fs::exists(live + "-wal") || fs::file_size(live + "-wal") == 0u);
  // The file alone, copied elsewhere, holds everything.
  const std::string moved = locations().BACKUP_DIR + "-moved.db";
  fs::copy_file(live, moved);
  Db copy = Db::open_untrusted(moved);
  EXPECT_EQ(copy.scalar("SELECT COUNT(*) FROM lists WHERE name = 'kept'"), 1);
}

TEST_F(BackupsTest, PreMigrationCopyCountsEachTableOnItsOwn) {
  struct Case {
    std::string sql;
    int copies;
  };
  const std::string& lists = test::kOldListsTable;
  const std::string& sent = test::kOldSentTable;
  const Case cases[] = {
      {lists + "INSERT INTO lists(name, created) VALUES ('a', 'x');", 1},
      {sent + "INSERT INTO sent(email) VALUES ('a@b.pl');", 1},
      {lists + sent, 0},
      {"CREATE TABLE settings(k TEXT PRIMARY KEY, v TEXT); INSERT INTO settings VALUES "
       "('theme', 'dark');",
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir_.file("old-" + std::to_string(++n) + ".db");
    {
      Db old(path);
      old.exec(c.sql);
    }
    int copies = 0;
    init_db_at(path, [&] { ++copies; });
    EXPECT_EQ(copies, c.copies) << c.sql;
    Db migrated(path);
    EXPECT_EQ(migrated.user_version(), 7) << c.sql;
  }
}

}  // namespace
}  // namespace pellora
