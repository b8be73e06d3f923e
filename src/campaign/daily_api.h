// Messages sent per local calendar day over the last 30 days, for the page's chart.
// Read-only; safe on any thread (each call opens its own connection).
#pragma once

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/http.h"

namespace pellora {

inline constexpr int DAILY_WINDOW_DAYS = 30;

// The count of one local day: sent rows whose UTC `ts` lies in [from, to).
inline constexpr const char* DAILY_COUNT_SQL =
    "SELECT COUNT(*) FROM sent WHERE ts >= ?1 AND ts < ?2";

struct DayCount {
  std::string day;  // local date, "YYYY-MM-DD"
  long long sent = 0;
};

// The local midnight that starts the given local calendar day, as a moment (seconds since the
// epoch). Follows the offset the clock reports for that midnight, so a day that begins after a
// change of the offset (summer time) starts at its own midnight, not the day before's.
int64_t local_midnight(const Clock& clock, int year, int month, int day);

// The last `days` local days, oldest first, today last; days without a send count 0.
std::vector<DayCount> sent_per_day(const Clock& clock = system_clock(),
                                   int days = DAILY_WINDOW_DAYS);

// GET /api/stats/daily: {"days": [{"day", "sent"}, ...]} for the last 30 local days.
Reply api_stats_daily(const Request& req);

}  // namespace pellora
