// International domain names: a domain's ASCII form (labels in punycode, "xn--...") and its
// Unicode form, by IDNA 2008 with the UTS #46 mapping (non-transitional: "ß" stays "ß").
// Pure functions; safe on any thread. One implementation per platform (libidn2 on Linux, the
// system's own IDN functions on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// The ASCII form of a UTF-8 domain, mapped (lower case, NFC) and every non-ASCII label in
// punycode: "Łódź.pl" -> "xn--d-uga0v4h.pl". nullopt when the domain is not a valid
// international name (a disallowed character, an empty or overlong label, invalid UTF-8).
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The Unicode form of a domain whose labels may be in punycode: "xn--mller-kva.de" ->
// "müller.de". Only a form that converts back to the same ASCII form counts, so an "xn--" label
// that is not valid punycode, or that decodes to something no name could hold, gives nullopt.
std::optional<std::string> domain_to_unicode(std::string_view domain);

// An address in every written form of its domain, the address as given first: a domain with
// letters outside ASCII adds its ASCII form (and its Unicode form in NFC when the given one
// differs, as a decomposed "u" + diaeresis does), an ASCII domain with "xn--" labels adds its
// Unicode form when the punycode is valid. Nothing else of the address changes (fold its case
// first). An address without a domain is only itself.
std::vector<std::string> address_domain_forms(std::string_view address);

}  // namespace pellora
