#include "core/idn.h"

#include <algorithm>

#include "core/text.h"

namespace pellora {

namespace {

bool has_non_ascii(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether a label of the domain starts with the ACE prefix, in any case.
bool has_ace_label(std::string_view domain) {
  for (size_t from = 0; from <= domain.size();) {
    size_t dot = domain.find('.', from);
    std::string_view label =
        domain.substr(from, dot == std::string_view::npos ? domain.npos : dot - from);
    if (label.size() > 4 && to_lower_ascii(label.substr(0, 4)) == "xn--") return true;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> address_domain_forms(std::string_view address) {
  std::vector<std::string> forms = {std::string(address)};
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos || at + 1 >= address.size()) return forms;
  const std::string_view local = address.substr(0, at + 1);  // with the "@"
  const std::string_view domain = address.substr(at + 1);
  auto add = [&](const std::optional<std::string>& d) {
    if (!d) return;
    std::string form = std::string(local) + *d;
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
  };
  if (has_non_ascii(domain)) {
    std::optional<std::string> ascii = domain_to_ascii(domain);
    add(ascii);
    if (ascii) add(domain_to_unicode(*ascii));
  } else if (has_ace_label(domain)) {
    add(domain_to_unicode(domain));
  }
  return forms;
}

}  // namespace pellora
