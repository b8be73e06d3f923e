#include "common/address.h"

#include "core/clock.h"
#include "core/random.h"
#include "core/text.h"

namespace pellora {

const std::set<std::string, std::less<>>& ROLE_PREFIXES() {
  static const std::set<std::string, std::less<>> kPrefixes = {
      "admin",     "afspraak",     "biuro",   "bonjour", "contact",  "email",    "enquiries",
      "enquiry",   "general",      "hallo",   "hello",   "help",     "info",     "kantoor",
      "kontakt",   "mail",         "office",  "post",    "praktijk", "receptie", "recepcja",
      "reception", "reservations", "sales",   "salon",   "service",  "sprzedaz", "studio",
      "support",   "team",         "verkoop", "welcome"};
  return kPrefixes;
}

namespace {
bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool valid_email(std::string_view text) {
  std::string_view s = trim_view(text);
  size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (s.find('@', at + 1) != std::string_view::npos) return false;
  // Control characters (a NUL arrives easily as \u0000 in JSON) would cut or bend an address
  // in the SMTP envelope.
  for (unsigned char c : s)
    if (is_space(c) || c < 0x20 || c == 0x7f) return false;
  // Domain: one or more characters, ".", then two or more ASCII letters to the end. The dot
  // must stand right before the final run of letters, with something in front of it.
  std::string_view domain = s.substr(at + 1);
  size_t letters = 0;
  while (letters < domain.size() && is_ascii_letter(domain[domain.size() - 1 - letters])) ++letters;
  if (letters < 2 || letters >= domain.size()) return false;
  size_t dot = domain.size() - 1 - letters;
  return domain[dot] == '.' && dot >= 1;
}

const char* address_kind(std::string_view address) {
  std::string local = to_lower_ascii(trim_view(address.substr(0, address.find('@'))));
  std::string_view whole = local;
  std::string_view first = whole.substr(0, whole.find_first_of("._-+"));
  const auto& roles = ROLE_PREFIXES();
  return (roles.count(first) || roles.count(whole)) ? "role" : "named";
}

std::string classify_address(std::string_view address) { return address_kind(address); }

std::string domain_of(const std::string& address) {
  std::string s = trim(utf8_lower(address));
  size_t at = s.find('@');
  if (at == std::string::npos || s.find('@', at + 1) != std::string::npos) return std::string();
  std::string d = s.substr(at + 1);
  size_t b = d.find_first_not_of(" .");
  if (b == std::string::npos) return std::string();
  size_t e = d.find_last_not_of(" .");
  return d.substr(b, e - b + 1);
}

std::string now_iso() { return iso_utc(static_cast<int64_t>(system_clock().now())); }

std::string new_token() { return uuid4_hex().substr(0, 12); }

std::vector<std::string> new_tokens(size_t n) {
  // 48 random bits per token, as in the first 12 hexadecimal digits of a version-4 identifier.
  std::string bytes = secure_random_bytes(6 * n);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(hex_lower(std::string_view(bytes).substr(6 * i, 6)));
  return out;
}

}  // namespace pellora
