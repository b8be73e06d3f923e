/*
 * Calls the market route handlers directly with hand-built requests, against a database set up
 * anew for each test in a temporary directory. The fixture creates two lists, one without a named
 * market and one on DE, so a write that reaches the wrong list shows up as a changed code. Tests
 * post a body, check the reply and then read the row back from the database. Tests about wording
 * save the interface language first, because the replies follow that setting.
 */
#include "compliance/api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/messages.h"
#include "compliance/markets.h"
#include "harness/temp_dir.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "harness/test_env.h"

namespace pellora {
namespace {

using test::TempDir;

class MarketRoutesTest : public ::testing::Test {
 protected:
  // The config directory and storage locations must point into dir_ before init_db() runs, so that
  // the database and saved settings land there and no state carries over between tests.
  void SetUp() override {
    pellora::test::set_env("XDG_CONFIG_HOME", dir_.file("config"));
    test::use_locations_in(dir_);
    init_db();
    Db conn = db();
    // No market is given, so the row takes the column default, which later tests expect to be GB.
    conn.run("INSERT INTO lists(name, created) VALUES('first', '2026-01-01T00:00:00+00:00')");
    first_ = conn.last_insert_id();
    conn.run(
        "INSERT INTO lists(name, market, created) "
        "VALUES('second', 'DE', '2026-01-01T00:00:00+00:00')");
    second_ = conn.last_insert_id();
  }

  static Reply post_market(long long lid, const std::string& body) {
    Request req;
    req.method = "POST";
    req.path = "/api/lists/" + std::to_string(lid) + "/market";
    // No router runs here, so the captured path parameter is filled in by hand alongside the path.
    req.path_params = {std::to_string(lid)};
    req.body = body;
    return api_list_market(req);
  }

  static std::string market_of_list(long long lid) {
    Db conn = db();
    std::optional<json> row = conn.query_one("SELECT market FROM lists WHERE id=?", lid);
    // The marker keeps a missing row distinct from any stored code.
    return row ? (*row)["market"].get<std::string>() : std::string("<none>");
  }

  TempDir dir_;
  long long first_ = 0, second_ = 0;
};

TEST_F(MarketRoutesTest, CatalogueCodeIsStoredOnThatListOnly) {
  Reply r = post_market(first_, R"({"market": "PL"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), (json{{"ok", true}}));
  EXPECT_EQ(market_of_list(first_), "PL");
  EXPECT_EQ(market_of_list(second_), "DE");
}

TEST_F(MarketRoutesTest, CodesOutsideTheCatalogueAreRefusedAndChangeNothing) {
  save_settings({{"lang", "pl"}});
  // Matching is exact: lower case, padding, a wrong type or a missing key all give the same 400.
  // An empty body and a JSON null count as naming no market, not as malformed input.
  const char* bodies[] = {
      R"({"market": "pl"})",
      R"({"market": "XX"})",
      R"({"market": ""})",
      R"({"market": " PL"})",
      R"({"market": null})",
      R"({"market": 48})",
      R"({"market": ["PL"]})",
      R"({"rynek": "PL"})",
      "{}",
      "null",
      "",
      R"({"market": "PL'; DROP TABLE lists; --"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Reply r = post_market(second_, body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body), (json{{"ok", false}, {"error", "Nieznany rynek."}, {"error_kod", "unknown_market"}}));
    EXPECT_EQ(market_of_list(second_), "DE");
  }
}

TEST_F(MarketRoutesTest, RefusalIsWordedInTheInterfaceLanguage) {
  save_settings({{"lang", "de"}});
  EXPECT_EQ(json::parse(post_market(first_, R"({"market": "gb"})").body)["error"],
            "Unknown market.");
}

TEST_F(MarketRoutesTest, BodyThatIsNotJsonIsRefusedWithStatus400) {
  // The last body is valid JSON but an array. Like the two malformed ones it must throw HttpError
  // instead of returning a reply.
  for (const char* body : {"market=PL", "{\"market\": \"PL\"", "[\"PL\"]"}) {
    SCOPED_TRACE(body);
    try {
      post_market(first_, body);
      ADD_FAILURE() << "accepted";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.reply.status, 400);
    }
    EXPECT_EQ(market_of_list(first_), "GB");
  }
}

TEST_F(MarketRoutesTest, ListIdThatNamesNoListChangesNothing) {
  // The id lies past both lists, so no row matches, yet the route still answers 200.
  Reply r = post_market(second_ + 100, R"({"market": "FR"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(market_of_list(first_), "GB");
  EXPECT_EQ(market_of_list(second_), "DE");
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM lists WHERE market='FR'"), 0);
}

TEST_F(MarketRoutesTest, CatalogueRouteAnswersInTheInterfaceLanguage) {
  save_settings({{"lang", "pl"}});
  json pl = json::parse(api_markets(Request{}).body);
  EXPECT_EQ(pl.size(), MARKETS().size());
  EXPECT_EQ(pl["GB"]["name"], "Wielka Brytania");
  // Italian has no catalogue texts of its own, so names fall back to English.
  save_settings({{"lang", "it"}});
  json other = json::parse(api_markets(Request{}).body);
  EXPECT_EQ(other["GB"]["name"], "United Kingdom");
  EXPECT_EQ(other["JP"]["law"], pl["JP"]["law"]);
}

TEST_F(MarketRoutesTest, RulesInfoRouteUsesTheInterfaceLanguage) {
  save_settings({{"lang", "pl"}});
  json pl = json::parse(api_rules_info(Request{}).body);
  EXPECT_EQ(pl["disclaimer"], RULES_DISCLAIMER().pl);
  EXPECT_EQ(pl["checked"], "2026-08");
  save_settings({{"lang", "en"}});
  EXPECT_EQ(json::parse(api_rules_info(Request{}).body)["disclaimer"], RULES_DISCLAIMER().en);
}

}  // namespace
}  // namespace pellora
