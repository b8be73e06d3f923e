// Address functions used across the program (syntax, role or person, domain), the stored
// timestamp form and the per-contact unsubscribe token. Pure functions; safe on any thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// Local parts (or their first words) that mark a function mailbox (searchable by view).
const std::set<std::string, std::less<>>& ROLE_PREFIXES();

// After trimming: one or more characters other than "@", white space (ASCII or Unicode) and
// control characters, "@", and a domain of two or more labels (each 1 to 63 characters, no
// hyphen at either edge) whose last label is two or more ASCII letters or an internationalised
// label in ASCII form ("xn--...").
bool valid_email(std::string_view text);
// "role" for a function mailbox, "named" for a person's.
std::string classify_address(std::string_view address);
// The same without a copy.
const char* address_kind(std::string_view address);
// Lower-case domain of an address, "" when it has none.
std::string domain_of(const std::string& address);
// Current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00".
std::string now_iso();
// 12 lower-case hexadecimal characters from a new random identifier.
std::string new_token();
// n tokens from one draw of the secure random source (imports make many at once).
std::vector<std::string> new_tokens(size_t n);

}  // namespace pellora
