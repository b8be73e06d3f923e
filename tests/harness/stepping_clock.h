// A clock for tests whose moment is moved by the test while the program's threads read it: the
// moment is atomic, the UTC offset fixed. FixedClock is for single-threaded use only.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock.h"

namespace pellora::test {

class SteppingClock : public Clock {
 public:
  SteppingClock(double now, long utc_offset_seconds) : now_(now), offset_(utc_offset_seconds) {}
  double now() const override { return now_.load(); }
  LocalTime local(int64_t unix_seconds) const override {
    return FixedClock(0.0, offset_).local(unix_seconds);
  }
  void set(double now) { now_.store(now); }
  void advance(double seconds) { now_.store(now_.load() + seconds); }

 private:
  std::atomic<double> now_;
  const long offset_;
};

}  // namespace pellora::test
