#include "campaign/daily_api.h"

#include <algorithm>
#include <cstdio>

#include "storage/db.h"

namespace pellora {

namespace {

constexpr int64_t kDay = 86400;

struct Date {
  int year, month, day;
};

// Days since 1970-01-01 of a calendar date, and back.
int64_t day_index(const Date& d) { return unix_from_utc(d.year, d.month, d.day, 0, 0, 0) / kDay; }
Date date_of_index(int64_t index) {
  LocalTime t = utc_fields(index * kDay);
  return {t.year, t.month, t.day};
}

std::string date_text(const Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

}  // namespace

int64_t local_midnight(const Clock& clock, int year, int month, int day) {
  const int64_t wall = unix_from_utc(year, month, day, 0, 0, 0);
  // The offset in force at midnight decides the moment, and which offset is in force depends on
  // the moment: settle it by repeating. Where the clocks jump over midnight the day starts at
  // the jump, and the two candidates alternate: the later one is the day's first moment.
  int64_t moment = wall - clock.local(wall).utc_offset;
  for (int i = 0; i < 4; ++i) {
    int64_t next = wall - clock.local(moment).utc_offset;
    if (next == moment) return moment;
    int64_t again = wall - clock.local(next).utc_offset;
    if (again == moment) return std::max(moment, next);
    moment = next;
  }
  return moment;
}

std::vector<DayCount> sent_per_day(const Clock& clock, int days) {
  std::vector<DayCount> out;
  if (days <= 0) return out;
  LocalTime now = clock.local_now();
  const int64_t today = day_index({now.year, now.month, now.day});
  const int64_t first = today - (days - 1);

  // Each day's UTC start, and the start of tomorrow to close the last one.
  std::vector<std::string> bounds;
  bounds.reserve(static_cast<size_t>(days) + 1);
  for (int64_t i = first; i <= today + 1; ++i) {
    Date d = date_of_index(i);
    bounds.push_back(iso_utc(local_midnight(clock, d.year, d.month, d.day)));
  }

  Db conn = db();
  Stmt count = conn.prepare(DAILY_COUNT_SQL);
  for (int i = 0; i < days; ++i) {
    count.reset();
    count.bind(1, bounds[static_cast<size_t>(i)]).bind(2, bounds[static_cast<size_t>(i) + 1]);
    long long n = count.step() && !count.is_null(0) ? count.int64(0) : 0;
    out.push_back({date_text(date_of_index(first + i)), n});
  }
  return out;
}

Reply api_stats_daily(const Request&) {
  json days = json::array();
  for (const DayCount& d : sent_per_day()) days.push_back({{"day", d.day}, {"sent", d.sent}});
  return Reply::json_reply({{"days", std::move(days)}});
}

}  // namespace pellora
