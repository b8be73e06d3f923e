// Protection of stored secrets (account passwords, the text-generation key): clear text to the
// stored form and back. Pure functions over text plus the platform's per-user protection
// (secret_store.h). Safe on any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace pellora {

inline constexpr const char* ENC_PREFIX = "dpapi:v1:";     // Windows DPAPI, user scope
inline constexpr const char* PLAIN_PREFIX = "plain:v1:";   // unprotected Base64, read only
inline constexpr const char* LOCAL_PREFIX = "aesgcm:v1:";  // AES-256-GCM under a per-user key file

struct SecretError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Empty gives empty; otherwise the platform's prefix followed by the Base64 of the protected
// UTF-8 bytes. Throws SecretError when protection fails (nothing must then be stored).
std::string encrypt_secret(const std::string& value);
// Empty gives empty; a protected or "plain:v1:" value is decoded; any other text is a legacy
// clear value and is returned unchanged. Throws SecretError when a protected value cannot be
// read back (another user's or machine's value, damaged Base64, bytes that are not UTF-8).
std::string decrypt_secret(const std::string& stored);
// True for a non-empty value in one of the prefixed forms.
bool is_encrypted(const std::string& stored);

}  // namespace pellora
