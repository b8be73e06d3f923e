#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/suppression.h"
#include "harness/db_fixture.h"
#include "lists/api.h"
#include "lists/lists.h"

namespace pellora {
namespace {

class ContactsPageTest : public test::DbTest {
 protected:
  long long make_list(const std::string& csv, const std::string& name = "Lista") {
    Reply r = utworz_liste_z_csv(name, "PL", "CEIDG", csv);
    return body_of(r)["id"].get<long long>();
  }
  json page(long long lid, std::map<std::string, std::string> query) {
    Reply r = call(api_list_contacts_page, "", {std::to_string(lid)}, std::move(query));
    json j = body_of(r);
    j["status_code"] = r.status;
    return j;
  }
  static std::vector<std::string> emails(const json& reply) {
    std::vector<std::string> out;
    for (const json& row : reply["contacts"]) out.push_back(row["email"]);
    return out;
  }
  void set(const std::string& sql) {
    Db conn = db();
    conn.run(sql);
  }
};

// Twelve contacts k00..k11, then verdicts and statuses spread over them.
std::string twelve() {
  std::string csv = "email;firma\n";
  for (int i = 0; i < 12; ++i) {
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    csv += "k" + n + "@firma.pl;Firma " + (i % 2 ? "Łódź" : "Kraków") + "\n";
  }
  return csv;
}

TEST_F(ContactsPageTest, FiltersSearchAndPagesByKeyInBothDirections) {
  long long lid = make_list(twelve());
  long long other = make_list("email\nk00@firma.pl\nobca@x.pl\n", "Inna");
  set("UPDATE contacts SET verify_state = 'bad', verify_reason = 'no_domain' WHERE email IN "
      "('k01@firma.pl', 'k04@firma.pl', 'k07@firma.pl')");
  set("UPDATE contacts SET verify_state = 'ok' WHERE email IN ('k02@firma.pl', 'k03@firma.pl')");
  set("UPDATE contacts SET status = 'sent' WHERE email IN ('k03@firma.pl', 'k04@firma.pl')");

  struct Case {
    std::map<std::string, std::string> query;
    std::vector<std::string> want;
    bool more_before, more_after;
  };
  const Case cases[] = {
      {{{"limit", "3"}}, {"k00@firma.pl", "k01@firma.pl", "k02@firma.pl"}, false, true},
      {{{"verdict", "bad"}}, {"k01@firma.pl", "k04@firma.pl", "k07@firma.pl"}, false, false},
      {{{"verdict", "ok"}, {"status", "sent"}}, {"k03@firma.pl"}, false, false},
      {{{"verdict", "none"}, {"limit", "2"}}, {"k00@firma.pl", "k05@firma.pl"}, false, true},
      {{{"status", "sent"}}, {"k03@firma.pl", "k04@firma.pl"}, false, false},
      // Search by address or company, folded beyond ASCII; no wildcards.
      {{{"q", "ŁÓDŹ"}, {"limit", "2"}}, {"k01@firma.pl", "k03@firma.pl"}, false, true},
      {{{"q", "K1"}}, {"k10@firma.pl", "k11@firma.pl"}, false, false},
      {{{"q", "%"}}, {}, false, false},
      // The last page, and the page before a cursor.
      {{{"last", "1"}, {"limit", "5"}},
       {"k07@firma.pl", "k08@firma.pl", "k09@firma.pl", "k10@firma.pl", "k11@firma.pl"},
       true,
       false},
      {{{"last", "1"}, {"verdict", "bad"}, {"limit", "2"}},
       {"k04@firma.pl", "k07@firma.pl"},
       true,
       false},
  };
  for (const Case& c : cases) {
    json r = page(lid, c.query);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(emails(r), c.want) << r.dump();
    EXPECT_EQ(r["more_before"], c.more_before) << r.dump();
    EXPECT_EQ(r["more_after"], c.more_after) << r.dump();
  }

  // Walking forward page by page from the first and backward from the last gives every row of
  // this list once, in order, and none of the other list.
  std::vector<std::string> forward, backward;
  json r = page(lid, {{"limit", "5"}});
  for (int guard = 0; guard < 10; ++guard) {
    for (auto& e : emails(r)) forward.push_back(e);
    if (!r["more_after"].get<bool>()) break;
    r = page(lid, {{"limit", "5"},
                   {"after", std::to_string(r["contacts"].back()["id"].get<long long>())}});
  }
  r = page(lid, {{"limit", "5"}, {"last", "1"}});
  for (int guard = 0; guard < 10; ++guard) {
    auto e = emails(r);
    backward.insert(backward.begin(), e.begin(), e.end());
    if (!r["more_before"].get<bool>()) break;
    r = page(lid,
             {{"limit", "5"}, {"before", std::to_string(r["contacts"][0]["id"].get<long long>())}});
  }
  ASSERT_EQ(forward.size(), 12u);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward.front(), "k00@firma.pl");
  EXPECT_EQ(forward.back(), "k11@firma.pl");
  EXPECT_EQ(emails(page(other, {})), (std::vector<std::string>{"k00@firma.pl", "obca@x.pl"}));

  // The row carries what the table shows.
  json row = page(lid, {{"verdict", "bad"}, {"limit", "1"}})["contacts"][0];
  EXPECT_EQ(row["verify_state"], "bad");
  EXPECT_EQ(row["verify_reason"], "no_domain");
  EXPECT_EQ(row["company"], "Firma Łódź");
  EXPECT_EQ(row["replied"], "");
  EXPECT_EQ(row["bounced"], "");
  EXPECT_EQ(row["addr_type"], "named");
}

TEST_F(ContactsPageTest, RefusesWhatItCannotRead) {
  long long lid = make_list(twelve());
  const std::map<std::string, std::string> bad[] = {
      {{"limit", "x"}}, {{"after", "1.5"}}, {{"before", "-"}}, {{"limit", "1e3"}}};
  for (const auto& q : bad) EXPECT_EQ(page(lid, q)["status_code"], 400) << q.begin()->first;
  EXPECT_EQ(page(999, {})["status_code"], 400);
  // A limit beyond the largest page is the largest page, not an error.
  EXPECT_EQ(page(lid, {{"limit", "100000"}})["contacts"].size(), 12u);
}

TEST_F(ContactsPageTest, DeleteAndUnsubscribeOneContact) {
  long long a = make_list("email\njan@firma.pl\nola@firma.pl\nbusy@firma.pl\n");
  long long b = make_list("email\nJAN@firma.pl\n", "B");
  auto id_of = [&](long long lid, const std::string& email) {
    Db conn = db();
    return conn.scalar("SELECT id FROM contacts WHERE list_id = ?1 AND lower(email) = ?2", lid,
                       email);
  };
  auto status_of = [&](long long id) {
    Db conn = db();
    auto row = conn.query_one("SELECT status FROM contacts WHERE id = ?1", id);
    return row ? (*row)["status"].get<std::string>() : std::string("(gone)");
  };
  long long jan = id_of(a, "jan@firma.pl"), jan_b = id_of(b, "jan@firma.pl");
  long long ola = id_of(a, "ola@firma.pl"), busy = id_of(a, "busy@firma.pl");
  set("UPDATE contacts SET status = 'sending' WHERE email = 'busy@firma.pl'");

  // Unsubscribing one contact marks the address in every list.
  json r = body_of(call(api_contact_unsub, "{}", {std::to_string(jan)}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["changed"], 2);
  EXPECT_EQ(status_of(jan), "unsub");
  EXPECT_EQ(status_of(jan_b), "unsub");
  EXPECT_EQ(status_of(ola), "pending");
  // The address is kept out of lists made later too.
  {
    Db conn = db();
    EXPECT_TRUE(is_suppressed(conn, "Jan@Firma.pl"));
    EXPECT_FALSE(is_suppressed(conn, "ola@firma.pl"));
  }

  // A contact being sent this moment is neither deleted nor re-marked.
  EXPECT_EQ(call(api_contact_delete, "", {std::to_string(busy)}).status, 400);
  EXPECT_EQ(call(api_contact_unsub, "{}", {std::to_string(busy)}).status, 400);
  EXPECT_EQ(status_of(busy), "sending");

  EXPECT_EQ(body_of(call(api_contact_delete, "", {std::to_string(ola)}))["ok"], true);
  EXPECT_EQ(status_of(ola), "(gone)");
  EXPECT_EQ(call(api_contact_delete, "", {std::to_string(ola)}).status, 400);
  EXPECT_EQ(call(api_contact_unsub, "{}", {"424242"}).status, 400);
}

}  // namespace
}  // namespace pellora
