// The key test and the model-list routes over a real settings database, against HTTPS
// stand-ins of the services.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "harness/ai/ai_standin.h"
#include "harness/db_fixture.h"
#include "storage/settings.h"
#include "writing/providers.h"
#include "writing/providers_internal.h"

namespace pellora {
namespace {

using test::AiStandin;
using test::Service;

const char* kNoKey = "Brak klucza. Wpisz klucz w polu powyzej i sprobuj ponownie.";

class AiKeyRoutesTest : public test::DbTest {
 protected:
  static json test_key(const std::string& body, const AiTransport& transport) {
    return body_of(call([&](const Request& r) { return _test_key(r, transport); }, body));
  }
  static json models(const std::string& body, const AiTransport& transport) {
    return body_of(call([&](const Request& r) { return _ai_models(r, transport); }, body));
  }
  // A transport that only counts: any call of it is a network call that should not happen.
  AiTransport counting() {
    return [this](const std::string&, const HttpRequestOptions&) {
      ++network_calls_;
      HttpResult r;
      r.error = "no network here";
      return r;
    };
  }
  std::atomic<int> network_calls_{0};
};

TEST_F(AiKeyRoutesTest, WithoutAKeyNeitherRouteReachesTheNetwork) {
  for (const char* body : {"{}", "null", R"({"provider":"openai"})", R"({"api_key":""})"}) {
    SCOPED_TRACE(body);
    const json no_key = {{"ok", false}, {"error", kNoKey}, {"error_kod", "ai_no_key"}};
    EXPECT_EQ(test_key(body, counting()), no_key);
    EXPECT_EQ(models(body, counting()), no_key);
  }
  EXPECT_EQ(network_calls_, 0);
  Reply refused = call([&](const Request& r) { return _test_key(r, counting()); }, "{nie json");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(network_calls_, 0);
}

TEST_F(AiKeyRoutesTest, AnUnknownProviderTestsTheAnthropicService) {
  AiStandin standin(Service::anthropic);
  standin.answer(200, R"({"content":[{"type":"text","text":"OK"}],"stop_reason":"end_turn"})");
  json reply = test_key(R"({"provider":"mistral","api_key":"sk-ant-1"})", standin.transport());
  EXPECT_EQ(reply, json({{"ok", true},
                         {"provider", "Anthropic (Claude)"},
                         {"model", "claude-haiku-4-5-20251001"},
                         {"sample", "OK"}}));
  auto got = standin.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/v1/messages");
  json sent = json::parse(got[0].body);
  EXPECT_EQ(sent["messages"],
            json::parse(R"([{"role":"user","content":"Odpowiedz jednym slowem: OK"}])"));
  EXPECT_EQ(sent["system"], SYSTEM_PROMPT);
}

TEST_F(AiKeyRoutesTest, TheSampleIsTheFirstSixtyCharacters) {
  AiStandin standin(Service::openai);
  std::string text;
  for (int i = 0; i < 50; ++i)
    text +=
        "\xC4\x85"
        "b";  // 100 characters, 150 bytes
  standin.answer(200, json({{"choices", {{{"message", {{"content", text}}}}}}}).dump());
  json reply = test_key(R"({"provider":"openai","api_key":"sk-1"})", standin.transport());
  std::string want;
  for (int i = 0; i < 30; ++i)
    want +=
        "\xC4\x85"
        "b";
  EXPECT_EQ(reply["sample"], want);
  EXPECT_EQ(reply["ok"], true);
}

TEST_F(AiKeyRoutesTest, StoredProviderKeyAndModelAreUsedAndABodyKeyIsNeverStored) {
  save_settings(
      {{"ai_provider", "openai"}, {"api_key", "sk-stored"}, {"ai_model", "gpt-4.1-mini"}});
  AiStandin standin(Service::openai);
  standin.answer(200, R"({"choices":[{"message":{"content":"OK"},"finish_reason":"stop"}]})");

  json stored = test_key("{}", standin.transport());
  EXPECT_EQ(stored, json({{"ok", true},
                          {"provider", "OpenAI (ChatGPT)"},
                          {"model", "gpt-4.1-mini"},
                          {"sample", "OK"}}));
  json once = test_key(R"({"api_key":"sk-once"})", standin.transport());
  EXPECT_EQ(once["ok"], true);

  auto got = standin.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].headers["authorization"], "Bearer sk-stored");
  EXPECT_EQ(json::parse(got[0].body)["model"], "gpt-4.1-mini");
  EXPECT_EQ(got[1].headers["authorization"], "Bearer sk-once");
  EXPECT_EQ(get_settings()["api_key"], "sk-stored");
}

TEST_F(AiKeyRoutesTest, TheModelFollowsTheProviderItBelongsTo) {
  save_settings({{"ai_provider", "anthropic"}, {"api_key", "k"}, {"ai_model", "claude-opus-4-1"}});
  AiStandin standin(Service::google);
  standin.answer(200, R"({"candidates":[{"content":{"parts":[{"text":"OK"}]}}]})");
  struct Case {
    const char* body;
    const char* path;
    const char* model;
  } cases[] = {
      // The stored model is Anthropic's: testing Google uses Google's default.
      {R"({"provider":"google"})", "/v1beta/models/gemini-1.5-flash:generateContent",
       "gemini-1.5-flash"},
      // A model named in the request is used for that request.
      {R"({"provider":"google","model":"gemini-2.5-flash"})",
       "/v1beta/models/gemini-2.5-flash:generateContent", "gemini-2.5-flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    json reply = test_key(c.body, standin.transport());
    EXPECT_EQ(reply["model"], c.model);
    EXPECT_EQ(reply["provider"], "Google (Gemini)");
    EXPECT_EQ(standin.requests().back().target, c.path);
  }
  EXPECT_EQ(get_settings()["ai_model"], "claude-opus-4-1");
}

TEST_F(AiKeyRoutesTest, ServiceErrorsAndConnectionFailuresAreReportedAsTheyCame) {
  save_settings({{"ai_provider", "google"}, {"api_key", "AIza"}});
  AiStandin standin(Service::google);
  std::string long_body(500, 'x');
  standin.answer(403, long_body);
  EXPECT_EQ(test_key("{}", standin.transport()),
            json({{"ok", false},
                  {"provider", "Google (Gemini)"},
                  {"model", "gemini-1.5-flash"},
                  {"error", "API 403: " + std::string(200, 'x')}}));

  json refused = test_key("{}", standin.transport({}, test::free_loopback_port()));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_FALSE(refused.contains("provider"));
  EXPECT_EQ(refused["model"], "gemini-1.5-flash");
  std::string error = refused["error"];
  EXPECT_EQ(error.rfind("Blad polaczenia: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Blad polaczenia: ").size());
  EXPECT_EQ(refused["error_kod"], "ai_connection_failed");
  EXPECT_EQ("Blad polaczenia: " + refused["error_param"]["detail"].get<std::string>(), error);

  standin.answer(200, "<!doctype html>");
  json not_json = test_key("{}", standin.transport());
  EXPECT_EQ(not_json["ok"], false);
  EXPECT_EQ(not_json["error"].get<std::string>().rfind("Blad polaczenia: ", 0), 0u);
}

TEST_F(AiKeyRoutesTest, EveryCallUsesTheModelSettingOfTheConfiguredProvider) {
  AiStandin standin(Service::google);
  standin.answer(200, R"({"candidates":[{"content":{"parts":[{"text":"Tresc"}]}}]})");
  save_settings({{"ai_provider", "google"}, {"ai_model", "gemini-2.5-flash-lite"}});
  EXPECT_EQ(call_ai("google", "AIza", "p", standin.transport())->text, "Tresc");
  EXPECT_EQ(standin.requests().back().target,
            "/v1beta/models/gemini-2.5-flash-lite:generateContent");
  save_settings({{"ai_model", ""}});
  ASSERT_TRUE(call_ai("google", "AIza", "p", standin.transport()).ok());
  EXPECT_EQ(standin.requests().back().target, "/v1beta/models/gemini-1.5-flash:generateContent");
}

TEST_F(AiKeyRoutesTest, TheModelListSaysPlainlyWhenTheModelInUseIsNotOffered) {
  save_settings({{"ai_provider", "google"}, {"api_key", "AIza"}});
  AiStandin standin(Service::google);
  standin.answer(200,
                 R"({"models":[{"name":"models/gemini-2.5-flash","supportedGenerationMethods":)"
                 R"(["generateContent"]}]})");
  json retired = models("{}", standin.transport());
  EXPECT_EQ(retired["ok"], true);
  EXPECT_EQ(retired["provider"], "Google (Gemini)");
  EXPECT_EQ(retired["model"], "gemini-1.5-flash");
  EXPECT_EQ(retired["models"], json::array({"gemini-2.5-flash"}));
  EXPECT_EQ(retired["model_listed"], false);
  EXPECT_EQ(retired["warning"],
            "Model gemini-1.5-flash nie jest dostepny dla tego klucza. Wybierz jeden z modeli z "
            "listy i zapisz ustawienia.");

  save_settings({{"ai_model", "gemini-2.5-flash"}});
  json offered = models("{}", standin.transport());
  EXPECT_EQ(offered["model"], "gemini-2.5-flash");
  EXPECT_EQ(offered["model_listed"], true);
  EXPECT_TRUE(offered["warning"].is_null());
  EXPECT_EQ(standin.requests().back().headers["x-goog-api-key"], "AIza");

  standin.answer(400, R"({"error":{"message":"API key not valid"}})");
  EXPECT_EQ(models(R"({"api_key":"zly"})", standin.transport()),
            json({{"ok", false},
                  {"provider", "Google (Gemini)"},
                  {"error", R"(API 400: {"error":{"message":"API key not valid"}})"}}));
  EXPECT_EQ(standin.requests().back().headers["x-goog-api-key"], "zly");
}

}  // namespace
}  // namespace pellora
