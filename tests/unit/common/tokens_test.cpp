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

TEST(FillTokens, MissingFieldsAreEmpty) {
  EXPECT_EQ(fill_tokens("[{{strona}}]", nlohmann::json::object()), "[]");
  EXPECT_EQ(fill_tokens("[{{strona|www}}]", nlohmann::json::object()), "[www]");
}

// Data from an imported file is inserted as it is and never read for tokens: a company named
// after a token must not pull another field (or a fallback) into the message.
TEST(FillTokens, ContactDataIsNeverReadForTokens) {
  const nlohmann::json contact = {{"company", "{{city}} & {{firma}}"},
                                  {"contact_name", "{{website|x}}"},
                                  {"city", "Gdansk"},
                                  {"sector", "{{"},
                                  {"website", "}}"}};
  struct Case {
    const char* tpl;
    const char* want;
  };
  const Case cases[] = {
      {"{{firma}}", "{{city}} & {{firma}}"},
      {"{{company}} / {{name|Sir}}", "{{city}} & {{firma}} / {{website|x}}"},
      // Data that opens and closes braces around a later token leaves that token to be filled.
      {"{{branza}}{{miasto}}{{strona}}", "{{Gdansk}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_tokens(c.tpl, contact), c.want) << c.tpl;
}

TEST(FillTokens, FallbackStandsInOnlyForAnEmptyField) {
  const nlohmann::json contact = {{"company", "Acme"},
                                  {"contact_name", ""},
                                  {"city", "  "},
                                  {"sector", "IT"},
                                  {"website", nullptr}};
  struct Case {
    const char* tpl;
    const char* want;
  };
  const Case cases[] = {
      {"Hello {{name|there}},", "Hello there,"},
      {"Dzien dobry {{imie|Panie}}", "Dzien dobry Panie"},
      {"Dzien dobry {{imie|Państwo}}!", "Dzien dobry Państwo!"},
      {"{{company|your firm}} / {{firma|x}}", "Acme / Acme"},
      {"{{industry| any trade }}", "IT"},
      // A field of white space only is empty for a fallback; a plain token inserts it as it is.
      {"[{{city|your city}}] [{{miasto}}]", "[your city] [  ]"},
      {"{{website|our site}} {{strona|}}.", "our site ."},
      {"Hello {{name|}},", "Hello ,"},
      {"{{branza|}}", "IT"},
      {"{{firma}}{{imie|Sir}}{{firma}}", "AcmeSirAcme"},
      {"Hello {{name| there }}", "Hello  there "},  // literal, spaces included
      // No escape: a fallback with "|", "{" or "}", and a token across lines, are no tokens.
      {"{{name|a|b}} {{name|a}b}} {{name|\nthere}}", "{{name|a|b}} {{name|a}b}} {{name|\nthere}}"},
      {"{{Name|x}} {{ name|x}} {{name |x}} {{|x}}", "{{Name|x}} {{ name|x}} {{name |x}} {{|x}}"},
      // A stray brace before a token keeps itself and the token is filled.
      {"{{{firma}}} {{{name|Sir}}}", "{Acme} {Sir}"},
      {"{{imie|{{firma}}}}", "{{imie|Acme}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_tokens(c.tpl, contact), c.want) << c.tpl;
}

// What a save refuses: every text from "{{" to the first "}}" on its line must be one of the
// tokens, with or without a fallback; the first that is not is named as written.
TEST(FirstUnknownToken, NamesTheFirstTokenShapedTextThatIsNoToken) {
  struct Case {
    const char* tpl;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"Dzien dobry {{imie|Panstwo}} z {{firma}} ({{miasto}}, {{branza}}, {{strona}})",
       std::nullopt},
      {"Hello {{name|there}} of {{company}} in {{city}}: {{industry}}, {{website|}}", std::nullopt},
      {"Single {braces} and {{ unclosed, {{ across\nlines }} stay", std::nullopt},
      {"}} {{firma}} }}", std::nullopt},
      {"{{Name}} {{unknown_token}}", "{{Name}}"},
      {"Hello {{name}}, {{unknown_token}}", "{{unknown_token}}"},
      {"{{ firma }}", "{{ firma }}"},
      {"{{Firma}}", "{{Firma}}"},
      {"{{}}", "{{}}"},
      {"{{name|a|b}}", "{{name|a|b}}"},
      {"{{name|a}b}}", "{{name|a}b}}"},
      {"{{{firma}}}", "{{{firma}}"},
      {"{{imie|{{firma}}}}", "{{imie|{{firma}}"},
      {"{{ {{firma}}", "{{ {{firma}}"},
      {"fine {{firma}}\nthen {{email}}", "{{email}}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(first_unknown_token(c.tpl, builtin_token_names()), c.want) << c.tpl;
}

TEST(FirstUnknownToken, AllowsExactlyTheNamesItIsGiven) {
  const TokenNames only_nip = {"nip"};
  EXPECT_EQ(first_unknown_token("{{nip}} {{nip|brak}}", only_nip), std::nullopt);
  EXPECT_EQ(first_unknown_token("{{nip}} {{firma}}", only_nip), "{{firma}}");
  EXPECT_EQ(first_unknown_token("{{firma}}", TokenNames{}), "{{firma}}");
  const TokenNames want = {"branza",   "city",   "company", "firma",  "imie",
                           "industry", "miasto", "name",    "strona", "website"};
  EXPECT_EQ(builtin_token_names(), want);
}

// A template the save accepts is filled whole: no token-shaped text is left for a recipient.
TEST(FirstUnknownToken, AcceptedTemplatesAreFilledWhole) {
  const nlohmann::json full = {{"company", "Acme"},
                               {"contact_name", "Anna"},
                               {"city", "Lodz"},
                               {"sector", "IT"},
                               {"website", "acme.pl"}};
  const nlohmann::json empty = nlohmann::json::object();
  const char* accepted[] = {
      "{{firma}}{{imie}}{{miasto}}{{branza}}{{strona}}",
      "{{company|a}}{{name|b}}{{city|c}}{{industry|d}}{{website|}}",
      "x {{ y\n}} {{name|Sir}} {z}",
  };
  for (const char* tpl : accepted) {
    ASSERT_EQ(first_unknown_token(tpl, builtin_token_names()), std::nullopt) << tpl;
    for (const nlohmann::json& contact : {full, empty})
      EXPECT_EQ(first_unknown_token(fill_tokens(tpl, contact), TokenNames{}), std::nullopt)
          << tpl << " " << contact.dump();
  }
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
