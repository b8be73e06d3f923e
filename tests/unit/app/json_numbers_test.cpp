// Whole numbers that routes read from JSON bodies: a number beyond what the route allows counts
// as the nearest end of the allowed range and never wraps around to the other end.
#include <gtest/gtest.h>

#include <limits>

#include "app/settings_api.h"
#include "core/clock.h"
#include "harness/db_fixture.h"
#include "lists/api.h"
#include "verify/api.h"

namespace pellora {
namespace {

// Sends JSON bodies with numbers at and beyond the 64-bit limits to the route handlers, then
// checks the reply or what was stored. The same limits are tried as integers, as floating-point
// numbers such as 1e300 and as digits in a string, since each may be converted differently. The
// fixture provides list 1, which the list option cases overwrite one after another. Settings
// differ from the other routes: they keep the number's text instead of clamping it.
constexpr long long kMax = std::numeric_limits<long long>::max();

class JsonNumbersTest : public test::DbTest {
 protected:
  // The base class goes first, because the insert needs its database.
  void SetUp() override {
    DbTest::SetUp();
    Db conn = db();
    conn.exec("INSERT INTO lists(id, name, created) VALUES (1, 'L', 'x')");
  }
  // Reads the row afresh on each call, so it shows what the route stored. The result is
  // dereferenced unchecked, which relies on the row SetUp inserted.
  json list_row() {
    Db conn = db();
    return *conn.query_one("SELECT account_id, ai_style, ai_length FROM lists WHERE id = 1");
  }
};

TEST_F(JsonNumbersTest, PurgeDaysBeyondTheRangeClearNothingAndFarBelowClearOneDayBack) {
  const int64_t now = static_cast<int64_t>(system_clock().now());
  {
    Db conn = db();
    conn.exec(
        "INSERT INTO sent(id, email, body, ts) VALUES (1, 'a@b.pl', 'x', ''), "
        "(2, 'c@d.pl', 'y', ''), (3, 'e@f.pl', 'z', '')");
    conn.run("UPDATE sent SET ts = ?1 WHERE id = 1", iso_utc(now - 2 * 86400));
    conn.run("UPDATE sent SET ts = ?1 WHERE id = 2", iso_utc(now - 100 * 86400));
    // 400 * 365 * 86400 is 12,614,400,000 seconds, more than a 32-bit int holds, hence the LL
    // suffix.
    conn.run("UPDATE sent SET ts = ?1 WHERE id = 3", iso_utc(now - 400 * 365 * 86400LL));
  }
  // The days are JSON source text, so a case can hold numbers that no C++ integer type could.
  struct Case {
    const char* days;
    int cleared;
  };
  // The rows are 2, 100 and 146,000 days old, and those older than the given days are cleared. So
  // 5 clears two, 300 clears one and 200000 none. A hugely negative number ends at one day and
  // clears all three.
  const Case cases[] = {
      {"1e300", 0},
      {"1e19", 0},
      {"18446744073709551615", 0},
      {"9223372036854775808", 0},
      {"9223372036854775807", 0},
      {"\"99999999999999999999999\"", 0},
      {"-1e300", 3},
      {"-9223372036854775809", 3},
      {"\"-99999999999999999999999\"", 3},
      {"5", 2},
      {"200000", 0},
      {"300", 1},
      {"0", 2},  // 90 days
  };
  for (const Case& c : cases) {
    {
      Db conn = db();
      // Gives every row a body again, so that each count is independent of the purges before it.
      conn.exec("UPDATE sent SET body = 'text'");
    }
    json reply = body_of(call(api_purge_sent, std::string(R"({"days": )") + c.days + "}"));
    EXPECT_EQ(reply["cleared"], c.cleared) << c.days;
  }
}

TEST_F(JsonNumbersTest, ListOptionsClampToTheirRanges) {
  struct Case {
    Handler h;
    std::string body;
    const char* column;
    json want;
  };
  // The cases pin the ranges: ai_style from 40 to 100, ai_length from 40 to 300, account_id from 0
  // to the largest signed value. One body appears twice because a case checks a single column.
  const Case cases[] = {
      {api_list_aistyle, R"({"ai_style": 18446744073709551615})", "ai_style", 100},
      {api_list_aistyle, R"({"ai_style": 9223372036854775808})", "ai_style", 100},
      {api_list_aistyle, R"({"ai_style": -1e300, "ai_length": 1e300})", "ai_style", 40},
      {api_list_aistyle, R"({"ai_style": -1e300, "ai_length": 1e300})", "ai_length", 300},
      {api_list_aistyle, R"({"ai_length": "99999999999999999999"})", "ai_length", 300},
      {api_list_aistyle, R"({"ai_length": "-99999999999999999999"})", "ai_length", 40},
      {api_list_aistyle, R"({"ai_length": -9223372036854775809})", "ai_length", 40},
      {api_list_account, R"({"account_id": 9223372036854775808})", "account_id", kMax},
      {api_list_account, R"({"account_id": 18446744073709551615})", "account_id", kMax},
      {api_list_account, R"({"account_id": 1e19})", "account_id", kMax},
      {api_list_account, R"({"account_id": "99999999999999999999"})", "account_id", kMax},
      {api_list_account, R"({"account_id": -3})", "account_id", 0},
      {api_list_account, R"({"account_id": 12})", "account_id", 12},
  };
  for (const Case& c : cases) {
    Reply r = call(c.h, c.body, {"1"});
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(list_row()[c.column], c.want) << c.body << " " << c.column;
  }
}

TEST_F(JsonNumbersTest, SettingsKeepTheTextOfNumbersBeyondTheSignedRange) {
  // Nothing is clamped here: the value above 2^63 - 1, the negative one and the fraction all come
  // back digit for digit.
  json reply = body_of(call(api_settings, R"({"daily_cap": 18446744073709551615,
                                              "pause_after": 9223372036854775808,
                                              "work_start": -7, "interval_min": 2.5})"));
  EXPECT_EQ(reply["ok"], true);
  Settings s = get_settings();
  EXPECT_EQ(s["daily_cap"], "18446744073709551615");
  EXPECT_EQ(s["pause_after"], "9223372036854775808");
  EXPECT_EQ(s["work_start"], "-7");
  EXPECT_EQ(s["interval_min"], "2.5");
}

TEST_F(JsonNumbersTest, VerifyRoutesReadListIdsWithoutWrapping) {
  {
    // The largest id there can be, and one that a wrapped 2^64 - 1 would name.
    Db conn = db();
    // Both contacts are marked bad, so only the list id decides which of them is removed.
    conn.exec(
        "INSERT INTO lists(id, name, created) VALUES (9223372036854775807, 'Top', 'x'), "
        "(-1, 'Minus', 'x');"
        "INSERT INTO contacts(list_id, email, token, verify_state) VALUES "
        "(9223372036854775807, 'a@b.pl', 't', 'bad'), (-1, 'c@d.pl', 't', 'bad')");
  }
  // The id is clamped to 9223372036854775807 and so names the list 'Top', whose one contact goes.
  json removed = body_of(call(api_verify_drop_bad, R"({"list_id": 18446744073709551615})"));
  EXPECT_EQ(removed["removed"], 1);
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts WHERE list_id = -1"), 1);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts WHERE list_id = 9223372036854775807"), 0);
  // A fraction names no list.
  Reply fraction = call(api_verify_drop_bad, R"({"list_id": 1.5})");
  // Cutting 1.5 down to 1 would name a different list, so the route refuses it.
  EXPECT_EQ(fraction.status, 400);
}

}  // namespace
}  // namespace pellora
