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

// Warnings about a footer (Polish texts), empty when there is nothing to say.
std::vector<std::string> footer_check(const std::string& footer);

}  // namespace pellora
