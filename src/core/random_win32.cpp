// Secure random bytes on Windows from the system's preferred generator (no algorithm handle to
// open or keep). Compiled only in Windows builds.
#include <stdexcept>

#include "core/random.h"
#include "core/windows_headers.h"

namespace pellora {

std::string secure_random_bytes(size_t n) {
  std::string out(n, '\0');
  if (n > static_cast<size_t>(ULONG_MAX))
    throw std::runtime_error("secure random request too large");
  if (n && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                           static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("secure random source failed");
  return out;
}

}  // namespace pellora
