// SHA-256 of bytes, incrementally or in one call: used to prove that a downloaded file arrived
// whole. Portable (no system library), so Windows builds need nothing extra.
// A Sha256 object belongs to one thread at a time; sha256_hex is a pure function.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellora {

class Sha256 {
 public:
  Sha256();
  // Adds bytes to the message.
  void update(std::string_view bytes);
  // The 32-byte digest of everything added; the object must not be updated afterwards.
  std::array<uint8_t, 32> finish();
  // finish() as 64 lower-case hexadecimal characters.
  std::string finish_hex();

 private:
  void block(const uint8_t* p);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buf_{};
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace pellora
