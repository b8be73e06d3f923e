#include "mail/connection.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include "core/windows_headers.h"
#include "core/winsock_win32.h"
#else
#include <netdb.h>
#include <unistd.h>
#endif

#include "core/paths.h"
#include "core/text.h"

namespace pellora {

std::optional<int> _port_number(const std::string& text, int fallback) {
  std::string t = trim(text);
  if (t.empty()) return fallback;
  auto n = parse_int(t);
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return static_cast<int>(*n);
}

void _apply_mail_tls(CURL* curl, const MailOptions& options) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    return;
  }
  // libcurl pins its own bundle path; honour the locations OpenSSL programs are pointed at.
  // (libcurl keeps its own copy of every text option.)
  const EnvLookup env = process_env();
  const std::optional<std::string> file = env("SSL_CERT_FILE");
  const std::optional<std::string> dir = env("SSL_CERT_DIR");
  if (file && !file->empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, file->c_str());
  if (dir && !dir->empty()) curl_easy_setopt(curl, CURLOPT_CAPATH, dir->c_str());
}

bool _plain_host(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) return false;
    if (std::strchr("/\\?#@%\"'<>{}|^`", c)) return false;
  }
  return true;
}

std::string _url_host(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

bool _dns_name(const std::string& d) {
  if (d.empty() || d.size() > 253) return false;
  for (char c : d)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.'))
      return false;
  return d.front() != '.' && d.back() != '.' && d.find("..") == std::string::npos;
}

const std::string& _local_fqdn() {
  static const std::string fqdn = [] {
#ifdef _WIN32
    start_winsock();  // the name calls below fail without it
#endif
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return std::string("localhost");
    std::string best = name;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
      if (res->ai_canonname && std::strchr(res->ai_canonname, '.')) best = res->ai_canonname;
      freeaddrinfo(res);
    }
    return _dns_name(best) ? best : std::string("localhost");
  }();
  return fqdn;
}

}  // namespace pellora
