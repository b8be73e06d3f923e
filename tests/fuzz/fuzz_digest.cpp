// libFuzzer entry for the digest target (tests/fuzz/targets/digest.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets/digest.h"

// Checks one page body with digest_one; abort() turns a broken digest rule into a crash that
// libFuzzer saves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = pellora::fuzz::digest_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_digest: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
