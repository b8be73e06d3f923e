// libFuzzer entry for the mime target (tests/fuzz/targets/mime.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = pellora::fuzz::mime_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_mime: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
