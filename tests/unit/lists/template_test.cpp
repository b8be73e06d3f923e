// The save of a list's message: a token the program does not know is refused, named, and
// nothing is stored; the known tokens, with or without a fallback, are saved.
#include <gtest/gtest.h>

#include <string>

#include "harness/db_fixture.h"
#include "lists/api.h"
#include "lists/lists.h"

namespace pellora {
namespace {

class TemplateSaveTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    json made = body_of(utworz_liste_z_csv("Lista", "PL", "targi", "email\na@firma.pl\n"));
    lid_ = std::to_string(made["id"].get<long long>());
    save({{"subject_tpl", "Oferta"},
          {"body_tpl", "Dzien dobry {{imie|Panstwo}}"},
          {"footer", "Firma Przykladowa sp. z o.o."}});
  }
  Reply save(const json& body) { return call(api_list_template, body.dump(), {lid_}); }
  json stored() {
    Db conn = db();
    return *conn.query_one("SELECT subject_tpl, body_tpl, footer FROM lists WHERE id = ?1",
                           std::stoll(lid_));
  }
  std::string lid_;
};

TEST_F(TemplateSaveTest, RefusesAnUnknownTokenNamedAndStoresNothing) {
  const json before = stored();
  struct Case {
    json body;
    const char* token;
  };
  const Case cases[] = {
      {{{"subject_tpl", "{{Name}} {{unknown_token}}"}, {"body_tpl", "Hello"}}, "{{Name}}"},
      {{{"subject_tpl", "Hello {{name}}"}, {"body_tpl", "x {{unknown_token}}"}},
       "{{unknown_token}}"},
      {{{"subject_tpl", ""}, {"body_tpl", "{{ firma }}"}}, "{{ firma }}"},
      {{{"subject_tpl", "{{firma|a|b}}"}, {"body_tpl", "{{email}}"}}, "{{firma|a|b}}"},
  };
  for (const Case& c : cases) {
    json body = c.body;
    body["footer"] = "Inna stopka, ktora nie moze sie zapisac";
    Reply r = save(body);
    EXPECT_EQ(r.status, 400) << body.dump();
    json reply = body_of(r);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error_kod"], "unknown_token");
    EXPECT_EQ(reply["token"], c.token);
    EXPECT_EQ(reply["error_param"], (json{{"token", c.token}}));
    // The text names the token (in the interface language, English by default) and the tokens
    // that may be used instead.
    const std::string text = reply["error"];
    EXPECT_NE(text.find(std::string("template: ") + c.token + ". Allowed: {{company}}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("{{name|there}}"), std::string::npos) << text;
    EXPECT_EQ(stored(), before) << body.dump();
  }
}

TEST_F(TemplateSaveTest, TheRefusalIsInPolishForAPolishInterface) {
  save_settings({{"lang", "pl"}});
  json reply = body_of(save({{"subject_tpl", "{{Firma}}"}, {"body_tpl", "x"}, {"footer", ""}}));
  EXPECT_EQ(reply["error"],
            "Nieznane pole w szablonie: {{Firma}}. Dozwolone: {{firma}}, {{imie}}, {{miasto}}, "
            "{{branza}}, {{strona}} (lub {{company}}, {{name}}, {{city}}, {{industry}}, "
            "{{website}}), takze z zastepstwem, np. {{imie|Panstwo}}.");
}

TEST_F(TemplateSaveTest, SavesTheKnownTokensWithOrWithoutAFallback) {
  const json body = {{"subject_tpl", "{{company|Your firm}}: {{city}}"},
                     {"body_tpl", "Hello {{name|there}},\n{{firma}} {{branza|}} {{strona}} {x}"},
                     {"footer", "ab"}};
  Reply r = save(body);
  ASSERT_EQ(r.status, 200) << r.body;
  json reply = body_of(r);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["footer_warnings_kod"], json::array({"footer_short"}));
  EXPECT_EQ(stored(), body);
}

}  // namespace
}  // namespace pellora
