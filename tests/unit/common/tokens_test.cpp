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

}  // namespace
}  // namespace pellora
