// Recipient tokens of subject and body templates, and the soft check of a legal footer.
// Pure functions; safe on any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// The names the built-in tokens may carry, both languages: firma/company, imie/name,
// miasto/city, branza/industry, strona/website.
using TokenNames = std::set<std::string, std::less<>>;
const TokenNames& builtin_token_names();

// Fills the tokens of a template with the contact's data in one pass over the template:
// {{firma}}/{{company}}, {{imie}}/{{name}}, {{miasto}}/{{city}}, {{branza}}/{{industry}},
// {{strona}}/{{website}} give the contact's company, contact_name, city, sector and website
// (missing or null: ""). A token may carry a fallback, {{name|there}}: the literal text after
// "|" is used when the field is empty or only white space ({{name|}} is the same as {{name}}).
// A fallback cannot contain "|", "{" or "}", and a token does not span lines. Names are exact
// and case-sensitive, with no spaces inside the braces. Anything else in braces is left as it
// is, and the inserted data is never read for tokens (a company named "{{city}}" stays so).
std::string fill_tokens(const std::string& tpl, const nlohmann::json& contact);

// The first token-shaped text of a template that is not a token it may use, as written (for
// example "{{ firma }}", "{{Name}}" or "{{imie|{{city}}"); nullopt when there is none.
// Token-shaped is "{{" and the first "}}" after it on the same line. It may be used when what
// stands between is `name` or `name|fallback`, with `name` in `allowed` and a fallback as
// fill_tokens takes it. Every template this accepts with the built-in names is filled whole by
// fill_tokens.
std::optional<std::string> first_unknown_token(std::string_view tpl, const TokenNames& allowed);

// One warning about a footer: a stable code (the page words it in its own language) and the
// Polish text that replies and the campaign have always carried.
struct FooterWarning {
  const char* code;
  const char* text;
};

// The footer warnings, code beside text; each code stands for exactly one text.
inline constexpr FooterWarning FOOTER_EMPTY = {"footer_empty", "Stopka jest pusta."};
inline constexpr FooterWarning FOOTER_SHORT = {
    "footer_short", "Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce."};
inline constexpr FooterWarning FOOTER_NO_NAME = {"footer_no_name", "Brak nazwy nadawcy."};

// Warnings about a footer in the order they are shown, empty when there is nothing to say.
std::vector<FooterWarning> footer_warnings(const std::string& footer);

// The same warnings as their Polish texts alone.
std::vector<std::string> footer_check(const std::string& footer);

// The reply members of a footer check: "footer_warnings" (the texts) and "footer_warnings_kod"
// (their codes, in the same order).
nlohmann::json footer_warning_members(const std::string& footer);

}  // namespace pellora
