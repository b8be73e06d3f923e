// libFuzzer entry for the autoconfig target (tests/fuzz/targets/autoconfig.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets/autoconfig.h"

// Runs one document through autoconfig_one; a non-empty answer is printed and aborts, which
// libFuzzer records as a crashing input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = pellora::fuzz::autoconfig_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_autoconfig: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
