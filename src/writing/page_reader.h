// Reading a recipient's public website into a short plain-text digest, behind the public-address
// guard: every hop's address is checked before it is requested and the connected peer after.
// Stateless and safe on any thread: every fetch has its own client context.
#pragma once

#include <optional>
#include <string>

#include "core/http.h"

namespace pellora {

// Either the digest (at most max_chars characters) or a Polish reason why the page was not read.
// A reason also carries its stable code and its variable parts by name, by which the page words
// it in its own language (the guard's reason inside as "guard" with "guard_kod").
struct PageText {
  std::optional<std::string> text;
  std::optional<std::string> reason;
  std::string reason_code{};
  json reason_param = json::object();
};

// Never fails towards its caller: every failure is a reason.
PageText fetch_page_text(const std::string& url, int timeout_seconds = 8, size_t max_chars = 6000);

// The address guard: nullopt when the address may be fetched, else the guard's reason
// ("nieprawidlowy adres", "adres lokalny", "nie da sie rozwiazac adresu", "adres w sieci
// prywatnej").
std::optional<std::string> _is_public_url(const std::string& url);

// True for an address of a refused class (private, loopback, link-local, reserved, multicast,
// unspecified) and for any text that is not an IPv4 or IPv6 address.
bool _ip_is_private(const std::string& ip);

}  // namespace pellora
