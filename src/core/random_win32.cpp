// Secure random bytes on Windows from the C runtime's rand_s, which draws on the system's
// generator. It needs no library beyond the C runtime the program loads anyway: the other
// documented sources (BCryptGenRandom, CryptGenRandom) load a library of their own at every start,
// which Wine takes a few milliseconds to set up. Compiled only in Windows builds.
#define _CRT_RAND_S
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/random.h"

namespace pellora {

std::string secure_random_bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t at = 0; at < n; at += sizeof(unsigned int)) {
    unsigned int word = 0;
    if (rand_s(&word) != 0) throw std::runtime_error("secure random source failed");
    std::memcpy(out.data() + at, &word, std::min(sizeof word, n - at));
  }
  return out;
}

}  // namespace pellora
