/*
 * Checks two text helpers that need no database: filling {{...}} tokens from a contact's JSON
 * fields, and warning about a weak sender footer. The footer warnings are tested both as plain
 * texts and as the pair of reply members that carries texts and codes.
 */
#include "common/tokens.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(FillTokens, ReplacesBothNamesOfEachFieldAndNothingElse) {
  const nlohmann::json contact = {{"company", "Acme"},
                                  {"contact_name", "Anna"},
                                  {"city", ""},
                                  {"sector", "Motoryzacja"},
                                  {"website", nullptr}};
  struct Case {
    const char* tpl;
    const char* want;
  };
  // Empty and null fields both insert nothing. Names must match exactly: a capital letter, inner
  // spaces or a missing brace leave the token as it stands.
  const Case cases[] = {
      {"Dzien dobry {{firma}} z {{city}}", "Dzien dobry Acme z "},
      {"{{imie}}/{{name}} {{branza}}/{{industry}}", "Anna/Anna Motoryzacja/Motoryzacja"},
      {"{{strona}}{{website}}.", "."},
      {"{{Firma}} {{ firma }} {{firma} {unknown}", "{{Firma}} {{ firma }} {{firma} {unknown}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_tokens(c.tpl, contact), c.want) << c.tpl;
}

TEST(FillTokens, MissingFieldsAreEmptyAndInsertedTokensFollowTheFixedOrder) {
  EXPECT_EQ(fill_tokens("[{{strona}}]", nlohmann::json::object()), "[]");
  // A later token inside earlier data is replaced on its turn; an earlier one is not.
  const nlohmann::json tricky = {{"company", "{{city}} & {{firma}}"}, {"city", "Gdansk"}};
  // The company goes in first and gives "{{city}} & {{firma}}". The later city step then fills
  // {{city}}, but the step for {{firma}} is already over, so that one stays.
  EXPECT_EQ(fill_tokens("{{firma}}", tricky), "Gdansk & {{firma}}");
}

TEST(FooterCheck, WarnsInOrderAndNeverBlocks) {
  using V = std::vector<std::string>;
  const std::string kShort = "Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce.";
  const std::string kNoName = "Brak nazwy nadawcy.";
  struct Case {
    std::string footer;
    V want;
  };
  // A blank footer gives one warning and skips the other checks. The length and the name are
  // judged separately: "ab" is only too short, 25 digits only lack a name, and "12" gets both,
  // length first.
  const Case cases[] = {
      {"   ", {"Stopka jest pusta."}},
      {"", {"Stopka jest pusta."}},
      {"ab", {kShort}},
      {"1234567890123456789012345", {kNoName}},
      {"12", {kShort, kNoName}},
      {"Firma Przykladowa sp. z o.o., NIP 123", {}},
      {"  Żółćęąśńź  ", {kShort, kNoName}},  // letters, but none of them ASCII
      {"ŻÓŁĆ Krótka Firma Sp. z o.o.", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(footer_check(c.footer), c.want) << c.footer;
}

// The page translates a warning by its code, so a code must always come with the same text and
// the two reply members must stay in step.
TEST(FooterCheck, EachWarningCodeStandsForExactlyOneText) {
  struct Case {
    std::string footer;
    std::vector<std::pair<std::string, std::string>> want;  // code, text
  };
  const Case cases[] = {
      {"", {{"footer_empty", "Stopka jest pusta."}}},
      {"ab", {{"footer_short", "Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce."}}},
      {"1234567890123456789012345", {{"footer_no_name", "Brak nazwy nadawcy."}}},
      {"12",
       {{"footer_short", "Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce."},
        {"footer_no_name", "Brak nazwy nadawcy."}}},
      {"Firma Przykladowa sp. z o.o., NIP 123", {}},
  };
  for (const Case& c : cases) {
    // Both start as arrays, not null, because a good footer must still produce two empty lists.
    // They are filled in the same order, so a text and its code share one index.
    nlohmann::json texts = nlohmann::json::array(), codes = nlohmann::json::array();
    for (const auto& [code, text] : c.want) {
      codes.push_back(code);
      texts.push_back(text);
    }
    EXPECT_EQ(footer_warning_members(c.footer),
              (nlohmann::json{{"footer_warnings", texts}, {"footer_warnings_kod", codes}}))
        << c.footer;
  }
  const FooterWarning all[] = {FOOTER_EMPTY, FOOTER_SHORT, FOOTER_NO_NAME};
  for (const FooterWarning& a : all)
    for (const FooterWarning& b : all)
      if (&a != &b) {
        EXPECT_STRNE(a.code, b.code);
        EXPECT_STRNE(a.text, b.text);
      }
}

}  // namespace
}  // namespace pellora
