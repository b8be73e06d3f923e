// The suppression store in a real database file: its keys, which reason an address keeps, the
// marks it sets on every list, and the look-up in any written form of the address.
#include "common/suppression.h"

#include <gtest/gtest.h>

#include "harness/db_fixture.h"

namespace pellora {
namespace {

TEST(SuppressionKeys, FoldsCaseAndAddsTheOtherFormOfAnInternationalDomain) {
  struct Case {
    const char* what;
    const char* email;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ASCII in any case, trimmed", "  Jan.Kowalski@Firma.PL ", {"jan.kowalski@firma.pl"}},
      {"letters outside ASCII in the local part", "ZAŻÓŁĆ@firma.pl", {"zażółć@firma.pl"}},
      {"Unicode domain in capitals", "BIURO@ŁÓDŹ.PL", {"biuro@łódź.pl", "biuro@xn--d-uga0v4h.pl"}},
      {"punycode domain in capitals",
       "Biuro@XN--D-UGA0V4H.PL",
       {"biuro@xn--d-uga0v4h.pl", "biuro@łódź.pl"}},
      {"Cyrillic domain", "Info@Пример.РФ", {"info@пример.рф", "info@xn--e1afmkfd.xn--p1ai"}},
      {"invalid punycode stays a single key", "x@xn--zz.pl", {"x@xn--zz.pl"}},
      {"punycode decoding to nothing stays a single key", "x@xn--a.pl", {"x@xn--a.pl"}},
      {"empty", "   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(suppression_keys(c.email), c.want) << c.what;
}

class SuppressionTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Db conn = db();
    conn.exec(
        "INSERT INTO lists(id, name, created) VALUES (1, 'A', 'x'), (2, 'B', 'x'), (3, 'C', 'x')");
  }
  long long add(long long list, const std::string& email, const std::string& status) {
    Db conn = db();
    conn.run("INSERT INTO contacts(list_id, email, token, status) VALUES(?1, ?2, 't', ?3)", list,
             email, status);
    return conn.last_insert_id();
  }
  Suppressed suppress(const std::string& email, SuppressReason reason, const std::string& ts,
                      const std::string& source = "scan") {
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    Tx tx(conn);
    Suppressed s = suppress_address(conn, email, reason, source, ts);
    tx.commit();
    return s;
  }
  json row(long long id) {
    Db conn = db();
    return *conn.query_one(
        "SELECT status, bounced, replied, fail_kod, fail_reason FROM contacts WHERE id = ?1", id);
  }
  json stored(const std::string& key) {
    Db conn = db();
    auto r = conn.query_one("SELECT reason, source, ts FROM suppressed WHERE email = ?1", key);
    return r ? *r : json();
  }
  bool out(const std::string& email, bool replies_may_be_mailed = false) {
    Db conn = db();
    return is_suppressed(conn, email, replies_may_be_mailed);
  }
};

TEST_F(SuppressionTest, AnAddressKeepsItsFirstLastingReasonAndAReplyGivesWay) {
  struct Step {
    SuppressReason reason;
    const char* source;
    bool stored;  // whether this step changed the store
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    json want;  // the stored reason and source at the end
  };
  const Case cases[] = {
      {"reply, then unsubscribe",
       {{SuppressReason::Reply, "scan", true}, {SuppressReason::Unsub, "page", true}},
       {{"reason", "unsub"}, {"source", "page"}}},
      {"unsubscribe, then reply",
       {{SuppressReason::Unsub, "page", true}, {SuppressReason::Reply, "scan", false}},
       {{"reason", "unsub"}, {"source", "page"}}},
      {"bounce, then unsubscribe",
       {{SuppressReason::Bounce, "scan", true}, {SuppressReason::Unsub, "erasure", false}},
       {{"reason", "bounce"}, {"source", "scan"}}},
      {"reply twice",
       {{SuppressReason::Reply, "scan", true}, {SuppressReason::Reply, "x", false}},
       {{"reason", "reply"}, {"source", "scan"}}},
      {"the user's own entry, then a bounce",
       {{SuppressReason::User, "page", true}, {SuppressReason::Bounce, "scan", false}},
       {{"reason", "user"}, {"source", "page"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string email = "adres" + std::to_string(++n) + "@x.pl";
    int t = 0;
    for (const Step& s : c.steps) {
      std::string ts = "2026-03-0" + std::to_string(++t) + "T10:00:00+00:00";
      EXPECT_EQ(suppress(email, s.reason, ts, s.source).stored, s.stored) << c.what << " " << t;
    }
    json got = stored(email);
    ASSERT_TRUE(got.is_object()) << c.what;
    EXPECT_EQ(got["reason"], c.want["reason"]) << c.what;
    EXPECT_EQ(got["source"], c.want["source"]) << c.what;
  }
}

TEST_F(SuppressionTest, EachReasonMarksTheRowsOfTheAddressOnEveryList) {
  const std::string ts = "2026-03-01T10:00:00+00:00";
  // Unsubscribe: every row but the one being sent this moment.
  long long u1 = add(1, "u@x.pl", "sent"), u2 = add(2, "u@x.pl", "pending"),
            u3 = add(3, "u@x.pl", "sending"), other = add(2, "inny@x.pl", "pending");
  EXPECT_EQ(suppress("U@X.pl", SuppressReason::Unsub, ts).contacts, 2);
  EXPECT_EQ(row(u1)["status"], "unsub");
  EXPECT_EQ(row(u2)["status"], "unsub");
  EXPECT_EQ(row(u3)["status"], "sending");
  EXPECT_EQ(row(other)["status"], "pending");

  // Bounce: the mark everywhere; a pending row fails with its reason, a sent one stays sent.
  long long b1 = add(1, "b@x.pl", "sent"), b2 = add(2, "b@x.pl", "pending");
  EXPECT_EQ(suppress("b@x.pl", SuppressReason::Bounce, ts).contacts, 2);
  EXPECT_EQ(row(b1), json({{"status", "sent"},
                           {"bounced", ts},
                           {"replied", ""},
                           {"fail_kod", ""},
                           {"fail_reason", ""}}));
  EXPECT_EQ(row(b2), json({{"status", "error"},
                           {"bounced", ts},
                           {"replied", ""},
                           {"fail_kod", "bounced"},
                           {"fail_reason", kBouncedFailReason}}));
  // A second report leaves the first time stamp.
  EXPECT_EQ(suppress("b@x.pl", SuppressReason::Bounce, "2026-04-01T10:00:00+00:00").contacts, 0);
  EXPECT_EQ(row(b2)["bounced"], ts);

  // Reply: the mark on every row, statuses as they were.
  long long r1 = add(1, "r@x.pl", "sent"), r2 = add(2, "r@x.pl", "pending");
  EXPECT_EQ(suppress("r@x.pl", SuppressReason::Reply, ts).contacts, 2);
  EXPECT_EQ(row(r1)["replied"], ts);
  EXPECT_EQ(row(r2)["replied"], ts);
  EXPECT_EQ(row(r2)["status"], "pending");

  // The user's own entry marks nothing.
  long long e1 = add(1, "e@x.pl", "pending");
  Suppressed e = suppress("e@x.pl", SuppressReason::User, ts, "page");
  EXPECT_TRUE(e.stored);
  EXPECT_EQ(e.contacts, 0);
  EXPECT_EQ(row(e1)["status"], "pending");

  // An international domain: a row stored in either form is found by the other.
  long long i1 = add(1, "biuro@xn--d-uga0v4h.pl", "pending"), i2 = add(2, "biuro@łódź.pl", "sent");
  EXPECT_EQ(suppress("Biuro@Łódź.pl", SuppressReason::Bounce, ts).contacts, 2);
  EXPECT_EQ(row(i1)["status"], "error");
  EXPECT_EQ(row(i2)["bounced"], ts);
  EXPECT_EQ(stored("biuro@xn--d-uga0v4h.pl")["reason"], "bounce");
  EXPECT_EQ(stored("biuro@łódź.pl")["reason"], "bounce");
}

TEST_F(SuppressionTest, LookUpFindsEveryFormAndLetsRepliesThroughOnlyWhenAllowed) {
  const std::string ts = "2026-03-01T10:00:00+00:00";
  suppress("info@müller.de", SuppressReason::Unsub, ts);
  suppress("odpisal@x.pl", SuppressReason::Reply, ts);
  struct Case {
    const char* email;
    bool out, out_when_replies_allowed;
  };
  const Case cases[] = {
      {"info@müller.de", true, true},
      {"INFO@MÜLLER.DE", true, true},
      {"info@xn--mller-kva.de", true, true},
      {"Info@XN--MLLER-KVA.de", true, true},
      {"odpisal@x.pl", true, false},
      {"ODPISAL@x.pl", true, false},
      {"info@muller.de", false, false},
      {"nikt@x.pl", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(out(c.email), c.out) << c.email;
    EXPECT_EQ(out(c.email, true), c.out_when_replies_allowed) << c.email;
  }
}

}  // namespace
}  // namespace pellora
