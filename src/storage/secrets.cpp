/*
 * Converts secrets between clear text and a prefixed text form, the prefix deciding how a stored
 * value is read back. Writing protects the bytes and then encodes them as Base64, so reading
 * decodes first and unprotects second. Decoded results must be UTF-8 before a caller gets them.
 */
#include "storage/secrets.h"

#include "core/text.h"
#include "storage/secret_store.h"

namespace pellora {

namespace {
// Searching backwards from position 0 can match only at the start, so long values are not scanned.
bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string decode_payload(const std::string& stored, size_t prefix_len) {
  auto bytes = base64_decode(std::string_view(stored).substr(prefix_len));
  if (!bytes) throw SecretError("Zapisany sekret jest uszkodzony (niepoprawny Base64).");
  return *bytes;
}

std::string require_utf8(std::string bytes) {
  if (!is_valid_utf8(bytes)) throw SecretError("Zapisany sekret nie jest tekstem UTF-8.");
  return bytes;
}
}  // namespace

std::string encrypt_secret(const std::string& value) {
  if (value.empty()) return std::string();
  return std::string(platform_secret_prefix()) + base64_encode(_dpapi_protect(value));
}

std::string decrypt_secret(const std::string& stored) {
  if (stored.empty()) return std::string();
  for (const char* prefix : {ENC_PREFIX, LOCAL_PREFIX}) {
    if (!starts_with(stored, prefix)) continue;
    // The std::string makes this compare characters, not pointers. Under DPAPI, an "aesgcm:v1:"
    // value is rejected here, before any decoding.
    if (std::string(prefix) != platform_secret_prefix())
      throw SecretError("Sekret zapisano na innym systemie; wpisz go ponownie.");
    std::string raw = decode_payload(stored, std::char_traits<char>::length(prefix));
    return require_utf8(_dpapi_unprotect(raw));
  }
  if (starts_with(stored, PLAIN_PREFIX))
    return require_utf8(decode_payload(stored, std::char_traits<char>::length(PLAIN_PREFIX)));
  return stored;
}

bool is_encrypted(const std::string& stored) {
  return !stored.empty() && (starts_with(stored, ENC_PREFIX) || starts_with(stored, PLAIN_PREFIX) ||
                             starts_with(stored, LOCAL_PREFIX));
}

}  // namespace pellora
