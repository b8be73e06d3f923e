// Daily allowance, warm-up ramp, local day boundaries, bounce guard and account rotation, as
// tables over a real database file and a fixed clock.
#include "campaign/limits.h"

#include <gtest/gtest.h>

#include "harness/temp_dir.h"
#include "harness/test_env.h"
#include "lists/history.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/secrets.h"

namespace pellora {
namespace {

// Seconds since the epoch of a local wall-clock moment at the given UTC offset.
int64_t at_local(int y, int m, int d, int h, int mi, long offset) {
  return unix_from_utc(y, m, d, h, mi, 0) - offset;
}

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pellora::test::set_env("XDG_CONFIG_HOME", dir_.file("config"));
    test::use_locations_in(dir_);
    init_db();
    std::lock_guard<std::mutex> lock(_rotation_lock);
    _rotation = -1;
    s_ = DEFAULT_SETTINGS();
    Db conn = db();
    conn.run("INSERT INTO lists(name, created) VALUES('L', 'x')");
  }
  long long account(const std::string& user, const std::string& warmup_start = "",
                    bool active = true, const std::string& label = "") {
    Db conn = db();
    conn.run(
        "INSERT INTO accounts(label, smtp_host, smtp_user, smtp_pass, active, created, "
        "warmup_start) VALUES(?1, 'smtp.t', ?2, ?3, ?4, 'x', ?5)",
        label, user, encrypt_secret("h"), active ? 1 : 0, warmup_start);
    return conn.last_insert_id();
  }
  // One sent message of the account at a moment; bounced marks its contact.
  void sent(long long acc, int64_t when, bool bounced = false,
            const std::string& email = "c@x.pl") {
    Db conn = db();
    conn.run("INSERT INTO contacts(list_id, email, token, bounced) VALUES(1, ?1, 't', ?2)", email,
             bounced ? "2026-01-01T00:00:00+00:00" : "");
    conn.run("INSERT INTO sent(contact_id, email, ts, account_id) VALUES(?1, ?2, ?3, ?4)",
             conn.last_insert_id(), email, iso_utc(when), acc);
  }
  test::TempDir dir_;
  Settings s_;
};

TEST_F(LimitsTest, DefaultRampClimbsByTwoFromTenToFifty) {
  long long a = account("a@x.pl", "2026-03-01");
  for (int day = 1; day <= 23; ++day) {
    FixedClock clock(static_cast<double>(at_local(2026, 3, day, 12, 0, 3600)), 3600);
    DailyLimit l = limit_dzienny(a, &s_, clock);
    if (day <= 20) {
      EXPECT_EQ(l.limit, 10 + 2 * (day - 1)) << day;
      EXPECT_EQ(l.warmup_day, day);
      EXPECT_EQ(l.warmup_days, 21);
    } else {
      EXPECT_EQ(l.limit, 50) << day;
      EXPECT_EQ(l.warmup_day, 0) << day;
      EXPECT_EQ(l.warmup_days, 21);
    }
  }
}

TEST_F(LimitsTest, RampRoundsHalvesToTheEvenNeighbour) {
  s_["daily_cap"] = "25";
  long long a = account("a@x.pl", "2026-03-01");
  const long long expected[] = {10, 11, 12, 12, 13, 14, 14, 15};
  for (int day = 1; day <= 8; ++day) {
    FixedClock clock(static_cast<double>(at_local(2026, 3, day, 9, 0, 0)), 0);
    EXPECT_EQ(limit_dzienny(a, &s_, clock).limit, expected[day - 1]) << day;
  }
}

TEST_F(LimitsTest, SettingsAndStartDatesAtTheirEdges) {
  FixedClock clock(static_cast<double>(at_local(2026, 3, 10, 12, 0, 0)), 0);
  struct Case {
    const char* what;
    Settings changes;
    std::string warmup_start;
    DailyLimit expected;
  };
  const Case cases[] = {
      {"warm-up of one day is over at once", {{"warmup_days", "1"}}, "2026-03-10", {50, 0, 1}},
      {"start volume above the cap is lowered to it",
       {{"warmup_start_at", "80"}},
       "2026-03-10",
       {50, 1, 21}},
      {"never used: day one whenever it was created", {}, "", {10, 1, 21}},
      {"start date in the future counts as day one", {}, "2026-04-01", {10, 1, 21}},
      {"start date that is no date disables the ramp", {}, "2026-02-30", {50, 0, 0}},
      {"warm-up off", {{"warmup_on", "0"}}, "2026-03-10", {50, 0, 0}},
      {"cap that is no number", {{"daily_cap", "dużo"}}, "2026-03-10", {10, 1, 21}},
      {"cap below one", {{"daily_cap", "0"}, {"warmup_on", "0"}}, "", {1, 0, 0}},
      {"cap beyond any number reads as the largest",
       {{"daily_cap", "18446744073709551615"}, {"warmup_on", "0"}},
       "",
       {1'000'000'000'000'000LL, 0, 0}},
      {"cap far below zero reads as one",
       {{"daily_cap", "-99999999999999999999"}, {"warmup_on", "0"}},
       "",
       {1, 0, 0}},
      {"huge cap: day two is 10 + (cap - 10) / 20, the half to even",
       {{"daily_cap", "18446744073709551615"}, {"warmup_start_at", "10"}},
       "2026-03-09",
       {50'000'000'000'010LL, 2, 21}},
      {"warm-up days that are no number reset both",
       {{"warmup_days", "x"}, {"warmup_start_at", "3"}},
       "2026-03-09",
       {12, 2, 21}},
      {"day three of five from five to twenty-five",
       {{"daily_cap", "25"}, {"warmup_days", "5"}, {"warmup_start_at", "5"}},
       "2026-03-08",
       {15, 3, 5}},
  };
  for (const Case& c : cases) {
    Settings s = s_;
    for (const auto& [k, v] : c.changes) s[k] = v;
    long long a = account(std::string(c.what) + "@x.pl", c.warmup_start);
    DailyLimit l = limit_dzienny(a, &s, clock);
    EXPECT_EQ(l.limit, c.expected.limit) << c.what;
    EXPECT_EQ(l.warmup_day, c.expected.warmup_day) << c.what;
    EXPECT_EQ(l.warmup_days, c.expected.warmup_days) << c.what;
  }
  // The flat settings never start their warm-up.
  EXPECT_EQ(limit_dzienny(0, &s_, clock).limit, 10);
}

TEST_F(LimitsTest, LocalMidnightDecidesWhichDayASendCountsFor) {
  for (long offset : {7200L, -18000L}) {
    long long a = account("a" + std::to_string(offset) + "@x.pl", "2026-03-01");
    FixedClock late(static_cast<double>(at_local(2026, 6, 15, 23, 45, offset)), offset);
    FixedClock next(static_cast<double>(at_local(2026, 6, 16, 0, 5, offset)), offset);
    FixedClock after(static_cast<double>(at_local(2026, 6, 16, 0, 20, offset)), offset);
    sent(a, at_local(2026, 6, 15, 23, 30, offset));
    EXPECT_EQ(wyslane_dzis(a, late), 1) << offset;
    EXPECT_EQ(wyslane_dzis(a, next), 0) << offset;
    sent(a, at_local(2026, 6, 16, 0, 10, offset));
    EXPECT_EQ(wyslane_dzis(a, after), 1) << offset;
    EXPECT_EQ(_data_dzis(next), "2026-06-16");
  }
  FixedClock c(static_cast<double>(at_local(2026, 6, 15, 1, 0, 7200)), 7200);
  EXPECT_EQ(_poczatek_dnia_utc(c), "2026-06-14T22:00:00+00:00");
}

TEST_F(LimitsTest, FlatSettingsCountSendsWithoutAnAccountNullIncluded) {
  FixedClock clock(static_cast<double>(at_local(2026, 6, 15, 12, 0, 0)), 0);
  sent(0, at_local(2026, 6, 15, 8, 0, 0));
  {
    Db conn = db();
    conn.run("INSERT INTO sent(email, ts, account_id) VALUES('x@y.pl', ?1, NULL)",
             iso_utc(at_local(2026, 6, 15, 9, 0, 0)));
  }
  Budget b = budzet_konta(0, &s_, clock);
  EXPECT_EQ(b.sent_today, 2);
  EXPECT_EQ(b.left, 8);
}

TEST_F(LimitsTest, FlatSettingsBounceWindowTakesTheNewestSendsWithoutAnAccountNullIncluded) {
  long long a = account("a@x.pl");
  // In id order: who sent (0, null or the account) and whether the contact bounced.
  struct Send {
    int who;  // 0, -1 for null, 1 for the account
    bool bounced;
  };
  const Send sends[] = {{0, true},  {-1, true}, {1, true},   {0, false},
                        {-1, true}, {1, true},  {-1, false}, {0, false}};
  Db conn = db();
  for (const Send& x : sends) {
    conn.run("INSERT INTO contacts(list_id, email, token, bounced) VALUES(1, 'c@x.pl', 't', ?1)",
             x.bounced ? "2026-01-01T00:00:00+00:00" : "");
    long long contact = conn.last_insert_id();
    if (x.who < 0) {
      conn.run("INSERT INTO sent(contact_id, email, ts, account_id) VALUES(?1, 'c', 'x', NULL)",
               contact);
    } else {
      conn.run("INSERT INTO sent(contact_id, email, ts, account_id) VALUES(?1, 'c', 'x', ?2)",
               contact, x.who == 0 ? 0 : a);
    }
  }
  struct Case {
    long long window, n;
    double pct;
  };
  // The newest four without an account: clean, clean, bounced, clean; six: two more bounced.
  const Case cases[] = {{4, 4, 25.0}, {6, 6, 50.0}, {50, 6, 50.0}, {1, 1, 0.0}};
  for (const Case& c : cases) {
    BounceRate r = odsetek_odbic(0, c.window, &s_);
    EXPECT_EQ(r.n, c.n) << c.window;
    EXPECT_DOUBLE_EQ(r.pct, c.pct) << c.window;
  }
  EXPECT_EQ(odsetek_odbic(a, 50, &s_).n, 2);
}

TEST_F(LimitsTest, BounceGuardNeedsTheMinimumOfSendsWithinTheWindow) {
  long long a = account("a@x.pl");
  int64_t t = at_local(2026, 6, 1, 10, 0, 0);
  for (int i = 0; i < 19; ++i) sent(a, t + i, i < 10);
  EXPECT_TRUE(odbicia_gate(nullptr, &s_).allowed);
  BounceRate r19 = odsetek_odbic(a, std::nullopt, &s_);
  EXPECT_EQ(r19.n, 19);
  sent(a, t + 19, false);
  Gate stop = odbicia_gate(nullptr, &s_);
  EXPECT_FALSE(stop.allowed);
  EXPECT_EQ(stop.reason, "odbicia 50% z ostatnich 20 wiadomosci (prog 8%)");
  EXPECT_EQ(stop.code, "stop_bounces");
  EXPECT_EQ(stop.params, (json{{"pct", 50}, {"n", 20}, {"threshold", 8}}));

  // The window counts messages: a long clean past does not hide a recent run of bounces.
  long long b = account("b@x.pl");
  for (int i = 0; i < 100; ++i) sent(b, t + i, false);
  for (int i = 0; i < 50; ++i) sent(b, t + 100 + i, i < 5);
  EXPECT_DOUBLE_EQ(odsetek_odbic(b, std::nullopt, &s_).pct, 10.0);
  EXPECT_EQ(odsetek_odbic(b, 10, &s_).n, 10);
  s_["bounce_guard_pct"] = "abc";  // both thresholds fall back to 8% and 20
  json list_b = {{"account_id", b}};
  EXPECT_EQ(odbicia_gate(&list_b, &s_).reason, "odbicia 10% z ostatnich 50 wiadomosci (prog 8%)");
  s_["bounce_guard_on"] = "0";
  EXPECT_TRUE(odbicia_gate(&list_b, &s_).allowed);
}

TEST_F(LimitsTest, BounceWindowOfZeroOrLessNeverTripsTheGuard) {
  long long a = account("a@x.pl");
  for (int i = 0; i < 30; ++i) sent(a, 1000 + i, true);  // every send bounced
  s_["bounce_guard_min"] = "1";
  struct Case {
    const char* window;
    long long n;  // sends measured
    bool allowed;
  };
  const Case cases[] = {
      {"0", 0, true},  {"-5", 0, true},   {" 0 ", 0, true},
      {"1", 1, false}, {"25", 25, false}, {"abc", 30, false},  // not a number: 50
  };
  for (const Case& c : cases) {
    s_["bounce_guard_window"] = c.window;
    EXPECT_EQ(odsetek_odbic(a, std::nullopt, &s_).n, c.n) << c.window;
    EXPECT_EQ(odbicia_gate(nullptr, &s_).allowed, c.allowed) << c.window;
  }
  EXPECT_EQ(odsetek_odbic(a, 0, &s_).n, 0);
  // Nothing measured is nothing to stop for, whatever the thresholds.
  s_["bounce_guard_window"] = "0";
  s_["bounce_guard_min"] = "0";
  s_["bounce_guard_pct"] = "0";
  EXPECT_TRUE(odbicia_gate(nullptr, &s_).allowed);
}

TEST_F(LimitsTest, SendsWhoseContactIsGoneDropOutOfTheRate) {
  long long a = account("a@x.pl");
  sent(a, 1000, true);
  sent(a, 1001, false);
  Db conn = db();
  conn.run("DELETE FROM contacts WHERE bounced <> ''");
  BounceRate r = odsetek_odbic(a, std::nullopt, &s_);
  EXPECT_EQ(r.n, 1);
  EXPECT_EQ(r.pct, 0.0);
}

TEST_F(LimitsTest, RotationTakesEachActiveAccountInTurnAndSkipsTheExhausted) {
  s_["warmup_on"] = "0";
  s_["daily_cap"] = "2";
  FixedClock clock(static_cast<double>(at_local(2026, 6, 15, 12, 0, 0)), 0);
  long long A = account("a@x.pl", "", true, "A");
  long long B = account("b@x.pl");  // no label: the address stands in
  long long C = account("c@x.pl", "", true, "C");
  account("off@x.pl", "", false, "Off");
  json list = {{"account_id", 0}};
  std::vector<std::string> labels;
  for (int i = 0; i < 4; ++i) labels.push_back(*pick_account_for_list(list, &s_, clock).label);
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "b@x.pl", "C", "A"}));

  sent(B, at_local(2026, 6, 15, 9, 0, 0));
  sent(B, at_local(2026, 6, 15, 9, 5, 0));
  EXPECT_EQ(konta_z_budzetem(&s_, clock).size(), 2u);
  std::vector<long long> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(pick_account_for_list(list, &s_, clock).account_id);
  EXPECT_EQ(ids, (std::vector<long long>{C, A, C}));

  // With every account exhausted all active ones stay candidates; the gate holds instead.
  for (long long acc : {A, C}) {
    sent(acc, at_local(2026, 6, 15, 10, 0, 0));
    sent(acc, at_local(2026, 6, 15, 10, 5, 0));
  }
  EXPECT_TRUE(pick_account_for_list(list, &s_, clock).cfg.has_value());
  Gate held = budzet_gate(&list, &s_, clock);
  EXPECT_FALSE(held.allowed);
  EXPECT_EQ(held.reason, "dzienny limit wyczerpany na wszystkich kontach (6)");
  EXPECT_EQ(held.code, "hold_budget_all");
  EXPECT_EQ(held.params, (json{{"sent", 6}}));
  s_["daily_cap_on"] = "0";
  EXPECT_TRUE(budzet_gate(&list, &s_, clock).allowed);
}

TEST_F(LimitsTest, AssignedAccountIsUsedWhateverItsBudgetAndInactiveOneIsNot) {
  s_["warmup_on"] = "0";
  s_["daily_cap"] = "1";
  FixedClock clock(static_cast<double>(at_local(2026, 6, 15, 12, 0, 0)), 0);
  long long A = account("a@x.pl", "", true, "A");
  long long off = account("off@x.pl", "", false, "Off");
  sent(A, at_local(2026, 6, 15, 8, 0, 0));
  json on_a = {{"account_id", A}};
  AccountPick p = pick_account_for_list(on_a, &s_, clock);
  EXPECT_EQ(p.account_id, A);
  EXPECT_EQ(p.cfg->at("smtp_pass"), "h");
  EXPECT_EQ(p.cfg->at("reply_to"), "a@x.pl");
  const Gate account_held = budzet_gate(&on_a, &s_, clock);
  EXPECT_EQ(account_held.reason, "dzienny limit konta wyczerpany (1/1)");
  EXPECT_EQ(account_held.code, "hold_budget_account");
  EXPECT_EQ(account_held.params, (json{{"sent", 1}, {"limit", 1}}));

  // Assigned but switched off: rotation over the active ones, yet the bounce check still
  // looks at the assigned account alone.
  json on_off = {{"account_id", off}};
  EXPECT_EQ(pick_account_for_list(on_off, &s_, clock).account_id, A);
  for (int i = 0; i < 20; ++i) sent(off, 100 + i, i % 2 == 0);
  EXPECT_FALSE(odbicia_gate(&on_off, &s_).allowed);
  EXPECT_TRUE(odbicia_gate(&on_a, &s_).allowed);
}

TEST_F(LimitsTest, WithoutAccountsTheFlatSettingsSendOrNothingDoes) {
  FixedClock clock(static_cast<double>(at_local(2026, 6, 15, 12, 0, 0)), 0);
  json list = {{"account_id", 0}};
  AccountPick none = pick_account_for_list(list, &s_, clock);
  EXPECT_FALSE(none.cfg.has_value());
  EXPECT_FALSE(none.label.has_value());
  EXPECT_EQ(none.account_id, 0);

  s_["smtp_user"] = "flat@x.pl";
  s_["footer"] = "Stopka";
  AccountPick flat = pick_account_for_list(list, &s_, clock);
  EXPECT_EQ(flat.label, "flat@x.pl");
  EXPECT_EQ(flat.cfg->at("footer"), "Stopka");
  s_["from_name"] = "Biuro";
  EXPECT_EQ(pick_account_for_list(list, &s_, clock).label, "Biuro");

  s_["warmup_on"] = "0";
  s_["daily_cap"] = "1";
  sent(0, at_local(2026, 6, 15, 8, 0, 0));
  const Gate flat_held = budzet_gate(nullptr, &s_, clock);
  EXPECT_EQ(flat_held.reason, "dzienny limit wyczerpany (1/1)");
  EXPECT_EQ(flat_held.code, "hold_budget");
}

// An erasure deletes the address's history, but the messages went out that day all the same:
// the day's count must not drop, or each erasure would let one more message out.
TEST_F(LimitsTest, ErasingAnAddressKeepsTheDaysCountAndTheCap) {
  s_["warmup_on"] = "0";
  s_["daily_cap"] = "3";
  const long offset = 3600;
  FixedClock clock(static_cast<double>(at_local(2026, 6, 15, 12, 0, offset)), offset);
  long long A = account("a@x.pl", "", true, "A");
  long long B = account("b@x.pl", "", true, "B");
  sent(A, at_local(2026, 6, 14, 23, 30, offset), false, "gone@x.pl");  // yesterday
  sent(A, at_local(2026, 6, 15, 9, 0, offset), false, "one@x.pl");
  sent(A, at_local(2026, 6, 15, 9, 5, offset), false, "Gone@X.pl");
  sent(A, at_local(2026, 6, 15, 9, 10, offset), false, "three@x.pl");
  sent(B, at_local(2026, 6, 15, 10, 0, offset), false, "gone@x.pl");
  const json on_a = {{"account_id", A}};
  ASSERT_EQ(wyslane_dzis(A, clock), 3);
  ASSERT_FALSE(budzet_gate(&on_a, &s_, clock).allowed);

  Erasure erased = forget_address("gone@x.pl", clock);
  EXPECT_EQ(erased.sent_removed, 3);
  EXPECT_EQ(wyslane_dzis(A, clock), 3);
  EXPECT_EQ(wyslane_dzis(B, clock), 1);
  EXPECT_EQ(budzet_konta(A, &s_, clock).left, 0);
  const Gate held = budzet_gate(&on_a, &s_, clock);
  EXPECT_FALSE(held.allowed);
  EXPECT_EQ(held.reason, "dzienny limit konta wyczerpany (3/3)");

  // Nothing of the address is left in the history or beside the count.
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sent WHERE lower(email) = 'gone@x.pl'"), 0);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sent"), 2);
  for (const json& row : conn.query("SELECT * FROM erased_sends")) {
    EXPECT_EQ(row.size(), 3u) << row.dump();
    EXPECT_EQ(row.dump().find("gone"), std::string::npos) << row.dump();
  }
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM erased_sends"), 3);

  // The kept sends count for their own day only, and are dropped once no day reaches them.
  FixedClock next_day(static_cast<double>(at_local(2026, 6, 16, 12, 0, offset)), offset);
  EXPECT_EQ(wyslane_dzis(A, next_day), 0);
  FixedClock later(static_cast<double>(at_local(2026, 6, 19, 12, 0, offset)), offset);
  forget_address("one@x.pl", later);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM erased_sends"), 0);
}

TEST_F(LimitsTest, SnapshotShowsBudgetsWithoutPasswords) {
  FixedClock clock(static_cast<double>(at_local(2026, 6, 15, 12, 0, 0)), 0);
  json empty = accounts_snapshot(&s_, clock);
  EXPECT_EQ(empty["accounts"], json::array());
  EXPECT_EQ(empty["budget_flat"], json({{"limit", 10},
                                        {"sent_today", 0},
                                        {"left", 10},
                                        {"warmup_day", 1},
                                        {"warmup_days", 21},
                                        {"bounce_pct", 0.0},
                                        {"bounce_n", 0}}));

  long long a = account("a@x.pl", "2026-06-14");
  sent(a, at_local(2026, 6, 15, 8, 0, 0), true);
  sent(a, at_local(2026, 6, 15, 8, 1, 0));
  sent(a, at_local(2026, 6, 15, 8, 2, 0));
  json snap = accounts_snapshot(&s_, clock);
  EXPECT_TRUE(snap["budget_flat"].is_null());
  ASSERT_EQ(snap["accounts"].size(), 1u);
  const json& acc = snap["accounts"][0];
  EXPECT_EQ(acc["smtp_pass"], "");
  EXPECT_EQ(acc["has_pass"], true);
  EXPECT_EQ(acc["budget"], json({{"limit", 12},
                                 {"sent_today", 3},
                                 {"left", 9},
                                 {"warmup_day", 2},
                                 {"warmup_days", 21},
                                 {"bounce_pct", 33.3},
                                 {"bounce_n", 3}}));
  EXPECT_EQ(snap.dump().find(encrypt_secret("h").substr(0, 10)), std::string::npos);
}

}  // namespace
}  // namespace pellora
