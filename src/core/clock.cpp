#include "core/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace pellora {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

class SystemClock : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
  }
  LocalTime local(int64_t unix_seconds) const override {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    // Offset = local wall time read as UTC minus the real moment.
    lt.utc_offset = static_cast<long>(
        unix_from_utc(lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second) - unix_seconds);
    return lt;
  }
};

}  // namespace

const Clock& system_clock() {
  static SystemClock c;
  return c;
}

LocalTime utc_fields(int64_t s) {
  int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rem = s - days * 86400;
  // civil_from_days
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  LocalTime lt;
  lt.year = static_cast<int>(y + (m <= 2));
  lt.month = static_cast<int>(m);
  lt.day = static_cast<int>(d);
  lt.hour = static_cast<int>(rem / 3600);
  lt.minute = static_cast<int>((rem % 3600) / 60);
  lt.second = static_cast<int>(rem % 60);
  // 1970-01-01 was a Thursday (ISO 4).
  int64_t wd = ((days % 7) + 7 + 3) % 7;  // 0 = Monday
  lt.weekday = static_cast<int>(wd + 1);
  lt.utc_offset = 0;
  return lt;
}

int64_t unix_from_utc(int year, int month, int day, int hour, int minute, int second) {
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

LocalTime FixedClock::local(int64_t unix_seconds) const {
  LocalTime lt = utc_fields(unix_seconds + offset_);
  lt.utc_offset = offset_;
  return lt;
}

std::string iso_utc(int64_t unix_seconds) {
  LocalTime t = utc_fields(unix_seconds);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

std::optional<int64_t> parse_iso_utc(std::string_view t) {
  // "YYYY-MM-DDTHH:MM:SS+00:00": digits where digits belong, the separators where they belong.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd+00:00";
  if (t.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i) {
    if (kShape[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
      s = num(17, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return unix_from_utc(y, mo, d, h, mi, s);
}

}  // namespace pellora
