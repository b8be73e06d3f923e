// Per-user secret protection on Windows: DPAPI bound to the current user, no dialog ever shown.
// Compiled only in Windows builds.
#include "core/windows_headers.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"

namespace pellora {

namespace {

// Handles both directions, since the two DPAPI calls take the same arguments here. The result may
// hold any bytes, NUL included, because its length comes from cbData.
std::string call_dpapi(const std::string& bytes, bool protect) {
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(bytes.size());
  // The blob borrows the string's own buffer; the cast is needed because pbData is not const.
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  DATA_BLOB out;
  out.cbData = 0;
  out.pbData = nullptr;
  // The second null is the optional entropy. Both calls must pass the same value, or secrets
  // already stored no longer decrypt.
  BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                       CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) {
    if (out.pbData) LocalFree(out.pbData);
    throw SecretError(protect ? "CryptProtectData nie powiodlo sie."
                              : "CryptUnprotectData nie powiodlo sie.");
  }
  // DPAPI allocates the output, so it is copied before LocalFree releases it.
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return result;
}

}  // namespace

std::string _dpapi_protect(const std::string& bytes) { return call_dpapi(bytes, true); }
std::string _dpapi_unprotect(const std::string& bytes) { return call_dpapi(bytes, false); }
const char* platform_secret_prefix() { return ENC_PREFIX; }
const char* encryption_name() { return "DPAPI"; }
const char* encryption_code() { return "dpapi"; }

}  // namespace pellora
