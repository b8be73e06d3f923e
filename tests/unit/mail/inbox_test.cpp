// Marking contacts from inbox findings in a real database file, and a scan with no server.
#include "mail/inbox.h"

#include <gtest/gtest.h>

#include "common/suppression.h"
#include "harness/temp_dir.h"
#include "harness/test_env.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace pellora {
namespace {

class MarkContactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pellora::test::set_env("XDG_CONFIG_HOME", dir_.file("config"));
    test::use_locations_in(dir_);
    init_db();
    Db conn = db();
    conn.run("INSERT INTO lists(name, created) VALUES('A', '2026-12-01T00:00:00+00:00')");
    conn.run("INSERT INTO lists(name, created) VALUES('B', '2026-12-01T00:00:00+00:00')");
  }
  long long add(long long list, const std::string& email, const std::string& status) {
    Db conn = db();
    conn.run("INSERT INTO contacts(list_id, email, token, status) VALUES(?1, ?2, 't', ?3)", list,
             email, status);
    return conn.last_insert_id();
  }
  void mailed(const std::string& email) {
    Db conn = db();
    conn.run("INSERT INTO sent(email, ts) VALUES(?1, '2026-12-20T10:00:00+00:00')", email);
  }
  json row(long long id) {
    Db conn = db();
    return *conn.query_one(
        "SELECT status, bounced, replied, fail_kod, fail_reason FROM contacts WHERE id = ?1", id);
  }
  bool suppressed(const std::string& email, bool replies_may_be_mailed = false) {
    Db conn = db();
    return is_suppressed(conn, email, replies_may_be_mailed);
  }
  test::TempDir dir_;
};

TEST_F(MarkContactTest, MarksEveryRowOfAMailedAddressOnceAndOnlyForKnownFields) {
  long long first = add(1, "jan@firma.pl", "pending");
  long long second = add(2, "jan@firma.pl", "pending");
  long long sent = add(1, "ola@firma.pl", "sent");
  long long elsewhere = add(2, "ola@firma.pl", "pending");
  long long never = add(1, "obcy@firma.pl", "pending");
  mailed("JAN@firma.pl");
  mailed("ola@firma.pl");

  // A hard bounce: the address is undeliverable on every list it stands on.
  EXPECT_EQ(_mark_contact("jan@firma.pl", "bounced"), 1);
  for (long long id : {first, second}) {
    json r = row(id);
    EXPECT_EQ(r["status"], "error") << id;
    EXPECT_NE(r["bounced"], "") << id;
    EXPECT_EQ(r["fail_kod"], "bounced") << id;
    EXPECT_EQ(r["fail_reason"], kBouncedFailReason) << id;
  }
  EXPECT_TRUE(suppressed("jan@firma.pl"));
  EXPECT_EQ(_mark_contact("jan@firma.pl", "bounced"), 0);  // a second report changes nothing

  // A reply: every row is marked, none changes status; the address is kept out unless the
  // user lets replied addresses be written to again.
  EXPECT_EQ(_mark_contact("ola@firma.pl", "replied"), 1);
  EXPECT_EQ(row(sent)["status"], "sent");
  EXPECT_EQ(row(elsewhere)["status"], "pending");
  EXPECT_NE(row(elsewhere)["replied"], "");
  EXPECT_TRUE(suppressed("ola@firma.pl"));
  EXPECT_FALSE(suppressed("ola@firma.pl", true));
  EXPECT_EQ(_mark_contact("ola@firma.pl", "replied"), 0);
  // A later bounce of the same address is a lasting reason and takes the place of the reply;
  // only the pending row turns into an error.
  EXPECT_EQ(_mark_contact("ola@firma.pl", "bounced"), 1);
  EXPECT_EQ(row(sent)["status"], "sent");
  EXPECT_EQ(row(sent)["fail_kod"], "");
  EXPECT_EQ(row(elsewhere)["status"], "error");
  EXPECT_TRUE(suppressed("ola@firma.pl", true));

  EXPECT_EQ(_mark_contact("obcy@firma.pl", "replied"), 0);  // never mailed
  EXPECT_EQ(_mark_contact("obcy@firma.pl", "bounced"), 0);
  EXPECT_EQ(row(never)["replied"], "");
  EXPECT_EQ(row(never)["status"], "pending");
  EXPECT_FALSE(suppressed("obcy@firma.pl"));
  EXPECT_EQ(_mark_contact("ola@firma.pl", "status"), 0);
  EXPECT_EQ(_mark_contact("ola@firma.pl", "bounced = 'x', status"), 0);
}

TEST_F(MarkContactTest, ScanWithoutAnyImapServerSaysWhatToDo) {
  ScanResult r = scan_unsubscribes();
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.error,
            "Brak konta z ustawieniami IMAP. Dodaj konto i podaj w nim serwer IMAP oraz haslo.");
  // An account without IMAP does not count either; the flat settings are used and are empty.
  Db conn = db();
  conn.run(
      "INSERT INTO accounts(smtp_user, smtp_pass, imap_host, created) "
      "VALUES('a@b.pl', 'plain:v1:eA==', '', '2026-12-01T00:00:00+00:00')");
  EXPECT_EQ(scan_unsubscribes().error, r.error);
}

}  // namespace
}  // namespace pellora
