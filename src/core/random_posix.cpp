// Secure random bytes on Linux from OpenSSL's generator, seeded by the kernel.
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

#include "core/random.h"

namespace pellora {

std::string secure_random_bytes(size_t n) {
  std::string out(n, '\0');
  if (n > static_cast<size_t>(INT_MAX)) throw std::runtime_error("secure random request too large");
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

}  // namespace pellora
