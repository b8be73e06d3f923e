// libFuzzer entry for the imap target (tests/fuzz/targets/imap.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets/imap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = pellora::fuzz::imap_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_imap: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
