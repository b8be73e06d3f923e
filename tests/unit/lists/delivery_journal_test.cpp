#include "lists/delivery_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "common/state.h"
#include "core/paths.h"
#include "harness/db_fixture.h"
#include "lists/api.h"
#include "lists/delivery_journal_internal.h"
#include "storage/db_internal.h"
#include "storage/kept_db.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pellora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBody = "BODY-ONLY-IN-THE-MESSAGE: Dzien dobry, oferta dla Acme";

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_all(const std::string& path, const std::string& bytes, bool append = false) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f << bytes;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(read_all(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class DeliveryJournalTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    seed();
    _set_delivery_sleep([this](std::chrono::milliseconds w) { waits_.push_back(w); });
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.log.clear();
  }
  void TearDown() override {
    _set_delivery_sleep({});
    _set_db_busy_timeout_ms(DB_BUSY_TIMEOUT_MS);
    close_kept_connections();
  }

  // One list, two contacts being sent (reserved), their accounts and their attempt rows.
  static void seed() {
    Db conn = db();
    conn.exec(R"SQL(
      INSERT INTO lists(id, name, market, created) VALUES (1, 'L', 'PL', '2026-01-01');
      INSERT INTO accounts(id, smtp_user, created, warmup_start)
        VALUES (1, 'a@us.pl', '2026-01-01', ''), (2, 'b@us.pl', '2026-01-01', '2026-02-02');
      INSERT INTO contacts(id, list_id, company, email, status, token, fail_reason, fail_kod)
        VALUES (1, 1, 'Acme', 'jan@acme.pl', 'sending', 't1', '451 4.7.1 later', 'smtp_soft'),
               (2, 1, 'Beta', 'ola@beta.pl', 'sending', 't2', '', '');
      INSERT INTO sent(contact_id, list_id, company, email, subject, body, market, basis, ts,
                       account_id, message_id, delivery)
        VALUES (1, 1, 'Acme', 'jan@acme.pl', 'Oferta', 'BODY-ONLY-IN-THE-MESSAGE: Dzien dobry, oferta dla Acme',
                'PL', 'b', '2026-05-04T10:00:00+00:00', 1, '<m1@us.pl>', 'unconfirmed'),
               (2, 1, 'Beta', 'ola@beta.pl', 'Oferta', 'body two', 'PL', 'b',
                '2026-05-04T10:01:00+00:00', 2, '<m2@us.pl>', 'unconfirmed');
    )SQL");
  }

  static DeliveryRecord record(long long contact, const std::string& email,
                               const std::string& message_id, long long account = 1) {
    DeliveryRecord r;
    r.message_id = message_id;
    r.account_id = account;
    r.subject = "Oferta";
    r.body = kBody;
    r.basis = "b";
    r.market = "PL";
    r.company = contact == 1 ? "Acme" : "Beta";
    r.email = email;
    r.list_id = 1;
    r.contact_id = contact;
    r.ts = "2026-05-04T10:00:00+00:00";
    r.warmup_start = "2026-05-04";
    return r;
  }

  static void refuse_history_writes(bool on) {
    Db conn = db();
    if (on)
      conn.exec(
          "CREATE TRIGGER no_sent_update BEFORE UPDATE ON sent BEGIN SELECT RAISE(ABORT, 'no room "
          "in sent'); END; CREATE TRIGGER no_sent_insert BEFORE INSERT ON sent BEGIN SELECT "
          "RAISE(ABORT, 'no room in sent'); END;");
    else
      conn.exec("DROP TRIGGER no_sent_update; DROP TRIGGER no_sent_insert;");
  }

  static json one(const std::string& sql) {
    Db conn = db();
    auto row = conn.query_one(sql);
    return row ? *row : json();
  }
  static long long count(const std::string& sql) { return db().scalar(sql); }

  static LogEntry newest_log() {
    std::lock_guard<std::mutex> lock(_state_lock);
    return STATE.log.empty() ? LogEntry{} : STATE.log.front();
  }

  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(DeliveryJournalTest, DeliveryMarksTheAttemptTheContactAndTheWarmUpInOneTransaction) {
  ASSERT_TRUE(record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>")).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sent"), 2);
  EXPECT_EQ(one("SELECT delivery FROM sent WHERE message_id = '<m1@us.pl>'")["delivery"],
            "delivered");
  EXPECT_EQ(one("SELECT delivery FROM sent WHERE message_id = '<m2@us.pl>'")["delivery"],
            "unconfirmed");
  EXPECT_EQ(one("SELECT status, fail_reason, fail_kod FROM contacts WHERE id = 1"),
            json({{"status", "sent"}, {"fail_reason", ""}, {"fail_kod", ""}}));
  EXPECT_EQ(one("SELECT warmup_start FROM accounts WHERE id = 1")["warmup_start"], "2026-05-04");
  // An account that started its warm-up earlier keeps that day.
  ASSERT_TRUE(record_delivery(record(2, "ola@beta.pl", "<m2@us.pl>", 2)).ok());
  EXPECT_EQ(one("SELECT warmup_start FROM accounts WHERE id = 2")["warmup_start"], "2026-02-02");
  EXPECT_TRUE(waits_.empty());
  EXPECT_FALSE(file_exists(delivery_journal_path()));

  // `extra` runs inside the same transaction: when it fails, nothing of the delivery stays.
  {
    Db conn = db();
    conn.run("UPDATE sent SET delivery = 'unconfirmed' WHERE message_id = '<m1@us.pl>'");
    conn.run("UPDATE contacts SET status = 'sending' WHERE id = 1");
  }
  Status failed = record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>"), [](Db& conn) {
    conn.run("INSERT INTO settings(k, v) VALUES ('probe', 'x')");
    throw std::runtime_error("extra failed");
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE k = 'probe'"), 0);
  EXPECT_EQ(one("SELECT delivery FROM sent WHERE message_id = '<m1@us.pl>'")["delivery"],
            "unconfirmed");
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sending");
  ASSERT_TRUE(record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>"), [](Db& conn) {
                conn.run("UPDATE contacts SET tries = 7 WHERE id = 1");
              }).ok());
  EXPECT_EQ(one("SELECT status, tries FROM contacts WHERE id = 1"),
            json({{"status", "sent"}, {"tries", 7}}));
}

TEST_F(DeliveryJournalTest, AMissingAttemptRowIsInsertedWholeUnlessItsAddressWasErased) {
  {
    Db conn = db();
    conn.run("DELETE FROM sent");
  }
  ASSERT_TRUE(record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>")).ok());
  json row = one(
      "SELECT contact_id, list_id, company, email, subject, body, market, basis, ts, account_id, "
      "message_id, delivery FROM sent");
  EXPECT_EQ(row, json({{"contact_id", 1},
                       {"list_id", 1},
                       {"company", "Acme"},
                       {"email", "jan@acme.pl"},
                       {"subject", "Oferta"},
                       {"body", kBody},
                       {"market", "PL"},
                       {"basis", "b"},
                       {"ts", "2026-05-04T10:00:00+00:00"},
                       {"account_id", 1},
                       {"message_id", "<m1@us.pl>"},
                       {"delivery", "delivered"}}));
  // Erased while its message was on the way: the erasure took the attempt row and left the
  // contact 'unsub'; the delivery must not bring either back.
  Reply r = call(api_forget_contact, R"({"email": "ola@beta.pl"})");
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(record_delivery(record(2, "ola@beta.pl", "<m2@us.pl>")).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sent WHERE email = 'ola@beta.pl'"), 0);
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 2")["status"], "unsub");
}

TEST_F(DeliveryJournalTest, ARecordWithoutMessageIdIsRefusedBeforeAnythingIsWritten) {
  Status s = record_delivery(record(1, "jan@acme.pl", ""));
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sending");
  EXPECT_FALSE(file_exists(delivery_journal_path()));
}

TEST_F(DeliveryJournalTest, RefusedHistoryWriteGoesToTheJournalAndTheNextStartReplaysItOnce) {
  refuse_history_writes(true);
  Status s = record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>"));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("no room in sent"), std::string::npos) << s.message();

  // Retried with a growing wait, bounded in all, before giving up.
  EXPECT_EQ(waits_, _delivery_retry_waits());
  ASSERT_GE(waits_.size(), 2u);
  for (size_t i = 1; i < waits_.size(); ++i) EXPECT_GT(waits_[i], waits_[i - 1]);
  EXPECT_LE(std::accumulate(waits_.begin(), waits_.end(), std::chrono::milliseconds(0)),
            std::chrono::seconds(10));

  // Nothing half-written: the transaction rolled back, the contact stays reserved.
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sending");
  EXPECT_EQ(one("SELECT delivery FROM sent WHERE message_id = '<m1@us.pl>'")["delivery"],
            "unconfirmed");

  const std::string journal = delivery_journal_path();
  EXPECT_EQ(journal, locations().DB_PATH + "-dostarczone");
  ASSERT_EQ(lines_of(journal).size(), 1u);
  EXPECT_TRUE(delivery_journaled("<m1@us.pl>"));
  EXPECT_FALSE(delivery_journaled("<m2@us.pl>"));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // One log line, naming the address and the reason, never the body; the disk log alike.
  LogEntry line = newest_log();
  EXPECT_EQ(line.kod, "delivery_journaled");
  EXPECT_EQ(line.param, json({{"email", "jan@acme.pl"}, {"reason", s.message()}}));
  EXPECT_NE(line.m.find("jan@acme.pl"), std::string::npos);
  EXPECT_EQ(line.m.find("BODY-ONLY"), std::string::npos);
  EXPECT_EQ(read_all(locations().LOG_PATH).find("BODY-ONLY"), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    EXPECT_EQ(std::count_if(STATE.log.begin(), STATE.log.end(),
                            [](const LogEntry& e) { return e.kod == "delivery_journaled"; }),
              1);
  }

  // While the fault lasts, the start keeps the journal and says why.
  JournalReplay blocked = replay_delivery_journal();
  EXPECT_TRUE(blocked.kept);
  EXPECT_TRUE(file_exists(journal));

  refuse_history_writes(false);
  const std::string saved = read_all(journal);
  JournalReplay first = replay_delivery_journal();
  EXPECT_EQ(first.applied, 1);
  EXPECT_FALSE(first.kept);
  EXPECT_FALSE(file_exists(journal));
  // The same journal once more (a start that died before removing it): nothing changes.
  write_all(journal, saved);
  JournalReplay again = replay_delivery_journal();
  EXPECT_EQ(again.applied, 1);
  for (const char* sql : {"SELECT COUNT(*) FROM sent WHERE message_id = '<m1@us.pl>'",
                          "SELECT COUNT(*) FROM sent WHERE message_id = '<m1@us.pl>' AND "
                          "delivery = 'delivered' AND body = 'BODY-ONLY-IN-THE-MESSAGE: Dzien "
                          "dobry, oferta dla Acme'"})
    EXPECT_EQ(count(sql), 1) << sql;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sent"), 2);
  EXPECT_EQ(one("SELECT status, fail_reason FROM contacts WHERE id = 1"),
            json({{"status", "sent"}, {"fail_reason", ""}}));
  EXPECT_EQ(one("SELECT warmup_start FROM accounts WHERE id = 1")["warmup_start"], "2026-05-04");
  EXPECT_FALSE(file_exists(journal));
}

TEST_F(DeliveryJournalTest, ReplayInsertsARecordWhoseAttemptRowIsMissingExactlyOnce) {
  refuse_history_writes(true);
  ASSERT_FALSE(record_delivery(record(2, "ola@beta.pl", "<new@us.pl>")).ok());
  refuse_history_writes(false);
  const std::string saved = read_all(delivery_journal_path());
  for (int start = 0; start < 2; ++start) {
    write_all(delivery_journal_path(), saved);
    EXPECT_EQ(replay_delivery_journal().applied, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sent WHERE message_id = '<new@us.pl>' AND delivery = "
                    "'delivered' AND email = 'ola@beta.pl'"),
              1)
        << "start " << start;
  }
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 2")["status"], "sent");
}

TEST_F(DeliveryJournalTest, ABodyTooLongForAJournalLineIsLeftToTheAttemptRow) {
  const std::string huge(kDeliveryJournalMaxLine, 'b');
  {
    Db conn = db();
    conn.run("UPDATE sent SET body = ?1 WHERE message_id = '<m1@us.pl>'", huge);
  }
  DeliveryRecord rec = record(1, "jan@acme.pl", "<m1@us.pl>");
  rec.body = huge;
  refuse_history_writes(true);
  ASSERT_FALSE(record_delivery(rec).ok());
  EXPECT_EQ(newest_log().kod, "delivery_journaled");
  std::vector<std::string> lines = lines_of(delivery_journal_path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), kDeliveryJournalMaxLine);
  refuse_history_writes(false);
  EXPECT_EQ(replay_delivery_journal().applied, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sent WHERE message_id = '<m1@us.pl>' AND delivery = "
                  "'delivered' AND length(body) = " +
                  std::to_string(huge.size())),
            1);
}

TEST_F(DeliveryJournalTest, FileHeldByAnotherConnectionGoesToTheJournal) {
  _set_db_busy_timeout_ms(20);
  Db other(locations().DB_PATH);
  other.exec("BEGIN IMMEDIATE");
  ASSERT_FALSE(record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>")).ok());
  EXPECT_EQ(waits_.size(), _delivery_retry_waits().size());
  other.exec("ROLLBACK");
  EXPECT_EQ(newest_log().kod, "delivery_journaled");
  EXPECT_TRUE(delivery_journaled("<m1@us.pl>"));
  EXPECT_EQ(replay_delivery_journal().applied, 1);
  EXPECT_EQ(one("SELECT delivery FROM sent WHERE message_id = '<m1@us.pl>'")["delivery"],
            "delivered");
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sent");
}

TEST_F(DeliveryJournalTest, AHoldThatEndsBetweenTriesNeedsNoJournal) {
  _set_db_busy_timeout_ms(20);
  Db other(locations().DB_PATH);
  other.exec("BEGIN IMMEDIATE");
  // The other program lets go during the first wait.
  _set_delivery_sleep([&](std::chrono::milliseconds w) {
    waits_.push_back(w);
    if (waits_.size() == 1) other.exec("ROLLBACK");
  });
  ASSERT_TRUE(record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>")).ok());
  EXPECT_EQ(waits_.size(), 1u);
  EXPECT_FALSE(file_exists(delivery_journal_path()));
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sent");
}

TEST_F(DeliveryJournalTest, ErasureRemovesThatAddressFromTheJournalOnly) {
  refuse_history_writes(true);
  ASSERT_FALSE(record_delivery(record(1, "Jan@Acme.pl", "<m1@us.pl>")).ok());
  ASSERT_FALSE(record_delivery(record(2, "ola@beta.pl", "<m2@us.pl>")).ok());
  refuse_history_writes(false);
  // A line cut short that still names the address, and odd lines kept aside by an earlier start.
  write_all(delivery_journal_path(), "{\"v\":1,\"email\":\"jan@acme.pl\",\"bo", true);
  write_all(delivery_journal_aside_path(), "garbage about JAN@acme.pl\nother garbage\n");

  json r = body_of(call(api_forget_contact, R"({"email": " JAN@acme.PL "})"));
  // The attempt row in the history and the journaled record.
  EXPECT_EQ(r, json({{"ok", true}, {"contacts", 1}, {"sent_removed", 2}}));
  std::vector<std::string> left = lines_of(delivery_journal_path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(_parse_delivery_line(left[0])->email, "ola@beta.pl");
  EXPECT_EQ(lines_of(delivery_journal_aside_path()), std::vector<std::string>{"other garbage"});
  EXPECT_FALSE(file_exists(delivery_journal_path() + ".tmp"));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(delivery_journal_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  EXPECT_EQ(replay_delivery_journal().applied, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sent WHERE lower(email) = 'jan@acme.pl'"), 0);
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "unsub");
  EXPECT_EQ(one("SELECT delivery FROM sent WHERE email = 'ola@beta.pl'")["delivery"], "delivered");

  // An address with nothing in the journal leaves the file as it is.
  write_all(delivery_journal_path(), _delivery_line(record(2, "ola@beta.pl", "<m2@us.pl>")) + "\n");
  const std::string before = read_all(delivery_journal_path());
  EXPECT_EQ(body_of(call(api_forget_contact, R"({"email": "nobody@x.pl"})"))["sent_removed"], 0);
  EXPECT_EQ(read_all(delivery_journal_path()), before);
}

TEST_F(DeliveryJournalTest, ErasureThatCannotRewriteTheJournalDoesNotReportSuccess) {
  write_all(delivery_journal_path(), _delivery_line(record(1, "jan@acme.pl", "<m1@us.pl>")) + "\n");
  fs::create_directory(delivery_journal_path() + ".tmp");
  EXPECT_THROW(call(api_forget_contact, R"({"email": "jan@acme.pl"})"), std::runtime_error);
  EXPECT_EQ(lines_of(delivery_journal_path()).size(), 1u);
  fs::remove(delivery_journal_path() + ".tmp");
  EXPECT_EQ(body_of(call(api_forget_contact, R"({"email": "jan@acme.pl"})"))["sent_removed"], 1);
  EXPECT_TRUE(lines_of(delivery_journal_path()).empty());
}

TEST_F(DeliveryJournalTest, LinesThatAreNotRecordsAreSetAsideAndTheStartGoesOn) {
  const std::string good1 = _delivery_line(record(1, "jan@acme.pl", "<m1@us.pl>"));
  const std::string good2 = _delivery_line(record(2, "ola@beta.pl", "<m2@us.pl>"));
  auto with = [&](const std::string& key, const std::string& raw) {
    json j = json::parse(good1);
    std::string line = j.dump();
    const std::string field = "\"" + key + "\":";
    size_t at = line.find(field);
    size_t end = line.find_first_of(",}", at + field.size());
    if (j[key].is_string()) end = line.find('"', line.find('"', at + field.size()) + 1) + 1;
    return line.substr(0, at + field.size()) + raw + line.substr(end);
  };
  struct Bad {
    const char* what;
    std::string line;
  };
  const std::vector<Bad> bad = {
      {"garbage", "this is not a record"},
      {"a JSON array", "[1,2,3]"},
      {"deep nesting", std::string(200000, '[') + std::string(200000, ']')},
      {"a nested member", with("subject", "{\"a\":[1]}")},
      {"a string of 10 MB", with("body", "\"" + std::string(10u << 20, 'x') + "\"")},
      {"invalid UTF-8", with("company", "\"Acme \xC3\x28\"")},
      {"another version", with("v", "2")},
      {"no Message-ID", with("message_id", "\"\"")},
      {"a negative id", with("contact_id", "-4")},
      {"an id beyond range", with("contact_id", "18446744073709551615")},
      {"a contact status no delivery leaves", with("status", "\"pending\"")},
      {"an address longer than any", with("email", "\"" + std::string(400, 'a') + "@x.pl\"")},
  };
  std::string journal = good1 + "\n\n";
  for (const Bad& b : bad) {
    ASSERT_FALSE(_parse_delivery_line(b.line)) << b.what;
    journal += b.line + "\n";
  }
  journal += good2 + "\n";
  // The last append was cut short by a power loss.
  journal += good2.substr(0, good2.size() / 2);
  write_all(delivery_journal_path(), journal);

  JournalReplay r = replay_delivery_journal();
  EXPECT_EQ(r.applied, 2);
  EXPECT_EQ(r.set_aside, static_cast<long long>(bad.size()) + 1);
  EXPECT_FALSE(r.kept);
  EXPECT_FALSE(file_exists(delivery_journal_path()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sent WHERE delivery = 'delivered'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts WHERE status = 'sent'"), 2);

  std::vector<std::string> aside = lines_of(delivery_journal_aside_path());
  ASSERT_EQ(aside.size(), bad.size() + 1);
  EXPECT_EQ(aside[0], "this is not a record");
  // A line longer than any record keeps only its beginning.
  EXPECT_EQ(aside[4].size(), 4096u);
  EXPECT_EQ(aside[bad.size()], good2.substr(0, good2.size() / 2));
  EXPECT_NE(read_all(locations().LOG_PATH).find("wierszy nie jest zapisem wysylki"),
            std::string::npos);

  // A later start adds its own odd lines after the earlier ones.
  write_all(delivery_journal_path(), "more garbage\n");
  EXPECT_EQ(replay_delivery_journal().set_aside, 1);
  EXPECT_EQ(lines_of(delivery_journal_aside_path()).size(), bad.size() + 2);
  EXPECT_FALSE(file_exists(delivery_journal_aside_path() + ".tmp"));
}

TEST_F(DeliveryJournalTest, AnAppendAfterACutShortLineStartsALineOfItsOwn) {
  write_all(delivery_journal_path(), "{\"v\":1,\"message_id\":\"<cut");
  refuse_history_writes(true);
  ASSERT_FALSE(record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>")).ok());
  refuse_history_writes(false);
  JournalReplay r = replay_delivery_journal();
  EXPECT_EQ(r.applied, 1);
  EXPECT_EQ(r.set_aside, 1);
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sent");
}

TEST_F(DeliveryJournalTest, AJournalThatCannotBeWrittenIsReportedAndTheContactStaysReserved) {
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // false: this system cannot make the case
  };
  const std::vector<Case> cases = {
      {"a folder in the journal's place",
       [] { return fs::create_directory(delivery_journal_path()); }},
#ifdef __linux__
      // The kernel's always-full device: every write fails with "No space left on device".
      {"a full disk under the journal",
       [] { return ::symlink("/dev/full", delivery_journal_path().c_str()) == 0; }},
#endif
  };
  refuse_history_writes(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(delivery_journal_path());
    ASSERT_TRUE(c.prepare());
    Status s = record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>"));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("no room in sent"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(delivery_journal_path()), std::string::npos) << s.message();
    LogEntry line = newest_log();
    EXPECT_EQ(line.kod, "delivery_unrecorded");
    EXPECT_EQ(line.param["email"], "jan@acme.pl");
    EXPECT_EQ(line.m.find("BODY-ONLY"), std::string::npos);
    EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sending");
    // The start after it finds nothing to replay and goes on.
    fs::remove_all(delivery_journal_path());
    EXPECT_EQ(replay_delivery_journal().applied, 0);
  }
}

#ifdef __linux__
// The whole disk full: a small tmpfs holds the database and the journal. Needs the right to
// mount (root, or a user namespace); elsewhere the test says why it did not run.
TEST_F(DeliveryJournalTest, FullDiskRefusesHistoryAndJournalAndTheSendSucceedsOnceThereIsRoom) {
  const std::string small = dir_.file("small");
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  struct Unmount {
    std::string dir;
    ~Unmount() {
      close_kept_connections();
      ::umount2(dir.c_str(), MNT_DETACH);
    }
  } unmount{small};

  Locations loc = compute_locations(path_join(small, "pellora"), process_env());
  ASSERT_EQ(loc.DB_PATH, path_join(small, "pellora.db"));
  init_locations(loc);
  init_db();
  seed();
  {
    Db conn = db();
    // An empty write-ahead log, so the next write must grow it.
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const std::string filler = path_join(small, "filler");
  {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string chunk(4096, 'f');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  Status s = record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(newest_log().kod, "delivery_unrecorded");
  EXPECT_NE(s.message().find("No space left on device"), std::string::npos) << s.message();
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sending");
  // The failed append left nothing behind to be replayed as a record.
  if (file_exists(delivery_journal_path())) {
    EXPECT_EQ(file_size(delivery_journal_path()), 0);
  }

  fs::remove(filler);
  ASSERT_TRUE(record_delivery(record(1, "jan@acme.pl", "<m1@us.pl>")).ok());
  EXPECT_EQ(one("SELECT status FROM contacts WHERE id = 1")["status"], "sent");
}
#endif

}  // namespace
}  // namespace pellora
