// The production wiring of generation, as far as it can run without any network: the page
// reader behind the address guard, the clock, and the sample route without a key.
#include <gtest/gtest.h>

#include "harness/db_fixture.h"
#include "writing/body.h"

namespace pellora {
namespace {

// Checks the callables that generation gets in production and then the sample route that uses
// them. The page reader is given addresses it must turn down with a reason, and the route runs
// without a key, so it ends at the filled model before the AI or the page is asked.
TEST(DefaultGenerationDeps, PagesGoThroughTheAddressGuard) {
  GenerationDeps deps = default_generation_deps();
  // Calling an empty std::function throws, so the test stops here if one is missing.
  ASSERT_TRUE(deps.call_ai);
  ASSERT_TRUE(deps.fetch_page);
  ASSERT_TRUE(deps.seconds_now);
  struct Case {
    const char* url;
    const char* reason;
  };
  const Case cases[] = {
      {"", "brak adresu strony"},
      {"http://169.254.169.254/latest/meta-data/", "pominieto adres (adres w sieci prywatnej)"},
      {"http://router.lan/", "pominieto adres (adres lokalny)"},
  };
  for (const Case& c : cases) {
    PageText page = deps.fetch_page(c.url);
    EXPECT_FALSE(page.text) << c.url;
    EXPECT_EQ(page.reason, c.reason) << c.url;
  }
  const double a = deps.seconds_now();
  const double b = deps.seconds_now();
  // Equal readings are allowed, as two calls may fall within one clock step.
  EXPECT_LE(a, b);
}

class SampleRouteWiring : public test::DbTest {};

TEST_F(SampleRouteWiring, WithoutAKeyTheRouteAnswersTheFilledModel) {
  {
    Db conn = db();
    // The contact below refers to this list as 1, which relies on a new database giving the first
    // row that id.
    conn.run(
        "INSERT INTO lists (name, market, created, subject_tpl, body_tpl, read_website) "
        "VALUES ('L', 'FR', '2026-01-01T00:00:00+00:00', 'Pour {{firma}}', 'Bonjour {{imie}}', 1)");
    // No status is given, so the column's default has to make the contact pending for the route to
    // find it.
    conn.run(
        "INSERT INTO contacts (list_id, company, contact_name, email, website, token) "
        "VALUES (1, 'Societe', 'Claire', 'c@societe.example', 'http://10.0.0.1/', 'abc')");
  }
  json j = body_of(call(api_list_sample, "{}", {"1"}));
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["subject"], "Pour Societe");
  EXPECT_EQ(j["body"], "Bonjour Claire");
  EXPECT_EQ(j["note"], "BRAK_KLUCZA");
  EXPECT_EQ(j["diag"]["page_requested"], true);
  EXPECT_EQ(j["diag"]["page_read"], false);
  // No provider was saved, so this is the default one.
  EXPECT_EQ(j["diag"]["provider"], "anthropic");
}

}  // namespace
}  // namespace pellora
