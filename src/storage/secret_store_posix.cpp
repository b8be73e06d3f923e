// Per-user secret protection where DPAPI does not exist: AES-256-GCM with a random 256-bit key
// kept in $XDG_CONFIG_HOME/pellora/secret.key (default ~/.config/pellora), mode 0600. A database
// copied to another user or machine therefore cannot reveal its secrets there.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/random.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"

namespace pellora {

namespace {

constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

std::mutex g_key_mutex;
// Guarded by g_key_mutex. Entries stay until the process ends, so a key file replaced meanwhile is
// not read again.
std::map<std::string, std::string> g_keys;  // key file path -> key bytes

// A variable set to nothing counts as unset. With HOME=/home/u and no XDG_CONFIG_HOME the result
// is /home/u/.config/pellora/secret.key.
std::string key_file_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw SecretError("Brak katalogu domowego na klucz szyfrowania.");
    base = std::string(home) + "/.config";
  }
  return base + "/pellora/secret.key";
}

// Returns false when the file cannot be opened, whatever the reason, and throws when its length is
// wrong. Only the first case lets user_key go on to create a key; a damaged file is never
// replaced.
bool read_key(const std::string& path, std::string& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte more than a key, so that a longer file reads as 33 bytes and is refused instead of
  // being cut to 32.
  char buf[kKeyLen + 1];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyLen))
    throw SecretError("Plik klucza szyfrowania jest uszkodzony: " + path);
  key.assign(buf, kKeyLen);
  return true;
}

// Reads the user's key, creating it on first use. Creation writes a temporary file and links it
// into place, so two processes starting together agree on one key and a half-written key file
// can never be seen.
std::string user_key(bool create) {
  std::string path = key_file_path();
  // Held during the file work too, so threads of this process create the key one at a time; the
  // process id in the temporary name keeps processes apart.
  std::lock_guard<std::mutex> lock(g_key_mutex);
  auto it = g_keys.find(path);
  if (it != g_keys.end()) return it->second;
  std::string key;
  if (!read_key(path, key)) {
    if (!create) throw SecretError("Brak klucza szyfrowania tego uzytkownika.");
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // The result is not examined here: if the directory is still missing, opening the temporary
    // file below fails and throws.
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw SecretError("Nie mozna utworzyc pliku klucza szyfrowania: " + path);
    std::string fresh = secure_random_bytes(kKeyLen);
    // Synced before the file gets its final name, so that secrets are not encrypted under a key
    // that never reached the disk.
    bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      ::unlink(tmp.c_str());
      throw SecretError("Nie mozna zapisac pliku klucza szyfrowania: " + path);
    }
    // Unlike a rename, link fails with EEXIST when the name is taken, so an existing key, and the
    // secrets that depend on it, stay usable. errno is saved because unlink may change it.
    int rc = ::link(tmp.c_str(), path.c_str());
    int link_errno = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && link_errno != EEXIST)
      throw SecretError("Nie mozna zapisac pliku klucza szyfrowania: " + path);
    // Read back instead of using `fresh`: when another process linked its file first, that key is
    // the one in force.
    if (!read_key(path, key)) throw SecretError("Brak klucza szyfrowania tego uzytkownika.");
  }
  g_keys[path] = key;
  return key;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const unsigned char* u8(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string _dpapi_protect(const std::string& bytes) {
  const std::string fail = "Szyfrowanie sekretu nie powiodlo sie.";
  std::string key = user_key(true);
  // GCM must not use a nonce twice under one key, so each call draws a new one and equal secrets
  // give different results.
  std::string nonce = secure_random_bytes(kNonceLen);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw SecretError(fail);
  std::string out = nonce;
  // Layout: nonce, ciphertext, tag. A 20-byte secret takes 12 + 20 + 16 = 48 bytes, with the
  // ciphertext at offset 12 and the tag at 32.
  out.resize(kNonceLen + bytes.size() + kTagLen);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + kNonceLen;
  int len = 0, total = 0;
  // Covered by the tag but not stored in the result; decryption supplies the same constant, so
  // changing it would make existing secrets fail their check.
  const std::string aad = LOCAL_PREFIX;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &len, u8(bytes), static_cast<int>(bytes.size())) != 1)
    throw SecretError(fail);
  total = len;
  // GCM adds no padding, so this writes no further bytes and the tag lands right behind the
  // ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + total, &len) != 1) throw SecretError(fail);
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, dst + total) != 1)
    throw SecretError(fail);
  return out;
}

std::string _dpapi_unprotect(const std::string& bytes) {
  const std::string fail = "Odszyfrowanie sekretu nie powiodlo sie.";
  // Keeps the length subtraction for `cipher` from wrapping below zero. Exactly 28 bytes is valid
  // and stands for an empty secret.
  if (bytes.size() < kNonceLen + kTagLen) throw SecretError(fail);
  // Never creates a key here: a new random one could not open bytes protected earlier, so a
  // missing file is an error.
  std::string key = user_key(false);
  std::string nonce = bytes.substr(0, kNonceLen);
  std::string tag = bytes.substr(bytes.size() - kTagLen);
  std::string cipher = bytes.substr(kNonceLen, bytes.size() - kNonceLen - kTagLen);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw SecretError(fail);
  std::string out(cipher.size(), '\0');
  int len = 0, total = 0;
  const std::string aad = LOCAL_PREFIX;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u8(cipher),
                        static_cast<int>(cipher.size())) != 1)
    throw SecretError(fail);
  total = len;
  // The expected tag must be set before the final call, which compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen,
                          const_cast<char*>(tag.data())) != 1)
    throw SecretError(fail);
  // A wrong key or altered bytes fail the tag check here.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) !=
      1)
    throw SecretError(fail);
  total += len;
  out.resize(static_cast<size_t>(total));
  // Reached only after the tag check passed; until then `out` holds unverified bytes, which a
  // throw discards.
  return out;
}

const char* platform_secret_prefix() { return LOCAL_PREFIX; }
const char* encryption_name() { return "AES-256-GCM"; }
const char* encryption_code() { return "aes-256-gcm"; }

}  // namespace pellora
