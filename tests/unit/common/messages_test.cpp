#include "common/messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/state.h"
#include "core/paths.h"
#include "harness/temp_dir.h"
#include "harness/test_env.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace pellora {
namespace {

using test::TempDir;

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pellora::test::set_env("XDG_CONFIG_HOME", dir_.file("config"));
    test::use_locations_in(dir_);
    init_db();
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.log.clear();
  }
  TempDir dir_;
};

TEST_F(MessagesTest, CataloguesHoldEveryKeyInBothLanguages) {
  EXPECT_EQ(LOG_MSG().size(), 56u);
  EXPECT_EQ(ERR_MSG().size(), 24u);
  for (const Catalog* cat : {&LOG_MSG(), &ERR_MSG()})
    for (const auto& [key, text] : *cat) {
      EXPECT_TRUE(text.pl && *text.pl) << key;
      EXPECT_TRUE(text.en && *text.en) << key;
    }
}

TEST_F(MessagesTest, LanguageDecidesTheTextAndOtherLanguagesGetEnglish) {
  struct Case {
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      {"pl", "Nie ma takiej listy."},
      {"en", "No such list."},
      {"de", "No such list."},
      {"ar", "No such list."},
  };
  for (const Case& c : cases) {
    save_settings({{"lang", c.lang}});
    EXPECT_EQ(err("no_such_list"), c.want) << c.lang;
  }
  // A code outside the sixteen stored behind the store's back still means English.
  {
    Db conn = db();
    conn.run("UPDATE settings SET v = 'xx' WHERE k = 'lang'");
  }
  invalidate_settings();
  EXPECT_EQ(ui_lang(), "en");
}

TEST_F(MessagesTest, TemplatesAreFilledOnlyWhenArgumentsAreGiven) {
  save_settings({{"lang", "pl"}});
  EXPECT_EQ(err("optin_needs_consent", "Niemcy", "UWG §7"),
            "Niemcy: rynek opt-in (UWG §7). Wysylka bez zgody odbiorcy narusza tam prawo. Zaznacz "
            "potwierdzenie, zeby wyslac mimo to - tylko na adresy rolowe.");
  EXPECT_EQ(err("no_such_key_anywhere"), "no_such_key_anywhere");
  EXPECT_EQ(catalog_text(LOG_MSG(), "ai_ok", "en", nullptr), "AI (%s): %d chars in %.1fs%s");
  std::vector<FmtArg> regen = {std::string("openai"), 812LL, 2.349, std::string(" [Przepisz]")};
  EXPECT_EQ(catalog_text(LOG_MSG(), "ai_ok", "pl", &regen),
            "AI (openai): 812 znakow w 2.3s [Przepisz]");
  std::vector<FmtArg> prep = {std::string("anthropic"), 10LL, 0.04, std::string("")};
  EXPECT_EQ(catalog_text(LOG_MSG(), "ai_ok", "en", &prep), "AI (anthropic): 10 chars in 0.0s");
}

TEST_F(MessagesTest, EveryRefusalCarriesItsKeyBesideItsText) {
  struct Case {
    const char* lang;
    int status;
  };
  const Case cases[] = {{"pl", 400}, {"en", 403}, {"de", 503}};
  for (const Case& c : cases) {
    save_settings({{"lang", c.lang}});
    for (const auto& [key, text] : ERR_MSG()) {
      SCOPED_TRACE(std::string(c.lang) + " " + key);
      Reply r = err_reply(key, c.status);
      EXPECT_EQ(r.status, c.status);
      const json body = json::parse(r.body);
      EXPECT_EQ(body, (json{{"ok", false}, {"error", err(key)}, {"error_kod", key}}));
      EXPECT_EQ(body["error"], std::string(c.lang == std::string("pl") ? text.pl : text.en));
    }
  }
}

TEST_F(MessagesTest, VariablePartsTravelBesideTheFilledText) {
  save_settings({{"lang", "pl"}});
  const json with = err_body("optin_needs_consent", {std::string("Niemcy"), std::string("UWG")},
                             {{"market", "Niemcy"}, {"law", "UWG"}});
  EXPECT_EQ(with["error"], err("optin_needs_consent", "Niemcy", "UWG"));
  EXPECT_EQ(with["error_kod"], "optin_needs_consent");
  EXPECT_EQ(with["error_param"], (json{{"market", "Niemcy"}, {"law", "UWG"}}));
  EXPECT_FALSE(err_body("no_queue").contains("error_param"));
  EXPECT_FALSE(err_body("no_queue", {}, json::array({1})).contains("error_param"));
}

TEST_F(MessagesTest, CampaignLogKeepsSixtyNewestFirstAndCopiesToDisk) {
  for (int i = 1; i <= 61; ++i) log("entry " + std::to_string(i));
  log_t("paused");
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    ASSERT_EQ(STATE.log.size(), 60u);
    EXPECT_EQ(STATE.log.front().m, "Paused.");
    EXPECT_EQ(STATE.log.back().m, "entry 3");
    EXPECT_EQ(STATE.log.front().t.size(), 8u);
    EXPECT_EQ(STATE.log.front().t[2], ':');
  }
  json run = run_snapshot();
  ASSERT_EQ(run["log"].size(), 30u);
  EXPECT_EQ(run["log"][0]["m"], "Paused.");
  EXPECT_EQ(run["log"][29]["m"], "entry 33");
  std::ifstream f(locations().LOG_PATH);
  std::string all((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(all.find("  entry 1\n"), std::string::npos);
  EXPECT_NE(all.find("  Paused.\n"), std::string::npos);
}

TEST_F(MessagesTest, CataloguedLogLinesCarryTheirKeyAndPartsFreeLinesNeither) {
  struct Case {
    const char* lang;
    std::function<void()> write;
    const char* text;
    const char* kod;  // nullptr: a free-text line
    json param;
  };
  const Case cases[] = {
      {"en",
       [] { log_t("list_imported", std::string("Targi"), 1); },
       "Imported list 'Targi': 1 records.",
       "list_imported",
       {{"name", "Targi"}, {"n", 1}}},
      {"pl",
       [] { log_t("list_imported", std::string("Targi"), 2); },
       "Wczytano liste 'Targi': 2 rekordow.",
       "list_imported",
       {{"name", "Targi"}, {"n", 2}}},
      {"de",
       [] { log_t("verify_done", 3, 0, 12); },
       "Verification finished: 3 good, 0 risky, 12 bad.",
       "verify_done",
       {{"good", 3}, {"risky", 0}, {"bad", 12}}},
      {"en",
       [] { log_t("ai_ok", std::string("openai"), 812, 2.349, std::string("")); },
       "AI (openai): 812 chars in 2.3s",
       "ai_ok",
       {{"provider", "openai"}, {"chars", 812}, {"seconds", 2.3}, {"note", ""}}},
      {"ar", [] { log_t("paused"); }, "Paused.", "paused", json::object()},
      // A part in our own fixed words carries its code beside it.
      {"en",
       [] {
         log_t_coded("send_error", {std::string("a@b.pl"), std::string("List no longer exists.")},
                     {{"reason_kod", "log_list_gone"}});
       },
       "Send error to a@b.pl: List no longer exists.",
       "send_error",
       {{"email", "a@b.pl"},
        {"reason", "List no longer exists."},
        {"reason_kod", "log_list_gone"}}},
      // A coded part with parts of its own, the inner one coded in turn; an uncoded one (a
      // server's own words) carries no code.
      {"pl",
       [] {
         log_t_coded("page_failed",
                     {std::string("x.pl"), std::string("pominieto adres (adres lokalny)")},
                     coded_part("reason", "page_skipped",
                                {{"guard", "adres lokalny"}, {"guard_kod", "page_guard_local"}}));
       },
       "Strona x.pl NIE odczytana (pominieto adres (adres lokalny)) - uzyto samego wzorca bez "
       "personalizacji ze strony.",
       "page_failed",
       {{"site", "x.pl"},
        {"reason", "pominieto adres (adres lokalny)"},
        {"reason_kod", "page_skipped"},
        {"reason_param", {{"guard", "adres lokalny"}, {"guard_kod", "page_guard_local"}}}}},
      {"en",
       [] {
         log_t_coded("ai_fallback", {std::string("API 500: x")},
                     coded_part("reason", "", json::object()));
       },
       "AI: API 500: x (template used)",
       "ai_fallback",
       {{"reason", "API 500: x"}}},
      {"pl", [] { log("Zwykly wpis bez kodu"); }, "Zwykly wpis bez kodu", nullptr, json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.text);
    save_settings({{"lang", c.lang}});
    c.write();
    {
      std::lock_guard<std::mutex> lock(_state_lock);
      EXPECT_EQ(STATE.log.front().m, c.text);
      EXPECT_EQ(STATE.log.front().kod, c.kod ? c.kod : "");
      EXPECT_EQ(STATE.log.front().param, c.param);
    }
    json entry = run_snapshot()["log"][0];
    json want = {{"t", entry["t"]}, {"m", c.text}};
    if (c.kod) want["kod"] = c.kod;
    if (!c.param.empty()) want["param"] = c.param;
    EXPECT_EQ(entry, want);
  }
}

// Every name the page fills a log line by belongs to a place of that line's text, one per place.
TEST_F(MessagesTest, EveryLogLineNamesExactlyItsPlaces) {
  for (const auto& [key, text] : LOG_MSG()) {
    SCOPED_TRACE(key);
    size_t places = 0;
    for (std::string_view tpl = text.en; !tpl.empty(); tpl.remove_prefix(1))
      if (tpl[0] == '%') {
        if (tpl.size() > 1 && tpl[1] == '%')
          tpl.remove_prefix(1);
        else
          ++places;
      }
    auto named = LOG_MSG_PARAMS().find(key);
    EXPECT_EQ(named == LOG_MSG_PARAMS().end() ? 0u : named->second.size(), places);
  }
  for (const auto& [key, names] : LOG_MSG_PARAMS()) EXPECT_TRUE(LOG_MSG().count(key)) << key;
}

}  // namespace
}  // namespace pellora
