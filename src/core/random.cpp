/*
 * Sets the version and variant bits in 16 random bytes.
 */
#include "core/random.h"

#include "core/text.h"

namespace pellora {

std::string uuid4_hex() {
  std::string b = secure_random_bytes(16);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  // Six bits stay random: 0xFF becomes 0xBF.
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  return hex_lower(b);
}

}  // namespace pellora
