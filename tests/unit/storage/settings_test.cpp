#include "storage/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/settings_api.h"
#include "core/paths.h"
#include "harness/temp_dir.h"
#include "harness/test_env.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/secrets.h"

namespace pellora {
namespace {

using test::TempDir;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pellora::test::set_env("XDG_CONFIG_HOME", dir_.file("config"));
    test::use_locations_in(dir_);
    init_db();
  }
  std::string stored(const std::string& key) {
    Db conn = db();
    auto row = conn.query_one("SELECT v FROM settings WHERE k = ?1", key);
    return row ? (*row)["v"].get<std::string>() : std::string("<absent>");
  }
  json post(const std::string& body) {
    Request req;
    req.method = "POST";
    req.path = "/api/settings";
    req.body = body;
    Reply r = api_settings(req);
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body);
  }
  TempDir dir_;
};

TEST_F(SettingsTest, FreshDatabaseGivesExactlyTheDefaults) {
  EXPECT_EQ(DEFAULT_SETTINGS().size(), 43u);
  EXPECT_EQ(get_settings(), DEFAULT_SETTINGS());
}

TEST_F(SettingsTest, LanguageOutsideTheSixteenIsStoredAsEnglish) {
  struct Case {
    const char* given;
    const char* kept;
  };
  for (const Case& c :
       {Case{"ja", "ja"}, Case{"ar", "ar"}, Case{"xx", "en"}, Case{"PL", "en"}, Case{"", "en"}}) {
    save_settings({{"lang", c.given}});
    EXPECT_EQ(get_settings()["lang"], c.kept) << c.given;
  }
}

TEST_F(SettingsTest, SecretsAreStoredProtectedAndNeverOverwrittenWithNothing) {
  post(R"({"smtp_pass": "Tajne-Hasło"})");
  EXPECT_TRUE(is_encrypted(stored("smtp_pass")));
  EXPECT_EQ(stored("smtp_pass").find("Tajne"), std::string::npos);
  EXPECT_EQ(get_settings()["smtp_pass"], "Tajne-Hasło");
  post(R"({"smtp_pass": "", "api_key": "", "from_name": "Ala"})");
  save_settings({{"smtp_pass", ""}});
  EXPECT_EQ(get_settings()["smtp_pass"], "Tajne-Hasło");
  EXPECT_EQ(stored("api_key"), "<absent>");
  EXPECT_EQ(get_settings()["from_name"], "Ala");
}

TEST_F(SettingsTest, UnknownKeysAreIgnoredAndValuesKeepTheirTextForm) {
  json reply = post(R"({"no_such_key": "x", "daily_cap": 30, "schedule_on": true,
                        "reply_to": null, "_active_list": "7"})");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(stored("no_such_key"), "<absent>");
  EXPECT_EQ(get_settings()["daily_cap"], "30");
  EXPECT_EQ(get_settings()["schedule_on"], "1");
  EXPECT_EQ(get_settings()["reply_to"], "");
  EXPECT_EQ(get_settings()["_active_list"], "7");
}

TEST_F(SettingsTest, CacheFollowsSavesAndCallersGetTheirOwnCopy) {
  Settings first = get_settings();
  first["theme"] = "changed-by-caller";
  EXPECT_EQ(get_settings()["theme"], "light");
  save_settings({{"theme", "dark"}});
  EXPECT_EQ(get_settings()["theme"], "dark");
  // A change behind the cache's back shows only after invalidation.
  {
    Db conn = db();
    conn.run("UPDATE settings SET v = 'light' WHERE k = 'theme'");
  }
  EXPECT_EQ(get_settings()["theme"], "dark");
  invalidate_settings();
  EXPECT_EQ(get_settings()["theme"], "light");
}

TEST_F(SettingsTest, RouteWarnsAboutTheGivenFooterOrElseTheStoredOne) {
  EXPECT_EQ(post(R"({"footer": "ab"})")["footer_warnings"],
            json::array({"Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce."}));
  EXPECT_EQ(post(R"({"theme": "dark"})")["footer_warnings"],
            json::array({"Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce."}));
  EXPECT_EQ(
      post(R"({"footer": "Firma Testowa sp. z o.o., ul. Długa 5, Kraków"})")["footer_warnings"],
      json::array());
  EXPECT_EQ(post("null")["ok"], true);
}

TEST_F(SettingsTest, AChangeOfProviderDropsTheModelOfTheOldOne) {
  struct Step {
    const char* body;
    const char* provider;
    const char* model;
  } steps[] = {
      {R"({"ai_provider": "anthropic", "ai_model": "claude-opus-4-1"})", "anthropic",
       "claude-opus-4-1"},
      // The page sends the whole form: the old model comes along unchanged.
      {R"({"ai_provider": "openai", "ai_model": "claude-opus-4-1"})", "openai", ""},
      {R"({"ai_model": "gpt-4.1-mini"})", "openai", "gpt-4.1-mini"},
      {R"({"ai_provider": "openai", "theme": "dark"})", "openai", "gpt-4.1-mini"},
      {R"({"ai_provider": "google"})", "google", ""},
      {R"({"ai_provider": "anthropic", "ai_model": "claude-sonnet-4-5"})", "anthropic",
       "claude-sonnet-4-5"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.body);
    EXPECT_EQ(post(s.body)["ok"], true);
    EXPECT_EQ(get_settings()["ai_provider"], s.provider);
    EXPECT_EQ(get_settings()["ai_model"], s.model);
  }
}

TEST_F(SettingsTest, RouteRefusesBodiesThatAreNotAJsonObjectAndStoresNothing) {
  for (const char* body : {"{not json", "[1,2]", "\"text\""}) {
    Request req;
    req.method = "POST";
    req.body = body;
    try {
      api_settings(req);
      ADD_FAILURE() << "accepted " << body;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.reply.status, 400) << body;
    }
  }
  EXPECT_EQ(get_settings(), DEFAULT_SETTINGS());
}

}  // namespace
}  // namespace pellora
