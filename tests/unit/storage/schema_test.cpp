#include "storage/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/paths.h"
#include "harness/old_release.h"
#include "harness/temp_dir.h"
#include "harness/test_env.h"
#include "storage/db.h"
#include "storage/secrets.h"
#include "storage/settings.h"

namespace pellora {
namespace {

using test::TempDir;

struct WantColumn {
  const char* name;
  const char* type;
  const char* dflt;  // nullptr: no default
  bool notnull;
  bool pk;
};

// The final schema column by column, in the order a new file has them.
const std::map<std::string, std::vector<WantColumn>>& final_tables() {
  static const std::map<std::string, std::vector<WantColumn>> kTables = {
      {"lists",
       {{"id", "INTEGER", nullptr, false, true},
        {"name", "TEXT", nullptr, true, false},
        {"market", "TEXT", "'GB'", true, false},
        {"source", "TEXT", "''", true, false},
        {"account_id", "INTEGER", "0", false, false},
        {"subject_tpl", "TEXT", "''", false, false},
        {"body_tpl", "TEXT", "''", false, false},
        {"footer", "TEXT", "''", false, false},
        {"read_website", "INTEGER", "0", false, false},
        {"ai_style", "INTEGER", "80", false, false},
        {"ai_length", "INTEGER", "120", false, false},
        {"created", "TEXT", nullptr, true, false}}},
      {"contacts",
       {{"id", "INTEGER", nullptr, false, true},       {"list_id", "INTEGER", nullptr, true, false},
        {"company", "TEXT", "''", false, false},       {"contact_name", "TEXT", "''", false, false},
        {"email", "TEXT", nullptr, true, false},       {"city", "TEXT", "''", false, false},
        {"sector", "TEXT", "''", false, false},        {"website", "TEXT", "''", false, false},
        {"addr_type", "TEXT", "'role'", true, false},  {"status", "TEXT", "'pending'", true, false},
        {"token", "TEXT", nullptr, true, false},       {"bounced", "TEXT", "''", false, false},
        {"replied", "TEXT", "''", false, false},       {"verify_state", "TEXT", "''", false, false},
        {"verify_reason", "TEXT", "''", false, false}, {"verify_at", "TEXT", "''", false, false},
        {"fail_reason", "TEXT", "''", false, false},   {"fail_kod", "TEXT", "''", false, false},
        {"tries", "INTEGER", "0", false, false},       {"retry_at", "TEXT", "''", false, false}}},
      {"sent",
       {{"id", "INTEGER", nullptr, false, true},
        {"contact_id", "INTEGER", nullptr, false, false},
        {"list_id", "INTEGER", nullptr, false, false},
        {"company", "TEXT", nullptr, false, false},
        {"email", "TEXT", nullptr, false, false},
        {"subject", "TEXT", nullptr, false, false},
        {"body", "TEXT", nullptr, false, false},
        {"market", "TEXT", nullptr, false, false},
        {"basis", "TEXT", nullptr, false, false},
        {"ts", "TEXT", nullptr, false, false},
        {"account_id", "INTEGER", "0", false, false},
        {"message_id", "TEXT", "''", false, false},
        {"delivery", "TEXT", "'delivered'", false, false},
        {"sent_check", "TEXT", "''", false, false}}},
      {"suppressed",
       {{"email", "TEXT", nullptr, false, true},
        {"reason", "TEXT", nullptr, true, false},
        {"source", "TEXT", "''", true, false},
        {"ts", "TEXT", nullptr, true, false}}},
      {"erased_sends",
       {{"account_id", "INTEGER", "0", true, false},
        {"ts", "TEXT", nullptr, true, false},
        {"delivery", "TEXT", "'delivered'", true, false}}},
      {"settings", {{"k", "TEXT", nullptr, false, true}, {"v", "TEXT", nullptr, false, false}}},
      {"accounts",
       {{"id", "INTEGER", nullptr, false, true},
        {"label", "TEXT", "''", true, false},
        {"from_name", "TEXT", "''", false, false},
        {"smtp_host", "TEXT", "''", false, false},
        {"smtp_port", "TEXT", "'465'", false, false},
        {"smtp_user", "TEXT", nullptr, true, false},
        {"smtp_pass", "TEXT", "''", false, false},
        {"imap_host", "TEXT", "''", false, false},
        {"imap_port", "TEXT", "'993'", false, false},
        {"active", "INTEGER", "1", true, false},
        {"created", "TEXT", nullptr, true, false},
        {"warmup_start", "TEXT", "''", false, false},
        {"tested_ok", "TEXT", "''", false, false},
        {"keeps_copies", "TEXT", "''", false, false}}},
      {"miejsca",
       {{"id", "TEXT", nullptr, false, true},
        {"country", "TEXT", nullptr, true, false},
        {"name", "TEXT", nullptr, true, false},
        {"subtype", "TEXT", nullptr, true, false},
        {"region", "TEXT", "''", false, false},
        {"x0", "REAL", nullptr, false, false},
        {"y0", "REAL", nullptr, false, false},
        {"x1", "REAL", nullptr, false, false},
        {"y1", "REAL", nullptr, false, false},
        {"wkb", "BLOB", nullptr, false, false},
        {"fetched_at", "TEXT", nullptr, true, false},
        {"obrys", "TEXT", "''", false, false},
        {"miasta", "TEXT", "''", false, false}}},
  };
  return kTables;
}

// Index name -> (table, indexed columns or expressions).
const std::map<std::string, std::pair<std::string, std::string>>& final_indexes() {
  static const std::map<std::string, std::pair<std::string, std::string>> kIndexes = {
      {"ix_contacts_list", {"contacts", "list_id"}},
      {"ix_contacts_token", {"contacts", "token"}},
      {"ix_contacts_list_status", {"contacts", "list_id,status"}},
      {"ix_contacts_email", {"contacts", "lower(email)"}},
      {"ix_sent_email", {"sent", "lower(email)"}},
      {"ix_sent_ts", {"sent", "ts"}},
      {"ix_contacts_replied", {"contacts", "replied"}},
      {"ix_contacts_verify", {"contacts", "list_id,verify_state"}},
      {"ix_sent_account_ts", {"sent", "account_id,ts"}},
      // The bounce guard's window: an account's sends in id order.
      {"ix_sent_account", {"sent", "account_id"}},
      // The campaign's next contact (partial: pending contacts it may still write to).
      {"ix_contacts_next", {"contacts", "list_id,status"}},
      {"ix_contacts_next_role", {"contacts", "list_id,status,addr_type"}},
      {"ix_miejsca_kraj", {"miejsca", "country,name"}},
      // Attempts waiting for their confirmation; a message found again by its id.
      {"ix_sent_unconfirmed", {"sent", "account_id,id"}},
      {"ix_sent_message_id", {"sent", "message_id"}},
      // Covering index of the snapshot's per-list counters.
      {"ix_contacts_stats",
       {"contacts", "list_id,status,addr_type,verify_state,replied,bounced,verify_at"}},
  };
  return kIndexes;
}

std::string index_columns(Db& conn, const std::string& index) {
  // Expression columns show as NULL names in index_xinfo; read them from the CREATE text.
  auto sql =
      conn.query_one("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1", index);
  std::string text = (*sql)["sql"].get<std::string>();
  // Up to the parenthesis that closes the column list: a partial index's WHERE follows it.
  size_t open = text.find('(');
  size_t close = open;
  for (int depth = 0; close < text.size(); ++close) {
    if (text[close] == '(') ++depth;
    if (text[close] == ')' && --depth == 0) break;
  }
  std::string inside = text.substr(open + 1, close - open - 1);
  std::string out;
  for (char c : inside)
    if (c != ' ') out += c;
  return out;
}

void expect_final_schema(const std::string& path, bool exact_order) {
  Db conn(path);
  EXPECT_EQ(conn.user_version(), SCHEMA_VERSION);
  for (const auto& [table, want] : final_tables()) {
    std::vector<json> got = conn.query(
        "SELECT name, type, dflt_value, \"notnull\" AS nn, pk FROM pragma_table_info(?1) "
        "ORDER BY cid",
        table);
    ASSERT_EQ(got.size(), want.size()) << table;
    std::map<std::string, json> by_name;
    for (const json& c : got) by_name[c["name"].get<std::string>()] = c;
    for (size_t i = 0; i < want.size(); ++i) {
      const WantColumn& want_col = want[i];
      if (exact_order) {
        EXPECT_EQ(got[i]["name"], want_col.name) << table << " column " << i;
      }
      ASSERT_TRUE(by_name.count(want_col.name)) << table << "." << want_col.name;
      const json& c = by_name[want_col.name];
      EXPECT_EQ(c["type"], want_col.type) << table << "." << want_col.name;
      if (want_col.dflt) {
        EXPECT_EQ(c["dflt_value"], want_col.dflt) << table << "." << want_col.name;
      } else {
        EXPECT_TRUE(c["dflt_value"].is_null()) << table << "." << want_col.name;
      }
      EXPECT_EQ(c["nn"].get<int>() != 0, want_col.notnull) << table << "." << want_col.name;
      EXPECT_EQ(c["pk"].get<int>() != 0, want_col.pk) << table << "." << want_col.name;
    }
  }
  std::vector<json> idx = conn.query(
      "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
  EXPECT_EQ(idx.size(), final_indexes().size());
  for (const auto& [name, want_col] : final_indexes()) {
    auto row =
        conn.query_one("SELECT tbl_name FROM sqlite_master WHERE type='index' AND name=?1", name);
    ASSERT_TRUE(row.has_value()) << name;
    EXPECT_EQ((*row)["tbl_name"], want_col.first) << name;
    EXPECT_EQ(index_columns(conn, name), want_col.second) << name;
  }
}

std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> log_lines(const TempDir& dir) {
  std::vector<std::string> lines;
  std::ifstream f(dir.file("pellora.log"));
  for (std::string line; std::getline(f, line);) lines.push_back(line.substr(21));
  return lines;
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pellora::test::set_env("XDG_CONFIG_HOME", dir_.file("config"));
    test::use_locations_in(dir_);
  }
  std::string db_path() const { return locations().DB_PATH; }
  TempDir dir_;
};

TEST_F(SchemaTest, NewFileEndsWithTheFinalSchemaAndNoMigrationLeftBehind) {
  init_db();
  expect_final_schema(db_path(), /*exact_order=*/true);
  std::vector<std::string> lines = log_lines(dir_);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "migracja bazy: format 1");
  EXPECT_EQ(lines[6], "migracja bazy: format 7");
  EXPECT_FALSE(std::filesystem::exists(locations().BACKUP_DIR));
}

// A file of a release before the suppression store: its first start fills the store from the
// contacts' own marks, in every written form of international domains, and never again.
TEST_F(SchemaTest, FileWithoutTheSuppressionStoreFillsItOnceFromItsContacts) {
  init_db();
  {
    Db conn(db_path());
    conn.exec(R"SQL(
      INSERT INTO lists(id, name, created) VALUES (1, 'A', '2026-01-01T00:00:00+00:00'),
                                                  (2, 'B', '2026-01-01T00:00:00+00:00');
      INSERT INTO contacts(list_id, email, token, status, bounced, replied) VALUES
        (1, 'stop@x.pl', 't', 'unsub', '', ''),
        (1, 'odbity@x.pl', 't', 'error', '2026-02-01T10:00:00+00:00', ''),
        (1, 'odpisal@x.pl', 't', 'sent', '', '2026-02-02T10:00:00+00:00'),
        (2, 'odpisal@x.pl', 't', 'unsub', '', ''),
        (1, 'Wielkie@X.PL', 't', 'unsub', '', ''),
        (1, 'biuro@łódź.pl', 't', 'sent', '', '2026-02-03T10:00:00+00:00'),
        (2, 'info@xn--mller-kva.de', 't', 'sent', '2026-02-04T10:00:00+00:00', ''),
        (1, 'zwykly@x.pl', 't', 'sent', '', ''),
        (2, 'czeka@x.pl', 't', 'pending', NULL, NULL);
      DROP TABLE suppressed;
    )SQL");
  }
  init_db();
  Db conn(db_path());
  using Entry = std::pair<std::string, std::string>;  // reason, time
  std::map<std::string, Entry> got;
  for (const json& r : conn.query("SELECT email, reason, source, ts FROM suppressed")) {
    EXPECT_EQ(r["source"], "contacts") << r.dump();
    got[r["email"]] = {r["reason"], r["ts"]};
  }
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got["stop@x.pl"].first, "unsub");
  EXPECT_EQ(got["wielkie@x.pl"].first, "unsub");
  EXPECT_EQ(got["odbity@x.pl"], (Entry{"bounce", "2026-02-01T10:00:00+00:00"}));
  // Replied on one list, unsubscribed on another: the lasting reason is kept.
  EXPECT_EQ(got["odpisal@x.pl"].first, "unsub");
  EXPECT_EQ(got["biuro@łódź.pl"], (Entry{"reply", "2026-02-03T10:00:00+00:00"}));
  EXPECT_EQ(got["biuro@xn--d-uga0v4h.pl"], got["biuro@łódź.pl"]);
  EXPECT_EQ(got["info@xn--mller-kva.de"].first, "bounce");
  EXPECT_EQ(got["info@müller.de"], got["info@xn--mller-kva.de"]);
  EXPECT_EQ(got.count("zwykly@x.pl"), 0u);
  EXPECT_EQ(got.count("czeka@x.pl"), 0u);

  // Once: what the user takes out of the store later stays out at the next start.
  conn.exec("DELETE FROM suppressed WHERE email = 'stop@x.pl'");
  init_db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM suppressed"), 7);
}

TEST_F(SchemaTest, VersionZeroFileOfAnOldReleaseGainsColumnsTemplatesAndProtectedSecrets) {
  {
    Db conn(db_path());
    conn.exec(test::kOldReleaseTables);
    conn.exec(R"SQL(
      INSERT INTO lists(name, created) VALUES ('Old A', '2024-01-01T00:00:00+00:00');
      INSERT INTO lists(name, created) VALUES ('Old B', '2024-01-02T00:00:00+00:00');
      INSERT INTO contacts(list_id, company, email, token) VALUES (1, 'Acme', 'a@acme.pl', 'abcdefabcdef');
      INSERT INTO sent(contact_id, list_id, email, ts) VALUES (1, 1, 'a@acme.pl', '2024-03-05T10:00:00+00:00');
      INSERT INTO sent(contact_id, list_id, email, ts) VALUES (1, 1, 'a@acme.pl', '2024-02-07T09:00:00+00:00');
      INSERT INTO settings VALUES ('subject_tpl', 'Oferta dla {{firma}}');
      INSERT INTO settings VALUES ('body_tpl', 'Dzien dobry');
      INSERT INTO settings VALUES ('footer', 'Firma X, ul. Prosta 1');
      INSERT INTO settings VALUES ('api_key', 'sk-legacy-zażółć');
      INSERT INTO settings VALUES ('smtp_pass', 'plain:v1:c2VjcmV0');
      INSERT INTO accounts(label, smtp_user, smtp_pass, created)
        VALUES ('A', 'a@x.pl', 'haslo-1', '2024-01-01T00:00:00+00:00');
    )SQL");
  }
  init_db();
  expect_final_schema(db_path(), /*exact_order=*/false);
  Db conn(db_path());
  for (const json& l : conn.query("SELECT subject_tpl, body_tpl, footer FROM lists")) {
    EXPECT_EQ(l["subject_tpl"], "Oferta dla {{firma}}");
    EXPECT_EQ(l["body_tpl"], "Dzien dobry");
    EXPECT_EQ(l["footer"], "Firma X, ul. Prosta 1");
  }
  auto key = conn.query_one("SELECT v FROM settings WHERE k = 'api_key'");
  std::string stored_key = (*key)["v"].get<std::string>();
  EXPECT_TRUE(is_encrypted(stored_key));
  EXPECT_EQ(stored_key.find("sk-legacy"), std::string::npos);
  EXPECT_EQ(decrypt_secret(stored_key), "sk-legacy-zażółć");
  // Already in a prefixed form: left as it was.
  EXPECT_EQ((*conn.query_one("SELECT v FROM settings WHERE k = 'smtp_pass'"))["v"],
            "plain:v1:c2VjcmV0");
  std::string acc = (*conn.query_one("SELECT smtp_pass FROM accounts"))["smtp_pass"];
  EXPECT_EQ(decrypt_secret(acc), "haslo-1");
  EXPECT_NE(acc, "haslo-1");
  // Warm-up date from the oldest sent message.
  EXPECT_EQ((*conn.query_one("SELECT warmup_start FROM accounts"))["warmup_start"], "2024-02-07");
  EXPECT_EQ((*conn.query_one("SELECT COUNT(*) AS n FROM contacts"))["n"], 1);
}

TEST_F(SchemaTest, TemplatesMoveOnlyToListsWhoseThreeTemplatesAreEmpty) {
  {
    Db conn(db_path());
    conn.exec(R"SQL(
      CREATE TABLE lists (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
        market TEXT NOT NULL DEFAULT 'GB', source TEXT NOT NULL DEFAULT '', created TEXT NOT NULL,
        subject_tpl TEXT DEFAULT '', body_tpl TEXT DEFAULT '', footer TEXT DEFAULT '');
      CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT);
      INSERT INTO lists(name, created, footer) VALUES ('own footer', 'x', 'Moja stopka');
      INSERT INTO lists(name, created) VALUES ('empty', 'x');
      INSERT INTO settings VALUES ('body_tpl', 'Globalny');
    )SQL");
  }
  init_db();
  Db conn(db_path());
  auto rows = conn.query("SELECT name, subject_tpl, body_tpl, footer FROM lists ORDER BY id");
  EXPECT_EQ(rows[0]["body_tpl"], "");
  EXPECT_EQ(rows[0]["footer"], "Moja stopka");
  EXPECT_EQ(rows[1]["body_tpl"], "Globalny");
  EXPECT_EQ(rows[1]["subject_tpl"], "");
}

TEST_F(SchemaTest, VersionFiveFileRunsOnlyStepsSixAndSeven) {
  init_db();
  {
    Db conn(db_path());
    conn.exec("DROP TABLE miejsca");
    conn.exec("INSERT INTO lists(name, created) VALUES ('L', '2025-01-01T00:00:00+00:00')");
    conn.exec("INSERT INTO accounts(smtp_user, created) VALUES ('a@x.pl', 'x')");
    conn.set_user_version(5);
  }
  std::filesystem::remove(dir_.file("pellora.log"));
  init_db();
  std::vector<std::string> lines = log_lines(dir_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "migracja bazy: format 6");
  EXPECT_EQ(lines[1], "migracja bazy: format 7");
  expect_final_schema(db_path(), true);
  Db conn(db_path());
  // Step 5 did not run again: the account's empty warm-up date stays empty.
  EXPECT_EQ((*conn.query_one("SELECT warmup_start FROM accounts"))["warmup_start"], "");
}

TEST_F(SchemaTest, SecondRunChangesNothing) {
  init_db();
  {
    Db conn(db_path());
    conn.exec("INSERT INTO lists(name, created) VALUES ('L', 'x')");
  }
  std::string before = read_bytes(db_path());
  init_db();
  EXPECT_EQ(read_bytes(db_path()), before);
}

// A file whose change table was trimmed to its last 2048 entries keeps many more after the next
// start: a run of 5000 changes is there whole, as the page's counters need it.
TEST_F(SchemaTest, ShortChangeWindowOfAnEarlierReleaseIsWidened) {
  init_db();
  {
    Db conn(db_path());
    conn.exec(
        "DROP TRIGGER tr_contacts_changes_trim; CREATE TRIGGER tr_contacts_changes_trim AFTER "
        "INSERT ON contacts_changes WHEN NEW.seq % 1024 = 0 BEGIN DELETE FROM contacts_changes "
        "WHERE seq <= NEW.seq - 2048; END;");
  }
  init_db();
  Db conn(db_path());
  conn.exec("BEGIN");
  for (int i = 0; i < 5000; ++i) conn.exec("INSERT INTO contacts_changes(id) VALUES (NULL)");
  conn.exec("COMMIT");
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts_changes"), 5000);
  EXPECT_EQ(
      conn.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'tr_contacts_changes_trim'"), 1);
}

TEST_F(SchemaTest, NewerFileIsRefusedWithItsVersionAndLeftUntouched) {
  {
    Db conn(db_path());
    conn.exec("CREATE TABLE x(a)");
    conn.set_user_version(8);
  }
  std::string before = read_bytes(db_path());
  try {
    init_db();
    FAIL() << "a version-8 file was accepted";
  } catch (const SchemaTooNew& e) {
    EXPECT_STREQ(e.what(), "Baza pochodzi z nowszej wersji Pellora (format 8, ten program zna 7).");
  }
  EXPECT_EQ(read_bytes(db_path()), before);
}

TEST_F(SchemaTest, AddColOnlyAddsMissingColumns) {
  Db conn(db_path());
  conn.exec("CREATE TABLE t(a TEXT)");
  _add_col(conn, "t", "b", "TEXT DEFAULT ''");
  _add_col(conn, "t", "b", "TEXT DEFAULT ''");
  _add_col(conn, "t", "a", "INTEGER");
  EXPECT_EQ(_cols(conn, "t"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace pellora
