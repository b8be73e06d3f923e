#include "storage/backups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/state.h"
#include "core/paths.h"
#include "harness/db_fixture.h"
#include "lists/backups_api.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

class BackupsTest : public test::DbTest {
 protected:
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

TEST_F(BackupsTest, RestoreRefusesBadNamesAndForeignFiles) {
  make_file("pellora-2026-01-01.db", "not a database at all");
  {
    Db other(path_join(locations().BACKUP_DIR, "pellora-2026-01-02.db"));
    other.exec("CREATE TABLE lists(id); CREATE TABLE contacts(id);");
  }
  const std::pair<std::string, std::string> cases[] = {
      {"", "Nieprawidlowa nazwa kopii."},
      {"../pellora.db", "Nieprawidlowa nazwa kopii."},
      {"sub/pellora-2026-01-02.db", "Nieprawidlowa nazwa kopii."},
      {"..\\pellora-2026-01-02.db", "Nieprawidlowa nazwa kopii."},
      {"pellora-1999-01-01.db", "Nie ma takiej kopii."},
      {"pellora-2026-01-02.db", "Ten plik nie wyglada na baze Pellora."},
  };
  for (const auto& [name, why] : cases) {
    RestoreResult r = restore_backup(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, why) << name;
  }
  EXPECT_FALSE(restore_backup("pellora-2026-01-01.db").ok);
  // Nothing was copied over the live database, and no safety copy was needed.
  for (const std::string& n : names()) EXPECT_EQ(n.find("przed-przywroceniem"), std::string::npos);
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

}  // namespace
}  // namespace pellora
