// The platform's per-user protection of secret bytes: Windows DPAPI (secret_store_win32.cpp) or,
// elsewhere, AES-256-GCM under a key file readable only by the user (secret_store_posix.cpp).
// Thread-safe.
#pragma once

#include <string>

namespace pellora {

// Protects bytes for the current user; throws SecretError on failure.
std::string _dpapi_protect(const std::string& bytes);
// Reverses _dpapi_protect; throws SecretError when the bytes were not protected by this user.
std::string _dpapi_unprotect(const std::string& bytes);
// The stored-form prefix this platform writes (ENC_PREFIX on Windows, LOCAL_PREFIX elsewhere).
const char* platform_secret_prefix();
// Name of the protection for the about reply ("DPAPI" on Windows) and for the state snapshot
// ("dpapi" on Windows).
const char* encryption_name();
const char* encryption_code();

}  // namespace pellora
