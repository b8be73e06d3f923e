// libFuzzer entry for the routes target (tests/fuzz/targets/routes.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/nesting_mutator.h"
#include "fuzz/targets/routes.h"

// Hands one input to routes_one and aborts when it names a problem, so libFuzzer saves the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = pellora::fuzz::routes_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_routes: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  // Nesting starts after the first two bytes; shorter inputs get libFuzzer's own mutation.
  return pellora::fuzz::mutate_with_nesting(data, size, max_size, seed, /*keep=*/2);
}
