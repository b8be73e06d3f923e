#include "common/address.h"

#include <algorithm>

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
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// Unicode's White_Space characters outside ASCII (the set has not changed since Unicode 6.3).
bool is_unicode_space(char32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether UTF-8 text holds one of them. Bytes that do not form a sequence are passed over.
bool has_unicode_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (len == 1 || i + len > s.size()) {
      ++i;
      continue;
    }
    char32_t c = lead & (0x7F >> len);
    bool sequence = true;
    for (size_t k = 1; k < len && sequence; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      sequence = (b & 0xC0) == 0x80;
      c = (c << 6) | (b & 0x3F);
    }
    if (!sequence) {
      ++i;
      continue;
    }
    if (is_unicode_space(c)) return true;
    i += len;
  }
  return false;
}

// A top-level label: two or more ASCII letters, or an internationalised one in its ASCII form
// ("xn--" and letters, digits and hyphens, RFC 5890).
bool valid_top_label(std::string_view label) {
  if (label.size() >= 2 && std::all_of(label.begin(), label.end(), is_ascii_letter)) return true;
  if (label.size() <= 4 || to_lower_ascii(label.substr(0, 4)) != "xn--") return false;
  return std::all_of(label.begin() + 4, label.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-'; });
}
}  // namespace

bool valid_email(std::string_view text) {
  std::string_view s = trim_view(text);
  size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (s.find('@', at + 1) != std::string_view::npos) return false;
  // Control characters (a NUL arrives easily as \u0000 in JSON) would cut or bend an address
  // in the SMTP envelope; white space of any kind has no place in an address.
  for (unsigned char c : s)
    if (is_space(c) || c < 0x20 || c == 0x7f) return false;
  if (has_unicode_space(s)) return false;
  // The domain: two or more labels, each of 1 to 63 characters without a hyphen at either edge
  // (RFC 1035), the last of them a top-level label. A non-ASCII label's ASCII form is longer
  // than the label, so a label over 63 characters is too long in any form.
  std::string_view domain = s.substr(at + 1);
  size_t labels = 0;
  for (size_t from = 0;; ++labels) {
    const size_t dot = domain.find('.', from);
    const std::string_view label =
        domain.substr(from, dot == std::string_view::npos ? domain.npos : dot - from);
    if (label.empty() || utf8_length(label) > 63 || label.front() == '-' || label.back() == '-')
      return false;
    if (dot == std::string_view::npos) return labels >= 1 && valid_top_label(label);
    from = dot + 1;
  }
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
