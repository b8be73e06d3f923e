#include "common/tokens.h"

#include "core/http.h"
#include "core/text.h"

namespace pellora {

namespace {
struct Token {
  const char* text;
  const char* field;
};
// Order matters: a token that appears inside inserted data is replaced when its own turn comes.
constexpr Token kTokens[] = {
    {"{{firma}}", "company"},     {"{{imie}}", "contact_name"}, {"{{miasto}}", "city"},
    {"{{branza}}", "sector"},     {"{{strona}}", "website"},    {"{{company}}", "company"},
    {"{{name}}", "contact_name"}, {"{{city}}", "city"},         {"{{industry}}", "sector"},
    {"{{website}}", "website"},
};

}  // namespace

std::string fill_tokens(const std::string& tpl, const nlohmann::json& contact) {
  std::string out = tpl;
  for (const Token& t : kTokens)
    out = replace_all(std::move(out), t.text, json_text(contact, t.field));
  return out;
}

std::vector<std::string> footer_check(const std::string& footer) {
  std::string t = trim(footer);
  if (t.empty()) return {"Stopka jest pusta."};
  std::vector<std::string> warnings;
  if (utf8_length(t) < 20)
    warnings.push_back("Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce.");
  std::string low = to_lower_ascii(footer);
  bool letters = false;
  for (size_t i = 0; i + 1 < low.size(); ++i) {
    if (low[i] >= 'a' && low[i] <= 'z' && low[i + 1] >= 'a' && low[i + 1] <= 'z') {
      letters = true;
      break;
    }
  }
  if (!letters) warnings.push_back("Brak nazwy nadawcy.");
  return warnings;
}

}  // namespace pellora
