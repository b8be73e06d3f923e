/*
 * Fills recipient placeholders in mail templates and gives soft warnings about a sender's footer.
 * fill_tokens runs the whole template through a fixed table of placeholders, one replacement pass
 * per entry. The footer rules live in footer_warnings alone; footer_check and
 * footer_warning_members just reshape its result, so a new rule added there reaches both. No state
 * is shared, and the functions may be called in any order.
 */
#include "common/tokens.h"

#include "core/http.h"
#include "core/text.h"

namespace pellora {

namespace {
// Pairs a placeholder as typed in a template with the contact field that replaces it. Polish and
// English spellings of the same placeholder are separate entries that point to one field.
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

// Each pass works on the result of the one before. With the company "{{city}} Bakery" and the city
// "Lodz", {{firma}} ends up as "Lodz Bakery", because {{city}} has its turn later. A city of
// "{{firma}}" inserted for {{miasto}} stays as it is, because that turn is over. Text in double
// braces that is not in the table is left untouched.
std::string fill_tokens(const std::string& tpl, const nlohmann::json& contact) {
  std::string out = tpl;
  for (const Token& t : kTokens)
    out = replace_all(std::move(out), t.text, json_text(contact, t.field));
  return out;
}

std::vector<FooterWarning> footer_warnings(const std::string& footer) {
  std::string t = trim(footer);
  // A footer of nothing but white space counts as empty, and this one warning stands alone: the
  // checks below would only repeat that something is missing.
  if (t.empty()) return {FOOTER_EMPTY};
  std::vector<FooterWarning> warnings;
  // The length is counted in characters and not bytes, so accented letters do not make a footer
  // look longer. Nineteen characters give the warning, twenty do not.
  if (utf8_length(t) < 20) warnings.push_back(FOOTER_SHORT);
  std::string low = to_lower_ascii(footer);
  bool letters = false;
  // Looks for two neighbouring letters from a to z as a rough sign of a name. "Sp 12" passes this
  // test and is merely short, while "12-345" gets both warnings. Writing i + 1 on the left avoids
  // subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < low.size(); ++i) {
    if (low[i] >= 'a' && low[i] <= 'z' && low[i + 1] >= 'a' && low[i + 1] <= 'z') {
      letters = true;
      break;
    }
  }
  // Added after the length warning, which fixes the order in which the two are shown.
  if (!letters) warnings.push_back(FOOTER_NO_NAME);
  return warnings;
}

// For callers that know the warnings by their text alone; an empty result means that there is
// nothing to warn about.
std::vector<std::string> footer_check(const std::string& footer) {
  std::vector<std::string> texts;
  for (const FooterWarning& w : footer_warnings(footer)) texts.push_back(w.text);
  return texts;
}

nlohmann::json footer_warning_members(const std::string& footer) {
  nlohmann::json texts = nlohmann::json::array();
  nlohmann::json codes = nlohmann::json::array();
  // Both arrays grow in the same step, so the code at an index always belongs to the text at that
  // index.
  for (const FooterWarning& w : footer_warnings(footer)) {
    texts.push_back(w.text);
    codes.push_back(w.code);
  }
  // The two members are present even without warnings, as empty arrays, so the page need not test
  // for them.
  return {{"footer_warnings", texts}, {"footer_warnings_kod", codes}};
}

}  // namespace pellora
