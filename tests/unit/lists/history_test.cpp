#include "lists/history.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/suppression.h"
#include "core/clock.h"
#include "harness/db_fixture.h"
#include "lists/api.h"
#include "lists/lists.h"

namespace pellora {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(PELLORA_FIXTURES) + "/lists/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class HistoryTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Db conn = db();
    conn.exec(R"SQL(
      INSERT INTO lists(id, name, market, source, created)
        VALUES (1, 'Klienci / Q3 lato', 'PL', 'CEIDG', '2026-01-01T00:00:00+00:00');
      INSERT INTO contacts(id, list_id, company, contact_name, email, city, sector, website,
                           addr_type, status, token, replied)
        VALUES (1, 1, '=HYPERLINK("x")', 'Jan', 'jan@acme.pl', 'Nowy
Targ', '+48 IT', '@home', 'named', 'pending', 'aaaaaaaaaaaa', '2026-05-04T10:00:00+00:00'),
               (2, 1, '''t Veld', '', 'info@veld.nl', 'Den Haag, NL', '-minus', '', 'role',
                'pending', 'bbbbbbbbbbbb', ''),
               (3, 1, 'Erased Co', 'Ewa', 'erased@x.pl', 'Opole', 'IT', 'e.pl', 'named',
                'pending', 'cccccccccccc', '');
      INSERT INTO sent(id, contact_id, list_id, company, email, subject, body, market, basis, ts)
        VALUES (1, 1, 1, '=cmd|x;y', 'jan@acme.pl', 'Oferta "Q3"', 'Tresc jeden', 'PL',
                'Art. 10 ust. 2', '2026-05-03T00:00:00+00:00'),
               (2, 999, 999, '	Tab', 'gone@x.pl', 'Temat', 'Body Two', 'DE', 'basis',
                '2026-05-03T23:59:59+00:00'),
               (3, 3, 1, 'Erased Co', 'Erased@X.pl', 'Hello', 'old body', 'PL', 'b',
                '2026-05-04T00:00:00+00:00'),
               (4, 2, 1, 'Veld', 'info@veld.nl', 'Offerte', 'Beste INFO', 'NL', 'b',
                '2026-05-02T23:59:59+00:00');
    )SQL");
  }

  // Walks the pages from the newest with the given page size, adding `arrivals` new rows after
  // the first page; the ids seen in order, and the number of pages.
  static std::pair<std::vector<long long>, int> walk_pages(const std::string& q,
                                                           const std::string& limit, int arrivals) {
    std::vector<long long> ids;
    std::map<std::string, std::string> params = {{"limit", limit}};
    if (!q.empty()) params["q"] = q;
    int pages = 0;
    for (;;) {
      json r = body_of(call(api_sent_list, "", {}, params));
      ++pages;
      EXPECT_EQ(r["total"], r["sent"].size());
      for (const json& row : r["sent"]) ids.push_back(row["id"]);
      if (pages == 1 && arrivals > 0) {
        Db conn = db();
        for (int i = 0; i < arrivals; ++i)
          conn.run(
              "INSERT INTO sent(contact_id, list_id, company, email, subject, body, market, basis, "
              "ts) VALUES (1, 1, 'New', 'new@x.pl', 'New', 'new', 'PL', 'b', '2026-06-01')");
      }
      if (r["next"].is_null()) break;
      params["before"] = std::to_string(r["next"].get<long long>());
      if (pages > 50) break;  // a cursor that never ends
    }
    return {ids, pages};
  }
};

TEST(CsvSafe, ApostropheBeforeEveryDangerousFirstCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"=1+1", "'=1+1"}, {"+48", "'+48"},        {"-x", "'-x"},    {"@a", "'@a"}, {"\tx", "'\tx"},
      {"\rx", "'\rx"},   {"'t Veld", "'t Veld"}, {"Acme", "Acme"}, {"", ""},      {"a=b", "a=b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(csv_safe(in), want) << in;
  EXPECT_EQ(csv_safe(json(nullptr)), "");
  EXPECT_EQ(csv_safe(json(-5)), "'-5");
}

TEST(SafeFileName, RunsBecomeOneUnderscore) {
  const std::pair<std::string, std::string> cases[] = {
      {"Klienci / Q3 lato", "Klienci_Q3_lato"},     {"---", "---"}, {"żółć", "_"}, {"", "lista"},
      {std::string(60, 'a'), std::string(40, 'a')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_name(in), want) << in;
}

TEST_F(HistoryTest, ExportMatchesTheGoldenFileAfterAnErasure) {
  // One verdict with its reason: they come last, after the columns other programs read.
  db().run("UPDATE contacts SET verify_state = 'bad', verify_reason = 'no_mx' WHERE id = 2");
  json forgot = body_of(call(api_forget_contact, R"({"email": " ERASED@x.pl "})"));
  EXPECT_EQ(forgot, json({{"ok", true}, {"contacts", 1}, {"sent_removed", 1}}));
  Reply r = call(api_export_list, "", {"1"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, fixture("export_golden.csv"));
  EXPECT_EQ(r.content_type, "text/csv; charset=utf-8");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].second, "attachment; filename=pellora_Klienci_Q3_lato.csv");
  Reply missing = call(api_export_list, "", {"77"});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body_of(missing)["error"], "No such list.");
}

TEST_F(HistoryTest, ReportOfOneUtcDayMatchesTheGoldenFile) {
  Reply r = call(api_report, "", {}, {{"from", "2026-05-03"}, {"to", " 2026-05-03 "}});
  EXPECT_EQ(r.body, fixture("report_golden.csv"));
  LocalTime t = system_clock().local_now();
  char want[64];
  std::snprintf(want, sizeof want, "attachment; filename=pellora_raport_%04d-%02d-%02d.csv", t.year,
                t.month, t.day);
  EXPECT_EQ(r.headers[0].second, want);
  std::string all = call(api_report).body;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);  // header and four messages
  EXPECT_LT(all.find("2026-05-02T23:59:59"), all.find("2026-05-04T00:00:00"));
}

TEST_F(HistoryTest, SearchIsCaseInsensitiveOverAddressCompanySubjectAndBody) {
  struct Case {
    const char* q;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"", {1, 2, 3, 4}},  {"ACME", {1}},     {"erased@x", {3}},         {"q3", {1}},
      {"beste info", {4}}, {"  TEMAT ", {2}}, {"nothing-like-this", {}},
  };
  for (const Case& c : cases) {
    json r = body_of(call(api_sent_list, "", {}, {{"q", c.q}}));
    std::vector<int> ids;
    for (const json& row : r["sent"]) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids) << c.q;
    EXPECT_EQ(r["total"], c.ids.size());
    EXPECT_EQ(r["all"], 4);
    EXPECT_FALSE(r["sent"].empty() ? false : r["sent"][0].contains("body"));
  }
  json one = body_of(call(api_sent_list, "", {}, {{"q", "acme"}}))["sent"][0];
  EXPECT_EQ(one["replied"], "2026-05-04T10:00:00+00:00");
  json gone = body_of(call(api_sent_list, "", {}, {{"q", "gone"}}))["sent"][0];
  EXPECT_TRUE(gone["replied"].is_null());
}

TEST_F(HistoryTest, WithoutPageParametersTheReplyIsTheWholeHistoryOldestFirst) {
  // Byte for byte: the reply callers had before pages existed, with each message's delivery.
  const std::string want =
      R"({"all":4,"q":"","sent":[)"
      R"({"basis":"Art. 10 ust. 2","bounced":"","company":"=cmd|x;y","delivery":"delivered",)"
      R"("email":"jan@acme.pl","id":1,"market":"PL","replied":"2026-05-04T10:00:00+00:00",)"
      R"("subject":"Oferta \"Q3\"","ts":"2026-05-03T00:00:00+00:00"},)"
      R"({"basis":"basis","bounced":null,"company":"\tTab","delivery":"delivered",)"
      R"("email":"gone@x.pl","id":2,)"
      R"("market":"DE","replied":null,"subject":"Temat","ts":"2026-05-03T23:59:59+00:00"},)"
      R"({"basis":"b","bounced":"","company":"Erased Co","delivery":"delivered",)"
      R"("email":"Erased@X.pl","id":3,)"
      R"("market":"PL","replied":"","subject":"Hello","ts":"2026-05-04T00:00:00+00:00"},)"
      R"({"basis":"b","bounced":"","company":"Veld","delivery":"delivered","email":"info@veld.nl",)"
      R"("id":4,)"
      R"("market":"NL","replied":"","subject":"Offerte","ts":"2026-05-02T23:59:59+00:00"}],)"
      R"("total":4})";
  EXPECT_EQ(call(api_sent_list).body, want);
  EXPECT_EQ(call(api_sent_list, "", {}, {{"q", "x.pl"}}).body.find("\"next\""), std::string::npos);
}

TEST_F(HistoryTest, PagesGoNewestFirstWithoutGapsOrRepeatsWhileNewRowsArrive) {
  {
    Db conn = db();
    conn.exec(R"SQL(
      WITH RECURSIVE n(i) AS (SELECT 5 UNION ALL SELECT i + 1 FROM n WHERE i < 12)
      INSERT INTO sent(id, contact_id, list_id, company, email, subject, body, market, basis, ts)
        SELECT i, 2, 1, 'Firma ' || i, 'p' || i || '@x.pl', 'S' || i, 'body', 'NL', 'b',
               '2026-05-05T00:00:00+00:00' FROM n;
    )SQL");
  }
  struct Case {
    const char* q;
    const char* limit;
    int arrivals;
    std::vector<long long> ids;
    int pages;
  };
  const Case cases[] = {
      {"", "5", 0, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 3},
      {"", "4", 0, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 3},  // the last page is full
      {"", "100", 0, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 1},
      // New rows above the first page shift nothing below it.
      {"", "5", 3, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 3},
      // The search combines with the page: "x.pl" is in the addresses 2, 3 and 5 to 12.
      {"X.PL", "3", 2, {12, 11, 10, 9, 8, 7, 6, 5, 3, 2}, 4},
      {"erased", "1", 0, {3}, 1},
      {"nothing-like-this", "2", 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.q) + " / " + c.limit);
    {
      Db conn = db();
      conn.run("DELETE FROM sent WHERE id > 12");
    }
    auto [ids, pages] = walk_pages(c.q, c.limit, c.arrivals);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(pages, c.pages);
  }
  // The first page names the search as used and counts the whole history.
  json r = body_of(call(api_sent_list, "", {}, {{"q", " Erased "}, {"limit", "1"}}));
  EXPECT_EQ(r["q"], "erased");
  EXPECT_EQ(r["all"], 12);
  EXPECT_EQ(r["sent"][0]["company"], "Erased Co");
  EXPECT_FALSE(r["sent"][0].contains("body"));
}

TEST_F(HistoryTest, PageSizeIsClampedAndABadCursorIsIgnored) {
  {
    Db conn = db();
    conn.exec(R"SQL(
      WITH RECURSIVE n(i) AS (SELECT 5 UNION ALL SELECT i + 1 FROM n WHERE i < 1204)
      INSERT INTO sent(id, contact_id, list_id, company, email, subject, body, market, basis, ts)
        SELECT i, 2, 1, 'F', 'p' || i || '@x.pl', 'S', 'body', 'NL', 'b',
               '2026-05-05T00:00:00+00:00' FROM n;
    )SQL");
  }
  struct Case {
    std::map<std::string, std::string> params;
    size_t rows;
    long long first;
    json next;
  };
  const Case cases[] = {
      {{{"limit", "2"}}, 2, 1204, 1203},
      {{{"limit", "0"}}, 1, 1204, 1204},
      {{{"limit", "-7"}}, 1, 1204, 1204},
      {{{"limit", "99999999999999999999999"}}, 1000, 1204, 205},
      {{{"limit", "abc"}}, 100, 1204, 1105},  // not a number: the usual page
      {{{"limit", ""}}, 100, 1204, 1105},
      {{{"before", "1100"}}, 100, 1099, 1000},
      {{{"limit", "3"}, {"before", "3"}}, 2, 2, nullptr},
      {{{"limit", "3"}, {"before", "x12"}}, 3, 1204, 1202},  // a bad cursor is ignored
      {{{"limit", "3"}, {"before", "1.5"}}, 3, 1204, 1202},
      {{{"limit", "3"}, {"before", "1e9"}}, 3, 1204, 1202},
      {{{"limit", "3"}, {"before", "99999999999999999999"}}, 3, 1204, 1202},
  };
  for (const Case& c : cases) {
    json r = body_of(call(api_sent_list, "", {}, c.params));
    SCOPED_TRACE(json(c.params).dump());
    ASSERT_EQ(r["sent"].size(), c.rows);
    EXPECT_EQ(r["sent"][0]["id"], c.first);
    EXPECT_EQ(r["next"], c.next);
    EXPECT_EQ(r["all"], 1204);
  }
  // A cursor at or below the oldest id gives an empty last page.
  for (const char* before : {"1", "0", "-3"}) {
    json r = body_of(call(api_sent_list, "", {}, {{"limit", "3"}, {"before", before}}));
    EXPECT_TRUE(r["sent"].empty()) << before;
    EXPECT_TRUE(r["next"].is_null()) << before;
  }
}

TEST_F(HistoryTest, SearchFoldsCaseBeyondAsciiOnBothSides) {
  {
    Db conn = db();
    conn.exec(R"SQL(
      INSERT INTO sent(id, contact_id, list_id, company, email, subject, body, market, basis, ts)
        VALUES (5, 1, 1, 'ŁÓDŹ Sp. z o.o.', 'biuro@lodz.pl', 'Oferta', 'Dzień dobry', 'PL', 'b',
                '2026-05-05T00:00:00+00:00'),
               (6, 1, 1, 'Firma', 'jan@firma.pl', 'ZAŻÓŁĆ GĘŚLĄ JAŹŃ', 'Treść', 'PL', 'b',
                '2026-05-05T00:00:01+00:00'),
               (7, 1, 1, 'Firma', 'ewa@firma.pl', 'Temat', 'ΟΔΟΣ ΑΘΗΝΑ, Москва, Straße', 'GR', 'b',
                '2026-05-05T00:00:02+00:00');
    )SQL");
  }
  struct Case {
    std::string q;
    std::vector<int> ids;
    std::string used;  // "q" of the reply
  };
  const std::vector<Case> cases = {
      {"ŁÓDŹ", {5}, "łódź"},
      {"łódź", {5}, "łódź"},
      {"ŁóDź sp", {5}, "łódź sp"},
      {"żółć", {6}, "żółć"},
      {"GĘŚLĄ", {6}, "gęślą"},
      {"οδος αθ", {7}, "οδοσ αθ"},  // folded, not only lowered: final sigma, sharp s
      {"STRASSE", {7}, "strasse"},
      {"МОСКВА", {7}, "москва"},
      {"DZIEŃ", {5}, "dzień"},
      {"\xc2\xa0"
       "ŁÓDŹ ",
       {5},
       "łódź"},  // trimmed of Unicode white space too
      // The wildcards of LIKE: "_" is one character, also a Polish one; "%" any run.
      {"ł_dź", {5}, "ł_dź"},
      {"za%jaźń", {6}, "za%jaźń"},
      // A NUL is a character like another: no text holds one.
      {std::string("\0", 1), {}, std::string("\0", 1)},
      {std::string("łódź") + '\0', {}, std::string("łódź") + '\0'},
  };
  for (const Case& c : cases) {
    json r = body_of(call(api_sent_list, "", {}, {{"q", c.q}}));
    std::vector<int> ids;
    for (const json& row : r["sent"]) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids) << c.q;
    EXPECT_EQ(r["q"], c.used) << c.q;
    EXPECT_EQ(r["all"], 7);
  }
}

TEST_F(HistoryTest, OneMessageBodyOrNotFound) {
  EXPECT_EQ(body_of(call(api_sent_one, "", {"2"})),
            json({{"ok", true},
                  {"id", 2},
                  {"body", "Body Two"},
                  {"delivery", "delivered"},
                  {"message_id", ""}}));
  Reply r = call(api_sent_one, "", {"55"});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_of(r)["error"], "No message in the queue.");
}

TEST_F(HistoryTest, ErasureKeepsTheAddressAsUnsubscribedAndRemovesItsMail) {
  Reply bad = call(api_forget_contact, R"({"email": "not an address"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(body_of(bad)["error"], "Enter a valid e-mail address.");
  call(api_forget_contact, R"({"email": "jan@acme.pl"})");
  Db conn = db();
  auto row = conn.query_one("SELECT * FROM contacts WHERE id = 1");
  EXPECT_EQ((*row)["status"], "unsub");
  EXPECT_EQ((*row)["company"], "");
  EXPECT_EQ((*row)["website"], "");
  EXPECT_EQ((*row)["token"], "aaaaaaaaaaaa");
  EXPECT_EQ((*row)["replied"], "2026-05-04T10:00:00+00:00");
  EXPECT_EQ(body_of(call(api_sent_list, "", {}, {{"q", "jan@acme"}}))["total"], 0);
  EXPECT_TRUE(is_suppressed(conn, "jan@acme.pl"));
  // An address on no list: its mail goes, and the suppression store still keeps it from the
  // next import, which is what the person asked for.
  EXPECT_EQ(body_of(call(api_forget_contact, R"({"email": "gone@x.pl"})")),
            json({{"ok", true}, {"contacts", 0}, {"sent_removed", 1}}));
  EXPECT_TRUE(is_suppressed(conn, "GONE@x.pl"));
  auto stored = conn.query_one("SELECT reason, source FROM suppressed WHERE email = 'gone@x.pl'");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, json({{"reason", "unsub"}, {"source", "erasure"}}));
  Reply again = utworz_liste_z_csv("Znowu", "PL", "CEIDG", "email\ngone@x.pl\nnew@x.pl\n");
  EXPECT_EQ(body_of(again)["added"], 1);
  EXPECT_EQ(body_of(again)["unsubscribed"], 1);
}

TEST_F(HistoryTest, PurgeUsesNinetyDaysUnlessGivenAWholeNumber) {
  // Relative to now: one message 10 days old, one 100 days old.
  {
    Db conn = db();
    int64_t now = static_cast<int64_t>(system_clock().now());
    conn.run("UPDATE sent SET ts = ?1 WHERE id = 1", iso_utc(now - 10 * 86400));
    conn.run("UPDATE sent SET ts = ?1 WHERE id = 2", iso_utc(now - 100 * 86400));
    conn.run("UPDATE sent SET ts = ?1 WHERE id IN (3, 4)", iso_utc(now + 3600));
  }
  struct Case {
    const char* body;
    int cleared;
  };
  const Case cases[] = {
      {R"({"days": "abc"})", 1},  // 90 days: the 100-day-old one
      {R"({"days": 0})", 0},      // again 90 days: already empty
      {R"({"days": -5})", 1},     // one day: the 10-day-old one
      {R"({})", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(body_of(call(api_purge_sent, c.body))["cleared"], c.cleared) << c.body;
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sent WHERE body = ''"), 2);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sent"), 4);
}

}  // namespace
}  // namespace pellora
