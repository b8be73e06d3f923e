// The streamed history, export and report against the tree-based writers they replaced: the
// same bytes for generated rows of every awkward kind, and whole, ordered output far beyond
// the writer's buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "core/case_fold.h"
#include "harness/db_fixture.h"
#include "harness/temp_dir.h"
#include "lists/api.h"
#include "lists/csv.h"
#include "lists/history.h"
#include "storage/row_writer.h"
#include "storage/text_search.h"

namespace pellora {
namespace {

// Texts that trip JSON and CSV writers: escapes, every control character, non-ASCII text of
// each length, malformed UTF-8 of several kinds, formula starts, delimiters and quotes.
const std::vector<std::string>& awkward_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        "",
        "plain",
        "quote \" and backslash \\ and slash /",
        "Zażółć gęślą jaźń",
        "日本語のテキスト",
        "emoji \xF0\x9F\x98\x80 four bytes",
        "del \x7F kept",
        "lone continuation \x80 byte",
        "cut two-byte \xC3",
        "overlong \xC0\x80 nul",
        "surrogate \xED\xA0\x80 half",
        "above the range \xF4\x90\x80\x80",
        "bad lead \xF5\x80\x80\x80",
        "three-byte cut \xE2\x82 then text",
        "=SUM(A1)",
        "+48 600",
        "-minus",
        "@at",
        "\tlead tab",
        "\rlead cr",
        "semi;colon,comma",
        "line\nbreak\r\nand cr\r",
        "'already quoted",
        std::string("nul \0 inside", 12),
        "9223372036854775807",
        "-9223372036854775808",
        "1e308",
    };
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    t.push_back(controls);
    t.push_back(std::string(70000, 'x') + "\xC5\xBC");  // longer than one piece of the writer
    return t;
  }();
  return texts;
}

// The replies as the tree-based writers built them.
std::string sent_tree(Db& conn, const std::string& q) {
  std::string sql =
      "SELECT s.id, s.company, s.email, s.subject, s.market, s.basis, s.ts, c.replied, c.bounced, "
      "COALESCE(s.delivery, 'delivered') AS delivery FROM sent s LEFT JOIN contacts c ON c.id = "
      "s.contact_id";
  std::vector<json> rows =
      q.empty() ? conn.query(sql + " ORDER BY s.id")
                : conn.query(sql +
                                 " WHERE fold_contains(?1, s.email, s.company, s.subject, s.body)"
                                 " ORDER BY s.id",
                             q);
  long long all = conn.scalar("SELECT COUNT(*) FROM sent");
  json list = json::array();
  for (json& r : rows) list.push_back(std::move(r));
  return json({{"sent", list},
               {"total", static_cast<long long>(list.size())},
               {"all", all},
               {"q", q}})
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string export_tree(Db& conn, long long lid) {
  auto t = [](const json& v) { return json_text(v); };
  std::string out = csv_record({"firma", "imie", "email", "miasto", "branza", "strona",
                                "typ_adresu", "status", "weryfikacja", "powod_weryfikacji", "wysylka"},
                               ',');
  for (json r : conn.query("SELECT company, contact_name, email, city, sector, website, addr_type, "
                           "status, verify_state, verify_reason, (SELECT delivery FROM sent WHERE "
                           "lower(sent.email) = lower(contacts.email) AND sent.list_id = "
                           "contacts.list_id ORDER BY sent.id DESC LIMIT 1) AS delivery, "
                           "COALESCE(fail_kod, '') AS fail_kod FROM contacts WHERE list_id = ?1 "
                           "ORDER BY id",
                           lid)) {
    const bool untried = (r["status"] == "pending" || r["status"] == "skipped") &&
                         json_text(r["fail_kod"]).empty();
    out += csv_record({csv_safe(r["company"]), csv_safe(r["contact_name"]), csv_safe(r["email"]),
                       csv_safe(r["city"]), csv_safe(r["sector"]), csv_safe(r["website"]),
                       t(r["addr_type"]), t(r["status"]), t(r["verify_state"]),
                       t(r["verify_reason"]), untried ? std::string() : t(r["delivery"])},
                      ',');
  }
  return out;
}

std::string report_tree(Db& conn) {
  auto t = [](const json& v) { return json_text(v); };
  std::string out = "\xEF\xBB\xBF";
  out += csv_record({"data_wyslania", "adres", "firma", "rynek", "podstawa_prawna", "temat",
                     "lista", "zrodlo_listy", "typ_adresu", "status", "odpowiedzial", "odbicie",
                     "doreczenie"},
                    ';');
  for (json r : conn.query(
           "SELECT s.ts, s.email, s.company, s.market, s.basis, s.subject, l.name AS list_name, "
           "l.source AS list_source, c.addr_type, c.status, c.replied, c.bounced, "
           "COALESCE(s.delivery, 'delivered') AS delivery FROM sent s LEFT JOIN lists l ON l.id = s.list_id LEFT JOIN contacts c ON c.id = "
           "s.contact_id ORDER BY s.ts, s.id"))
    out += csv_record({t(r["ts"]), csv_safe(r["email"]), csv_safe(r["company"]), t(r["market"]),
                       csv_safe(r["basis"]), csv_safe(r["subject"]), csv_safe(r["list_name"]),
                       csv_safe(r["list_source"]), t(r["addr_type"]), t(r["status"]),
                       t(r["replied"]), t(r["bounced"]), t(r["delivery"])},
                      ';');
  return out;
}

class HistoryStreamTest : public test::DbTest {
 protected:
  // `n` contacts and sent rows whose texts are drawn from awkward_texts() (or NULL, or a blob,
  // or a number stored as such) by a fixed-seed generator.
  void fill(int n) {
    std::mt19937 rng(20261221);
    // The longest text (the last) goes into one row in seven hundred only.
    const auto& all_texts = awkward_texts();
    const std::vector<std::string> texts(all_texts.begin(), all_texts.end() - 1);
    auto pick = [&](Stmt& st, int idx) {
      switch (rng() % 8) {
        case 0:
          st.bind(idx, DbNull{});
          break;
        case 1:
          st.bind_blob(idx, texts[rng() % texts.size()]);
          break;
        case 2:
          // Spread over the whole 64-bit range; the arithmetic wraps in unsigned, as defined.
          st.bind(idx, static_cast<long long>(static_cast<uint64_t>(rng()) * 4294967311ULL -
                                              9000000000ULL));
          break;
        case 3:
          st.bind(idx, std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 80) - 40));
          break;
        default:
          st.bind(idx, texts[rng() % texts.size()]);
      }
    };
    Db conn = db();
    Tx tx(conn);
    conn.run("INSERT INTO lists(id, name, market, source, created) VALUES (1, ?1, 'PL', ?2, '')",
             texts[3], texts[14]);
    Stmt c = conn.prepare(
        "INSERT INTO contacts(id, list_id, company, contact_name, email, city, sector, website, "
        "addr_type, status, token, replied, bounced) "
        "VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'tok', ?10, ?11)");
    Stmt s = conn.prepare(
        "INSERT INTO sent(id, contact_id, list_id, company, email, subject, body, market, basis, "
        "ts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (int i = 1; i <= n; ++i) {
      c.reset();
      c.bind(1, static_cast<long long>(i));
      for (int k = 2; k <= 11; ++k) {
        // NOT NULL columns get a text.
        if (k == 4 || k == 8 || k == 9)
          c.bind(k, texts[rng() % texts.size()]);
        else
          pick(c, k);
      }
      while (c.step()) {
      }
      s.reset();
      s.bind(1, static_cast<long long>(i) * 3);            // ids with gaps
      s.bind(2, static_cast<long long>(rng() % (n + 5)));  // some contacts are gone
      s.bind(3, static_cast<long long>(rng() % 3));
      for (int k = 4; k <= 10; ++k) {
        if (k == 6 && i % 700 == 1)
          s.bind(k, all_texts.back());
        else if (k == 5)
          s.bind(k, texts[rng() % texts.size()]);
        else
          pick(s, k);
      }
      while (s.step()) {
      }
    }
    tx.commit();
  }
};

TEST(RowWriter, WritesEachValueKindAsTheJsonTreeDumpsIt) {
  test::TempDir dir;
  Db conn(dir.file("kinds.db"));
  Stmt st = conn.prepare(
      "SELECT ?1 AS zeta, ?2 AS alpha, ?3 AS \"Mixed Case\", ?4 AS \"\xC5\xBC\", ?5 AS dup, "
      "?6 AS dup, ?7 AS \"quote\"\"key\"");
  RowWriter rows(st);
  std::vector<std::function<void(int)>> values = {
      [&](int i) { st.bind(i, DbNull{}); },
      [&](int i) { st.bind(i, std::numeric_limits<long long>::max()); },
      [&](int i) { st.bind(i, std::numeric_limits<long long>::min()); },
      [&](int i) { st.bind(i, 0.1); },
      [&](int i) { st.bind(i, -0.0); },
      [&](int i) { st.bind(i, 1e300); },
      [&](int i) { st.bind(i, 123456789012345678.0); },
      [&](int i) { st.bind(i, 5e-324); },
      [&](int i) { st.bind_blob(i, std::string("\x00\xFF\x80", 3)); },
  };
  for (const std::string& t : awkward_texts()) values.push_back([&st, t](int i) { st.bind(i, t); });
  for (size_t v = 0; v < values.size(); ++v) {
    st.reset();
    for (int i = 1; i <= 7; ++i) values[(v + static_cast<size_t>(i) * 5) % values.size()](i);
    ASSERT_TRUE(st.step());
    std::string out;
    rows.append_json(out);
    EXPECT_EQ(out, st.row().dump(-1, ' ', false, json::error_handler_t::replace)) << v;
    // Text of single columns; the first "dup" is hidden by the second in the object.
    for (int i = 0; i < 7; ++i) {
      if (i == 4) continue;
      EXPECT_EQ(rows.text(i), json_text(st.row()[st.column_name(i)])) << v << " " << i;
    }
  }
}

TEST_F(HistoryStreamTest, StreamedRepliesHaveTheBytesOfTheTreeWriters) {
  fill(400);
  Db conn = db();
  register_fold_contains(conn);
  EXPECT_EQ(call(api_sent_list).body, sent_tree(conn, ""));
  for (const char* q : {"a", "ż", "\xC3", "zz-nothing"}) {
    Reply r = call(api_sent_list, "", {}, {{"q", q}});
    EXPECT_EQ(r.body, sent_tree(conn, fold_case(q))) << q;
  }
  EXPECT_EQ(call(api_export_list, "", {"1"}).body, export_tree(conn, 1));
  EXPECT_EQ(call(api_report).body, report_tree(conn));
}

TEST_F(HistoryStreamTest, OutputFarBeyondTheBufferComesOutWholeAndInOrder) {
  // Each row is small, so many rows make up every piece; the long text makes single rows
  // larger than a piece too.
  fill(6000);
  Db conn = db();
  std::string sent = call(api_sent_list).body;
  ASSERT_GT(sent.size(), 20 * BodyWriter::kDefaultChunk);
  json parsed = json::parse(sent);
  ASSERT_EQ(parsed["sent"].size(), 6000u);
  EXPECT_EQ(parsed["total"], 6000);
  for (size_t i = 0; i < 6000; ++i) ASSERT_EQ(parsed["sent"][i]["id"], (i + 1) * 3) << i;
  EXPECT_EQ(sent, sent_tree(conn, ""));

  std::string exported = call(api_export_list, "", {"1"}).body;
  ASSERT_GT(exported.size(), 10 * BodyWriter::kDefaultChunk);
  EXPECT_EQ(exported, export_tree(conn, 1));
  std::string report = call(api_report).body;
  ASSERT_GT(report.size(), 20 * BodyWriter::kDefaultChunk);
  EXPECT_EQ(report, report_tree(conn));
}

TEST(BodyWriter, HandsOnPiecesOfAtLeastTheChunkAndStopsWhenTheClientIsGone) {
  std::vector<size_t> sizes;
  std::string seen;
  BodyWriter w(
      [&](std::string_view piece) {
        sizes.push_back(piece.size());
        seen.append(piece);
        return sizes.size() < 3;
      },
      10);
  w.write("abc");
  EXPECT_TRUE(sizes.empty());
  EXPECT_FALSE(w.started());
  w.write("defghijk");  // 11 bytes buffered: handed on
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_TRUE(w.started());
  w.write(std::string(25, 'z'));
  EXPECT_EQ(sizes.size(), 2u);
  EXPECT_THROW(w.write(std::string(10, 'y')), StreamAborted);
  EXPECT_EQ(seen, "abcdefghijk" + std::string(25, 'z') + std::string(10, 'y'));
}

}  // namespace
}  // namespace pellora
