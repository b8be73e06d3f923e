// Wall clock with local time, behind an interface so tests can fix the moment and the UTC offset.
// The system clock is stateless and safe on any thread; test clocks are set before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int weekday = 4;      // ISO: 1 = Monday .. 7 = Sunday
  long utc_offset = 0;  // seconds east of UTC at that moment
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch (UTC), with fractions.
  virtual double now() const = 0;
  // Local calendar time of the given moment.
  virtual LocalTime local(int64_t unix_seconds) const = 0;
  LocalTime local_now() const { return local(static_cast<int64_t>(now())); }
};

// The machine's clock and time zone.
const Clock& system_clock();

// A clock that stands still at a set moment with a fixed UTC offset (for tests and benchmarks).
class FixedClock : public Clock {
 public:
  FixedClock(double now, long utc_offset_seconds) : now_(now), offset_(utc_offset_seconds) {}
  double now() const override { return now_; }
  LocalTime local(int64_t unix_seconds) const override;
  void set(double now) { now_ = now; }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_;
  long offset_;
};

// UTC calendar fields of a moment (no time zone involved).
LocalTime utc_fields(int64_t unix_seconds);
// Seconds since the epoch of a UTC calendar moment.
int64_t unix_from_utc(int year, int month, int day, int hour, int minute, int second);

// "YYYY-MM-DDTHH:MM:SS+00:00" of a moment: the one timestamp form stored in the database.
std::string iso_utc(int64_t unix_seconds);
// The moment of a text in that form (the "+00:00" offset only); nullopt for anything else.
std::optional<int64_t> parse_iso_utc(std::string_view text);

}  // namespace pellora
