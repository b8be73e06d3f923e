// Sends per local day for the chart: day boundaries at local midnight whatever the UTC offset,
// the 30-day window ending today, empty days, and counting through the time-stamp index.
#include "campaign/daily_api.h"

#include <gtest/gtest.h>

#include <map>

#include "harness/temp_dir.h"
#include "storage/db.h"
#include "storage/schema.h"

namespace pellora {
namespace {

// Seconds since the epoch of a local wall-clock moment at the given UTC offset.
int64_t at_local(int y, int m, int d, int h, int mi, long offset) {
  return unix_from_utc(y, m, d, h, mi, 0) - offset;
}

// A clock whose offset changes at one moment, as a summer-time change does.
class SwitchingClock : public Clock {
 public:
  SwitchingClock(double now, int64_t switch_at, long before, long after)
      : now_(now), switch_at_(switch_at), before_(before), after_(after) {}
  double now() const override { return now_; }
  LocalTime local(int64_t s) const override {
    long off = s < switch_at_ ? before_ : after_;
    LocalTime lt = utc_fields(s + off);
    lt.utc_offset = off;
    return lt;
  }

 private:
  double now_;
  int64_t switch_at_;
  long before_, after_;
};

class DailyApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_locations_in(dir_);
    init_db();
  }
  void sent_at(int64_t when) {
    Db conn = db();
    conn.run("INSERT INTO sent(contact_id, email, ts, account_id) VALUES(1, 'c@x.pl', ?1, 0)",
             iso_utc(when));
  }
  static std::map<std::string, long long> by_day(const std::vector<DayCount>& days) {
    std::map<std::string, long long> out;
    for (const DayCount& d : days) out[d.day] = d.sent;
    return out;
  }
  test::TempDir dir_;
};

TEST_F(DailyApiTest, SendsLateAndJustAfterMidnightLandOnTheirLocalDays) {
  // East of UTC the 00:10 send is still the previous day in UTC; west of it the 23:30 send is
  // already the next day in UTC. Either way each must count for its own local day.
  for (long offset : {2 * 3600L, -5 * 3600L, 5 * 3600L + 1800L, 14 * 3600L, -12 * 3600L}) {
    SCOPED_TRACE(offset);
    Db conn = db();
    conn.run("DELETE FROM sent");
    sent_at(at_local(2026, 6, 14, 23, 30, offset));
    sent_at(at_local(2026, 6, 15, 0, 10, offset));
    sent_at(at_local(2026, 6, 15, 0, 0, offset));  // the first second of the 15th
    sent_at(at_local(2026, 6, 15, 23, 59, offset) + 59);
    FixedClock clock(static_cast<double>(at_local(2026, 6, 16, 9, 0, offset)), offset);
    auto counts = by_day(sent_per_day(clock));
    EXPECT_EQ(counts["2026-06-14"], 1);
    EXPECT_EQ(counts["2026-06-15"], 3);
    EXPECT_EQ(counts["2026-06-16"], 0);
  }
}

TEST_F(DailyApiTest, ThirtyDaysOldestFirstEndingTodayWithEmptyDaysAsZero) {
  const long offset = 3600;
  sent_at(at_local(2026, 3, 2, 23, 59, offset));  // the day before the window
  sent_at(at_local(2026, 3, 3, 0, 0, offset));    // its first day
  sent_at(at_local(2026, 3, 3, 12, 0, offset));
  sent_at(at_local(2026, 3, 20, 8, 0, offset));
  sent_at(at_local(2026, 4, 1, 7, 0, offset));  // today, before "now"
  sent_at(at_local(2026, 4, 2, 0, 0, offset));  // tomorrow (a clock set back): not counted
  FixedClock clock(static_cast<double>(at_local(2026, 4, 1, 18, 0, offset)), offset);

  std::vector<DayCount> days = sent_per_day(clock);
  ASSERT_EQ(days.size(), 30u);
  EXPECT_EQ(days.front().day, "2026-03-03");
  EXPECT_EQ(days.back().day, "2026-04-01");
  long long total = 0;
  for (size_t i = 0; i < days.size(); ++i) {
    total += days[i].sent;
    // Thirty rising dates from the 3rd of March to the 1st of April are every day between.
    if (i > 0) {
      EXPECT_LT(days[i - 1].day, days[i].day) << "out of order at " << i;
    }
  }
  // The window runs across the end of March.
  EXPECT_EQ(days[28].day, "2026-03-31");
  auto counts = by_day(days);
  EXPECT_EQ(counts["2026-03-03"], 2);
  EXPECT_EQ(counts["2026-03-20"], 1);
  EXPECT_EQ(counts["2026-04-01"], 1);
  EXPECT_EQ(counts["2026-03-10"], 0);
  EXPECT_EQ(total, 4);
}

TEST_F(DailyApiTest, AnEmptyHistoryGivesThirtyZeroDays) {
  FixedClock clock(static_cast<double>(at_local(2026, 1, 5, 10, 0, 0)), 0);
  std::vector<DayCount> days = sent_per_day(clock);
  ASSERT_EQ(days.size(), 30u);
  EXPECT_EQ(days.front().day, "2025-12-07");  // across the turn of the year
  EXPECT_EQ(days.back().day, "2026-01-05");
  for (const DayCount& d : days) EXPECT_EQ(d.sent, 0) << d.day;
}

TEST_F(DailyApiTest, ADayAfterAnOffsetChangeStartsAtItsOwnMidnight) {
  // Summer time starts at 02:00 local (01:00 UTC) on 29 March: the 30th starts at 00:00 +02:00,
  // the 29th at 00:00 +01:00.
  const int64_t change = unix_from_utc(2026, 3, 29, 1, 0, 0);
  SwitchingClock clock(static_cast<double>(at_local(2026, 3, 30, 12, 0, 7200)), change, 3600, 7200);
  EXPECT_EQ(local_midnight(clock, 2026, 3, 29), at_local(2026, 3, 29, 0, 0, 3600));
  EXPECT_EQ(local_midnight(clock, 2026, 3, 30), at_local(2026, 3, 30, 0, 0, 7200));

  sent_at(at_local(2026, 3, 29, 23, 30, 7200));  // 21:30 UTC on the 29th
  sent_at(at_local(2026, 3, 30, 0, 30, 7200));   // 22:30 UTC on the 29th
  auto counts = by_day(sent_per_day(clock));
  EXPECT_EQ(counts["2026-03-29"], 1);
  EXPECT_EQ(counts["2026-03-30"], 1);
}

TEST_F(DailyApiTest, MidnightSkippedByTheClocksStartsTheDayAtTheJump) {
  // Clocks jump from 00:00 to 01:00: the day's first moment is the jump itself.
  const int64_t jump = at_local(2026, 9, 6, 0, 0, -3 * 3600);
  SwitchingClock clock(static_cast<double>(jump + 86400), jump, -3 * 3600, -2 * 3600);
  EXPECT_EQ(local_midnight(clock, 2026, 9, 6), jump);
}

TEST_F(DailyApiTest, EachDayIsCountedThroughTheTimeStampIndex) {
  Db conn = db();
  Stmt plan = conn.prepare(std::string("EXPLAIN QUERY PLAN ") + DAILY_COUNT_SQL);
  plan.bind(1, "2026-01-01T00:00:00+00:00").bind(2, "2026-01-02T00:00:00+00:00");
  std::string details;
  while (plan.step()) details += plan.text(3) + "\n";
  EXPECT_NE(details.find("ix_sent_ts"), std::string::npos) << details;
  EXPECT_EQ(details.find("SCAN sent\n"), std::string::npos) << details;
}

TEST_F(DailyApiTest, TheRouteAnswersDaysWithTheirCounts) {
  sent_at(static_cast<int64_t>(system_clock().now()) - 5);
  Reply reply = api_stats_daily(Request{});
  ASSERT_EQ(reply.status, 200);
  json body = json::parse(reply.body);
  ASSERT_TRUE(body["days"].is_array());
  ASSERT_EQ(body["days"].size(), 30u);
  long long total = 0;
  for (const json& d : body["days"]) {
    EXPECT_EQ(d["day"].get<std::string>().size(), 10u) << d;
    total += d["sent"].get<long long>();
  }
  // A send a few seconds ago is on today's bar (or yesterday's, right after midnight).
  EXPECT_EQ(total, 1) << reply.body;
}

}  // namespace
}  // namespace pellora
