/*
 * Calls the api_state handler on the fixture's database and checks the JSON it answers with: list
 * counters, settings, AI providers and sent mail. A test writes rows by SQL or settings through
 * save_settings(), then reads the effect back through snapshot(). Counters and settings are both
 * cached, so some tests also pin down when a cached value may be reused. SQL that changes the
 * settings table directly has to be followed by invalidate_settings() before the next snapshot.
 */
#include <gtest/gtest.h>

#include "campaign/api.h"
#include "campaign/list_stats.h"
#include "core/clock.h"
#include "harness/db_fixture.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"

namespace pellora {
namespace {

class SnapshotTest : public test::DbTest {
 protected:
  json snapshot() { return body_of(call(api_state)); }
  // Opens a connection of its own for each call, which makes it the "other connection" in the
  // counter reuse test.
  void exec(const std::string& sql) {
    Db conn = db();
    conn.exec(sql);
  }
};

TEST_F(SnapshotTest, CountersOfEveryListFromOneQuery) {
  // 200 and 10 days ago fall on either side of the 180-day limit that the stale verdict test works
  // with.
  std::string old_ts = iso_utc(static_cast<int64_t>(system_clock().now()) - 200 * 86400);
  std::string new_ts = iso_utc(static_cast<int64_t>(system_clock().now()) - 10 * 86400);
  exec("INSERT INTO lists(id, name, created) VALUES (1, 'A', 'x'), (2, 'Empty', 'y')");
  Db conn = db();
  auto add = [&](const char* status, const char* type, const char* vs, const std::string& at,
                 const char* replied, const char* bounced) {
    conn.run(
        "INSERT INTO contacts(list_id, email, token, status, addr_type, verify_state, verify_at, "
        "replied, bounced) VALUES (1, 'a@b.pl', 't', ?1, ?2, ?3, ?4, ?5, ?6)",
        status, type, vs, at, replied, bounced);
  };
  add("sent", "role", "ok", new_ts, "2026-01-01T00:00:00+00:00", "");
  add("pending", "named", "ok", old_ts, "", "");
  add("sending", "named", "risky", old_ts, "", "");
  add("unsub", "role", "bad", new_ts, "", "x");
  add("error", "role", "unchecked", old_ts, "", "x");
  add("skipped", "named", "", "", "", "");
  json lists = snapshot()["lists"];
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0]["name"], "Empty");  // newest first
  // A list without contacts must report zeros: a missing counter would read as null here and fail.
  for (const char* k : {"total", "sent", "pending", "unsub", "err", "role", "named", "replied",
                        "bounced", "v_ok", "v_risky", "v_bad", "v_none", "v_stale"})
    EXPECT_EQ(lists[0]["stats"][k], 0) << k;
  // 'sending' counts as pending and 'skipped' has no status counter, so the four status counters
  // add up to 5 of the 6 rows. Three rows carry old_ts but only 2 are stale: an old date is not
  // enough by itself.
  json want = {{"total", 6},   {"sent", 1},  {"pending", 2}, {"unsub", 1},   {"err", 1},
               {"role", 3},    {"named", 3}, {"replied", 1}, {"bounced", 2}, {"v_ok", 2},
               {"v_risky", 1}, {"v_bad", 1}, {"v_none", 1},  {"v_stale", 2}};
  EXPECT_EQ(lists[1]["stats"], want);
}

TEST_F(SnapshotTest, CountersAreReusedUntilAnotherConnectionWrites) {
  exec("INSERT INTO lists(id, name, created) VALUES (1, 'A', 'x')");
  exec("INSERT INTO contacts(list_id, email, token) VALUES (1, 'a@b.pl', 't')");
  EXPECT_EQ(snapshot()["lists"][0]["stats"]["total"], 1);
  // Read after the first snapshot has filled the cache; only the difference from this value
  // matters, not the value itself.
  long long runs = list_stats_computations();
  snapshot();
  snapshot();
  EXPECT_EQ(list_stats_computations(), runs);  // nothing changed: no new query
  exec("INSERT INTO contacts(list_id, email, token) VALUES (1, 'c@b.pl', 't')");
  EXPECT_EQ(snapshot()["lists"][0]["stats"]["total"], 2);
  EXPECT_EQ(list_stats_computations(), runs + 1);
}

TEST_F(SnapshotTest, VerdictTurnsStaleWhenTheBoundaryPassesItWithoutAnyWrite) {
  exec("INSERT INTO lists(id, name, created) VALUES (1, 'A', 'x')");
  int64_t now = static_cast<int64_t>(system_clock().now());
  Db conn = db();
  // The verdict is one hour younger than 180 days. A boundary of exactly 180 days leaves it fresh;
  // one moved two hours later passes it, although nothing was written in between.
  conn.run(
      "INSERT INTO contacts(list_id, email, token, verify_state, verify_at) "
      "VALUES (1, 'a@b.pl', 't', 'ok', ?1)",
      iso_utc(now - 180 * 86400 + 3600));
  std::string before = iso_utc(now - 180 * 86400);
  EXPECT_EQ(list_stats(before)[1].v_stale, 0);
  EXPECT_EQ(list_stats(iso_utc(now - 180 * 86400 + 7200))[1].v_stale, 1);
}

TEST_F(SnapshotTest, SecretsNeverLeaveAndUnreadableKeyIsReported) {
  save_settings({{"api_key", "sk-very-secret"}, {"smtp_pass", "haslo-tajne"}});
  json s = snapshot();
  // The whole reply is searched as text, so a secret under any member name would be found.
  EXPECT_EQ(s.dump().find("sk-very-secret"), std::string::npos);
  EXPECT_EQ(s.dump().find("haslo-tajne"), std::string::npos);
  EXPECT_FALSE(s["settings"].contains("api_key"));
  EXPECT_FALSE(s["settings"].contains("smtp_pass"));
  EXPECT_EQ(s["has_key"], true);
  EXPECT_EQ(s["has_smtp"], true);
  EXPECT_EQ(s["key_unreadable"], false);
  // A key protected on another machine: stored but unusable.
  exec(
      "UPDATE settings SET v = 'aesgcm:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE k = "
      "'api_key'");
  invalidate_settings();
  s = snapshot();
  // A stored key that can't be read counts as no key, and key_unreadable tells this case from a
  // key that was never set.
  EXPECT_EQ(s["has_key"], false);
  EXPECT_EQ(s["key_unreadable"], true);
  EXPECT_EQ(s["encryption"], encryption_code());
}

TEST_F(SnapshotTest, ProvidersWithLabelAndHintAndTheChosenOne) {
  json s = snapshot();
  ASSERT_EQ(s["ai_providers"].size(), 3u);
  for (const auto& [code, label] :
       {std::pair{"anthropic", "Anthropic (Claude)"}, std::pair{"openai", "OpenAI (ChatGPT)"},
        std::pair{"google", "Google (Gemini)"}}) {
    SCOPED_TRACE(code);
    const json& p = s["ai_providers"][code];
    EXPECT_EQ(p.size(), 2u);  // label and key_hint only: no endpoint or model
    EXPECT_EQ(p["label"], label);
    EXPECT_FALSE(p["key_hint"].get<std::string>().empty());
  }
  EXPECT_EQ(s["ai_provider"], "anthropic");
  save_settings({{"ai_provider", "google"}});
  EXPECT_EQ(snapshot()["ai_provider"], "google");
  // An emptied setting still names the provider every call then uses.
  save_settings({{"ai_provider", ""}});
  EXPECT_EQ(snapshot()["ai_provider"], "anthropic");
}

TEST_F(SnapshotTest, LatestHundredSentNewestFirstWithoutBodies) {
  Db conn = db();
  Tx tx(conn);
  // All rows share the same ts, so only the id can put row 130 first; of 130 rows the limit keeps
  // 100.
  for (int i = 1; i <= 130; ++i)
    conn.run("INSERT INTO sent(email, subject, body, ts) VALUES (?1, 's', 'secret body', 'x')",
             "a" + std::to_string(i) + "@b.pl");
  tx.commit();
  json sent = snapshot()["sent"];
  ASSERT_EQ(sent.size(), 100u);
  EXPECT_EQ(sent[0]["id"], 130);
  EXPECT_FALSE(sent[0].contains("body"));
  EXPECT_EQ(sent[0].size(), 5u);  // id, company, email, subject, ts
}

}  // namespace
}  // namespace pellora
