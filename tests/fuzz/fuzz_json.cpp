// libFuzzer entry for the json target (tests/fuzz/targets/json.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/nesting_mutator.h"
#include "fuzz/targets/json.h"

// Feeds one input to json_one and aborts on a reported problem, so that libFuzzer keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = pellora::fuzz::json_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_json: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

// With keep at 0 the nesting may start at the very first byte.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return pellora::fuzz::mutate_with_nesting(data, size, max_size, seed, /*keep=*/0);
}
