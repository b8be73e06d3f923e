// Recipient tokens of subject and body templates, and the soft check of a legal footer.
// Pure functions; safe on any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pellora {

// Replaces {{firma}}/{{company}}, {{imie}}/{{name}}, {{miasto}}/{{city}},
// {{branza}}/{{industry}}, {{strona}}/{{website}} with the contact's company, contact_name,
// city, sector and website (missing or null: ""). Exact, case-sensitive forms only.
std::string fill_tokens(const std::string& tpl, const nlohmann::json& contact);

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
