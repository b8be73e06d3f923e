#include <idn2.h>

#include <memory>

#include "core/idn.h"
#include "core/text.h"

namespace pellora {

namespace {

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};
using Idn2Text = std::unique_ptr<char, Idn2Free>;

// libidn2 reads NUL-terminated text: a domain with a NUL inside is no name.
std::optional<std::string> terminated(std::string_view domain) {
  if (domain.empty() || domain.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(domain);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::optional<std::string> in = terminated(domain);
  if (!in || !is_valid_utf8(*in)) return std::nullopt;
  char* out = nullptr;
  if (idn2_to_ascii_8z(in->c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
    return std::nullopt;
  Idn2Text owned(out);
  return to_lower_ascii(owned.get());
}

std::optional<std::string> domain_to_unicode(std::string_view domain) {
  std::optional<std::string> in = terminated(domain);
  if (!in) return std::nullopt;
  char* out = nullptr;
  if (idn2_to_unicode_8z8z(in->c_str(), &out, 0) != IDN2_OK) return std::nullopt;
  Idn2Text owned(out);
  // The decoder checks the punycode itself but not what it decodes to ("xn--a" gives an empty
  // label): the way back to ASCII applies every rule of a name.
  std::string unicode = utf8_lower(owned.get());
  std::optional<std::string> back = domain_to_ascii(unicode);
  if (!back || *back != to_lower_ascii(*in)) return std::nullopt;
  return unicode;
}

}  // namespace pellora
