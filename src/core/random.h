// Cryptographically secure random bytes and identifiers from the operating system (one source
// per platform: random_posix.cpp, random_win32.cpp). Safe on any thread.
#pragma once

#include <string>

namespace pellora {

// n bytes from the operating system's secure source; throws std::runtime_error if it fails
// (that only happens on a broken system, and a weak key must never be used instead).
std::string secure_random_bytes(size_t n);
// A random version-4 identifier as 32 lower-case hexadecimal characters (no hyphens).
std::string uuid4_hex();

}  // namespace pellora
