/*
 * Judges an outside address twice: check_url when its text is known, and ConnectionCheck when
 * libcurl is about to open a socket. Both end in AddressGuard::refuses, which compares an IP text
 * with the table of refused blocks. For check_url, url_host takes the host out through libcurl's
 * own URL parser; a name then goes to the resolver, an IP literal does not. ConnectionCheck needs
 * install() before the transfer and remembers a refusal until reset().
 */
#include "writing/address_guard.h"

#include <curl/curl.h>
#include <glib.h>

#ifdef _WIN32
#include "core/windows_headers.h"
#include "core/winsock_win32.h"
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <array>
#include <cstring>
#include <memory>

#include "core/text.h"

namespace pellora {

namespace {

// An address in 16 bytes; IPv4 addresses keep their 4 bytes in front and are never compared
// with IPv6 blocks.
struct Address {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
};

// inet_pton wants a complete plain address, so a name, a port, brackets or surrounding white space
// give nullopt. check_url relies on this to tell a literal from a name.
std::optional<Address> parse_ip(const std::string& text) {
  Address a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) return a;
  a.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

struct Block {
  Address first;
  int prefix;
};

// The prefix is compared as whole bytes and then as the remaining high bits. A prefix of 12 gives
// full 1, rest 4 and mask 0xF0: second bytes 16 and 31 both become 16 and match, while 32 stays 32
// and does not.
bool in_block(const Address& a, const Block& b) {
  if (a.v6 != b.first.v6) return false;
  int full = b.prefix / 8, rest = b.prefix % 8;
  if (std::memcmp(a.bytes.data(), b.first.bytes.data(), static_cast<size_t>(full)) != 0)
    return false;
  // With a prefix of 128 full is 16, so going on would read past the end of the array.
  if (rest == 0) return true;
  unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (a.bytes[full] & mask) == (b.first.bytes[full] & mask);
}

// Parsed once, on first use, and then shared; the initialisation of a local static is thread-safe.
// Every network in the table must parse, since the result is dereferenced without a test.
const std::vector<Block>& blocks() {
  static const std::vector<Block> kBlocks = [] {
    std::vector<Block> out;
    for (const AddressBlock& b : REFUSED_ADDRESS_BLOCKS())
      out.push_back({*parse_ip(b.network), b.prefix});
    return out;
  }();
  return kBlocks;
}

bool ends_with(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The C library's getaddrinfo for every family: the same answers the HTTP client connects to.
class AddrinfoResolver : public Resolver {
 public:
  DnsResult addresses(const std::string& name) const override {
#ifdef _WIN32
    start_winsock();
#endif
    DnsResult r;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
      r.status = rc == EAI_NONAME ? DnsStatus::NoName : DnsStatus::Failed;
#ifdef _WIN32
      // gai_strerror gives the ANSI code page there, not UTF-8.
      r.error = winsock_error_text(rc);
#else
      r.error = gai_strerror(rc);
#endif
      return r;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* where = nullptr;
      if (ai->ai_family == AF_INET)
        where = &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
      else if (ai->ai_family == AF_INET6)
        where = &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr;
      if (where && inet_ntop(ai->ai_family, where, text, sizeof text)) r.records.emplace_back(text);
    }
    freeaddrinfo(list);
    r.status = r.records.empty() ? DnsStatus::NoData : DnsStatus::Found;
    if (r.records.empty()) r.error = "no addresses";
    return r;
  }
  DnsResult mail_exchangers(const std::string&) const override {
    return DnsResult{DnsStatus::Failed, {}, "not asked of this resolver"};
  }
};

const Resolver& addrinfo_resolver() {
  static const AddrinfoResolver kResolver;
  return kResolver;
}

// The flags every address of this module is parsed with: any scheme (the fetch decides which it
// speaks), and spaces or bytes outside ASCII in a path percent-encoded rather than refused.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the part, so it is copied and released with curl_free. A part the address
// lacks and a failed call both come back as nullopt.
std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// Another address family leaves the text empty, which refuses() turns down because it is not an IP
// address.
std::string sockaddr_text(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
}

// An international host name turned into its ASCII (punycode) form in the address itself, so
// that the guard and the connection look up the same name whatever the locale. False when the
// name cannot be converted. Addresses without a host stay as they are.
bool ascii_host(CURLU* u) {
  std::optional<std::string> host = get_part(u, CURLUPART_HOST);
  if (!host) return true;
  bool ascii = true;
  for (char c : *host)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return true;
  gchar* converted = g_hostname_to_ascii(host->c_str());
  if (!converted) return false;
  CURLUcode rc = curl_url_set(u, CURLUPART_HOST, converted, 0);
  g_free(converted);
  return rc == CURLUE_OK;
}

}  // namespace

bool ip_is_refused(const std::string& ip) {
  std::optional<Address> a = parse_ip(ip);
  if (!a) return true;
  for (const Block& b : blocks())
    if (in_block(*a, b)) return true;
  return false;
}

std::optional<std::string> url_host(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, trim(url).c_str(), kUrlFlags) != CURLUE_OK)
    return std::nullopt;
  if (!ascii_host(u.get())) return std::nullopt;
  std::optional<std::string> host = get_part(u.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  std::string h = to_lower_ascii(trim(*host));
  // An IPv6 host comes out of libcurl as [::1]; parse_ip accepts just the ::1 inside.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  h = trim(h);
  if (h.empty()) return std::nullopt;
  return h;
}

std::optional<std::string> normalize_url(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), kUrlFlags) != CURLUE_OK ||
      !ascii_host(u.get()))
    return std::nullopt;
  return get_part(u.get(), CURLUPART_URL);
}

std::optional<std::string> resolve_reference(const std::string& base,
                                             const std::string& reference) {
  UrlHandle u(curl_url());
  // Setting a URL on a handle that already holds one resolves it against the first, so the base
  // must go in before the reference. With base path /x/y the reference ../z gives /z.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), kUrlFlags) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), kUrlFlags) != CURLUE_OK ||
      !ascii_host(u.get()))
    return std::nullopt;
  return get_part(u.get(), CURLUPART_URL);
}

AddressGuard::AddressGuard() : resolver_(&addrinfo_resolver()) {}

bool AddressGuard::refuses(const std::string& ip) const {
  // The exemption is compared as text, so it must be spelled as inet_ntop writes it. The test for
  // empty matters: otherwise the empty text of an unknown address family would equal an unset
  // exemption and be let through.
  if (!exempt_.empty() && ip == exempt_) return false;
  return ip_is_refused(ip);
}

std::optional<std::string> AddressGuard::check_url(const std::string& url) const {
  std::optional<std::string> host = url_host(url);
  if (!host) return kGuardInvalid;
  if (*host == "localhost" || ends_with(*host, ".local") || ends_with(*host, ".internal") ||
      ends_with(*host, ".lan"))
    return kGuardLocal;
  std::vector<std::string> addresses;
  if (parse_ip(*host)) {
    addresses.push_back(*host);
  } else {
    DnsResult r = resolver_->addresses(*host);
    if (r.status != DnsStatus::Found || r.records.empty()) return kGuardUnresolved;
    addresses = std::move(r.records);
  }
  // One refused address is enough to refuse the name, since the connection may use any of them.
  for (const std::string& ip : addresses)
    if (refuses(ip)) return kGuardPrivate;
  return std::nullopt;
}

void ConnectionCheck::install(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &ConnectionCheck::open_socket);
  // libcurl keeps this pointer, so the object must stay where it is while the handle is used.
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
}

curl_socket_t ConnectionCheck::open_socket(void* user, curlsocktype purpose,
                                           curl_sockaddr* address) {
  auto* check = static_cast<ConnectionCheck*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && check->guard_->refuses(sockaddr_text(&address->addr))) {
    // The transfer itself reports just a failed connection, so this flag is how a caller learns
    // that the guard was the cause.
    check->refused_ = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// The string belongs to the handle, so the caller gets a copy.
std::string response_peer_ip(CURL* handle) {
  char* ip = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip) return "";
  return ip;
}

}  // namespace pellora
