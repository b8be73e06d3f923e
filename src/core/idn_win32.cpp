#include "core/idn.h"
#include "core/text.h"
#include "core/utf16_win32.h"

namespace pellora {

namespace {

// A domain name is at most 253 characters in its ASCII form; its Unicode form is no longer.
constexpr int kMaxName = 256;

std::optional<std::wstring> wide_name(std::string_view domain) {
  if (domain.empty() || domain.find('\0') != std::string_view::npos || !is_valid_utf8(domain))
    return std::nullopt;
  std::wstring w = widen(domain);
  if (w.empty()) return std::nullopt;
  return w;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::optional<std::wstring> in = wide_name(domain);
  if (!in) return std::nullopt;
  // An ASCII name is passed through as it is; its "xn--" labels must still be punycode, as
  // libidn2 requires on the other platforms.
  wchar_t check[kMaxName];
  if (to_lower_ascii(domain).find("xn--") != std::string::npos) {
    if (IdnToUnicode(0, in->c_str(), static_cast<int>(in->size()), check, kMaxName) <= 0)
      return std::nullopt;
  }
  wchar_t out[kMaxName];
  const int n = IdnToAscii(0, in->c_str(), static_cast<int>(in->size()), out, kMaxName);
  if (n <= 0) return std::nullopt;
  return to_lower_ascii(utf8_of(std::wstring_view(out, static_cast<size_t>(n))));
}

std::optional<std::string> domain_to_unicode(std::string_view domain) {
  // The ACE prefix and the labels in lower case: Windows' conversion does not take an
  // upper-case "XN--" for one, where a name's case means nothing.
  const std::string lower = to_lower_ascii(domain);
  std::optional<std::wstring> in = wide_name(lower);
  if (!in) return std::nullopt;
  wchar_t out[kMaxName];
  const int n = IdnToUnicode(0, in->c_str(), static_cast<int>(in->size()), out, kMaxName);
  if (n <= 0) return std::nullopt;
  // Only a form that leads back to the same ASCII form is the name's Unicode form.
  std::string unicode = utf8_lower(utf8_of(std::wstring_view(out, static_cast<size_t>(n))));
  std::optional<std::string> back = domain_to_ascii(unicode);
  if (!back || *back != to_lower_ascii(domain)) return std::nullopt;
  return unicode;
}

}  // namespace pellora
