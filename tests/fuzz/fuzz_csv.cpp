// libFuzzer entry for the csv target (tests/fuzz/targets/csv.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = pellora::fuzz::csv_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_csv: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
