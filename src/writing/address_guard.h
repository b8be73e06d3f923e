// The public-address guard: decides whether an address taken from outside (an imported website,
// a redirect, a configured download) may be fetched without reaching a device of the user's own
// network, and which IP addresses a connection must never reach. Self-contained (it needs only
// the resolver interface), so every fetcher of untrusted addresses can share it.
// Safe on any thread: a guard holds no mutable state.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dns.h"

namespace pellora {

// One block of addresses: its first address as text and the length of its prefix in bits.
struct AddressBlock {
  const char* network;
  int prefix;
};

// REFUSED_ADDRESS_BLOCKS: every IPv4 and IPv6 block a fetch of an outside address must never
// reach (writing/data/refused_address_blocks.cpp).
const std::vector<AddressBlock>& REFUSED_ADDRESS_BLOCKS();

// True for an address of a refused class (private use, loopback, link-local, reserved, multicast,
// unspecified, documentation and benchmarking blocks, IPv4-mapped IPv6) and for any text that is
// not exactly an IPv4 or IPv6 address.
bool ip_is_refused(const std::string& ip);

// The host of an absolute address as a connection would use it: lower case, without the brackets
// of an IPv6 literal, white space trimmed. nullopt when the address cannot be parsed or has no
// host. Any scheme is accepted.
std::optional<std::string> url_host(const std::string& url);

// The address in the normal form the HTTP client sends it in (so that two spellings of one address
// compare equal). nullopt when it cannot be parsed.
std::optional<std::string> normalize_url(const std::string& url);

// An absolute address for `reference` taken relative to `base` (as a browser resolves a link or
// a Location header). nullopt when the two cannot be combined.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference);

// The guard's reasons for refusing an address.
inline constexpr const char* kGuardInvalid = "nieprawidlowy adres";
inline constexpr const char* kGuardLocal = "adres lokalny";
inline constexpr const char* kGuardUnresolved = "nie da sie rozwiazac adresu";
inline constexpr const char* kGuardPrivate = "adres w sieci prywatnej";

class AddressGuard {
 public:
  // Names are resolved with the system's own look-up for every address family (what the HTTP
  // client itself uses to connect); the refused classes are those of ip_is_refused.
  AddressGuard();

  // nullopt when `url` may be fetched, else the reason: one of the kGuard... texts above.
  std::optional<std::string> check_url(const std::string& url) const;

  // Whether a connection to `ip` must be refused.
  bool refuses(const std::string& ip) const;

 private:
  friend struct AddressGuardInternal;
  const Resolver* resolver_;
  std::string exempt_;  // one address treated as public (tests only; empty in the program)
};

// The check of the address a libcurl connection really uses, for every transfer of an outside
// address: installed on a handle, it refuses each socket whose address the guard refuses before
// it connects, so a name that answers the connection differently from the guard (DNS rebinding)
// never receives a byte. The check and its guard must outlive the handle's transfers; one check
// per handle, used by one thread at a time.
class ConnectionCheck {
 public:
  explicit ConnectionCheck(const AddressGuard& guard) : guard_(&guard) {}
  void install(CURL* handle);
  // Whether a socket was refused since the last reset().
  bool refused() const { return refused_; }
  void reset() { refused_ = false; }

 private:
  static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address);
  const AddressGuard* guard_;
  bool refused_ = false;
};

// The IP address of the peer that the handle's current or last transfer is connected to, as
// text; "" when it cannot be determined.
std::string response_peer_ip(CURL* handle);

}  // namespace pellora
