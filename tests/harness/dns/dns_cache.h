// The program keeps DNS verdicts for its lifetime; tests that count look-ups or change the
// answers forget them first.
#pragma once

#include <mutex>

#include "verify/checks.h"

namespace pellora::test {

inline void forget_dns_verdicts() {
  std::lock_guard<std::mutex> lock(_dns_cache_lock);
  _dns_cache.clear();
}

}  // namespace pellora::test
