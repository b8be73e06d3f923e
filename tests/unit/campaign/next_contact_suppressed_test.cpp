// The campaign's next contact keeps out every address of the suppression store, whatever list
// put it there, and stays a walk over its own index with one look-up in the store per candidate.
#include <gtest/gtest.h>

#include "campaign/pipeline.h"
#include "common/suppression.h"
#include "harness/db_fixture.h"

namespace pellora {
namespace {

class NextContactSuppressedTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Db conn = db();
    conn.exec(
        "INSERT INTO lists(id, name, market, created) VALUES (1, 'A', 'GB', 'x'), "
        "(2, 'B', 'GB', 'x')");
  }
  long long add(long long list, const std::string& email, const std::string& status) {
    Db conn = db();
    conn.run("INSERT INTO contacts(list_id, email, token, status) VALUES(?1, ?2, 't', ?3)", list,
             email, status);
    return conn.last_insert_id();
  }
  void suppress(const std::string& email, SuppressReason reason) {
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    Tx tx(conn);
    suppress_address(conn, email, reason, "scan", "2026-03-01T10:00:00+00:00");
    tx.commit();
  }
  // The ids the campaign of list B would take one after another (each taken one is sent).
  std::vector<long long> picks(const Settings& settings) {
    std::vector<long long> out;
    while (auto c = pick_next_contact(2, "GB", false, &settings)) {
      out.push_back((*c)["id"].get<long long>());
      Db conn = db();
      conn.run("UPDATE contacts SET status = 'sent' WHERE id = ?1", out.back());
    }
    Db conn = db();
    conn.run("UPDATE contacts SET status = 'pending' WHERE list_id = 2 AND status = 'sent'");
    return out;
  }
};

TEST_F(NextContactSuppressedTest, AddressesBouncedRepliedOrEnteredOnAnotherListAreNotTaken) {
  add(1, "odbity@x.pl", "sent");
  add(1, "odpisal@x.pl", "sent");
  long long fresh = add(2, "nowy@x.pl", "pending");
  add(2, "odbity@x.pl", "pending");
  long long replied = add(2, "odpisal@x.pl", "pending");
  add(2, "wlasny@x.pl", "pending");
  long long idn = add(2, "biuro@xn--d-uga0v4h.pl", "pending");
  suppress("odbity@x.pl", SuppressReason::Bounce);
  suppress("odpisal@x.pl", SuppressReason::Reply);
  suppress("wlasny@x.pl", SuppressReason::User);

  Settings s = DEFAULT_SETTINGS();
  EXPECT_EQ(picks(s), (std::vector<long long>{fresh, idn}));
  s["mail_replied_again"] = "1";
  EXPECT_EQ(picks(s), (std::vector<long long>{fresh, replied, idn}));
  // The store holds both forms of an international domain: a report naming it in Unicode
  // keeps out the row stored in punycode.
  suppress("biuro@łódź.pl", SuppressReason::User);
  EXPECT_EQ(picks(s), (std::vector<long long>{fresh, replied}));
}

std::string plan_of(Db& conn, const std::string& sql) {
  Stmt st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  std::string out;
  while (st.step()) out += st.text(3) + "\n";
  return out;
}

TEST_F(NextContactSuppressedTest, TheSelectionWalksItsIndexAndSeeksTheStoreOncePerCandidate) {
  Db conn = db();
  // A filled list and a store larger than it, so that the planner weighs real tables.
  conn.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO contacts(list_id, email, token, addr_type, status) "
      "SELECT 2, 'a' || i || '@b.pl', 't', 'role', CASE WHEN i < 1500 THEN 'sent' ELSE "
      "'pending' END FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO suppressed(email, reason, ts) SELECT 'a' || (i * 2) || '@b.pl', "
      "CASE WHEN i % 2 = 0 THEN 'reply' ELSE 'bounce' END, 'x' FROM n;"
      "ANALYZE;");
  const std::string base =
      "SELECT * FROM contacts WHERE list_id = ?1 AND status = 'pending' AND (bounced IS NULL OR "
      "bounced = '') AND (verify_state IS NULL OR verify_state <> 'bad')";
  for (bool replies_may_be_mailed : {false, true}) {
    for (const std::string& role : {std::string(), std::string(" AND addr_type = 'role'")}) {
      const std::string sql =
          base + role + not_suppressed_sql(replies_may_be_mailed) + " ORDER BY id LIMIT 1";
      std::string plan = plan_of(conn, sql);
      EXPECT_NE(plan.find(role.empty() ? "USING INDEX ix_contacts_next "
                                       : "USING INDEX ix_contacts_next_role "),
                std::string::npos)
          << sql << "\n"
          << plan;
      EXPECT_NE(plan.find("SEARCH s USING"), std::string::npos) << sql << "\n" << plan;
      EXPECT_NE(plan.find("sqlite_autoindex_suppressed_1 (email=?)"), std::string::npos) << plan;
      EXPECT_EQ(plan.find("SCAN s"), std::string::npos) << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
      // The first pending contact not kept out: a1500 replied, a1501 is in no store.
      Stmt st = conn.prepare(sql);
      st.bind(1, 2LL);
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.row()["email"], replies_may_be_mailed ? "a1500@b.pl" : "a1501@b.pl");
    }
  }
}

}  // namespace
}  // namespace pellora
