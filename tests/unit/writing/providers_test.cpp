// The provider table, the choice of record by code, and which model a call uses.
#include "writing/providers.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {
namespace {

TEST(Providers, TheThreeServicesWithTheirEndpointsAndDefaultModels) {
  struct Row {
    const char* code;
    const char* label;
    const char* url;
    const char* model;
    std::vector<std::string> hint_mentions;
  } rows[] = {
      {"anthropic",
       "Anthropic (Claude)",
       "https://api.anthropic.com/v1/messages",
       "claude-haiku-4-5-20251001",
       {"sk-ant-", "console.anthropic.com"}},
      {"openai",
       "OpenAI (ChatGPT)",
       "https://api.openai.com/v1/chat/completions",
       "gpt-4o-mini",
       {"sk-", "platform.openai.com"}},
      {"google",
       "Google (Gemini)",
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-flash:generateContent",
       "gemini-1.5-flash",
       {"AI Studio", "\"Get API key\""}},
  };
  ASSERT_EQ(AI_PROVIDERS().size(), 3u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    const AiProvider& p = AI_PROVIDERS().at(r.code);
    EXPECT_EQ(p.code, r.code);
    EXPECT_EQ(p.label, r.label);
    EXPECT_EQ(p.url, r.url);
    EXPECT_EQ(p.model, r.model);
    EXPECT_EQ(p.key_hint.find('\n'), std::string::npos) << "one line";
    for (const std::string& m : r.hint_mentions)
      EXPECT_NE(p.key_hint.find(m), std::string::npos) << m;
  }
  EXPECT_STREQ(DEFAULT_PROVIDER, "anthropic");
}

TEST(Providers, AnyOtherCodeGivesTheAnthropicRecord) {
  for (const char* code : {"", "mistral", "Anthropic", "OPENAI", " google"})
    EXPECT_EQ(provider_for(code).code, "anthropic") << code;
  EXPECT_EQ(provider_for("openai").code, "openai");
  EXPECT_EQ(provider_for("google").code, "google");
}

TEST(Providers, TheModelSettingAppliesToTheConfiguredProviderOnly) {
  struct Case {
    const char* configured;
    const char* ai_model;
    const char* code;
    const char* used;
  } cases[] = {
      {"google", "gemini-2.5-flash", "google", "gemini-2.5-flash"},
      {"google", "models/gemini-2.0-flash", "google", "gemini-2.0-flash"},
      {"google", "", "google", "gemini-1.5-flash"},
      {"google", "   ", "google", "gemini-1.5-flash"},
      {"google", "gemini-2.5-flash", "openai", "gpt-4o-mini"},
      {"openai", " gpt-4.1-mini ", "openai", "gpt-4.1-mini"},
      {"openai", "gpt-4.1-mini", "anthropic", "claude-haiku-4-5-20251001"},
      // An unknown configured code means Anthropic, and so does an unknown code of the call.
      {"mistral", "claude-opus-4-1", "anthropic", "claude-opus-4-1"},
      {"anthropic", "claude-opus-4-1", "mistral", "claude-opus-4-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configured) + " / " + c.ai_model + " / " + c.code);
    EXPECT_EQ(model_for(c.code, {{"ai_provider", c.configured}, {"ai_model", c.ai_model}}), c.used);
  }
  EXPECT_EQ(model_for("openai", {}), "gpt-4o-mini");
}

TEST(Providers, OnlyGooglesAddressChangesWithTheModel) {
  AiProvider google = provider_with_model(provider_for("google"), "gemini-2.5-flash");
  EXPECT_EQ(google.url,
            "https://generativelanguage.googleapis.com/v1beta/models/"
            "gemini-2.5-flash:generateContent");
  EXPECT_EQ(google.model, "gemini-2.5-flash");
  EXPECT_EQ(google.label, "Google (Gemini)");
  AiProvider openai = provider_with_model(provider_for("openai"), "gpt-4.1");
  EXPECT_EQ(openai.url, "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(openai.model, "gpt-4.1");
  EXPECT_EQ(provider_with_model(provider_for("google"), "").url, provider_for("google").url);
}

TEST(Providers, TheSystemPromptHasItsThirtyTwoLines) {
  std::string prompt = SYSTEM_PROMPT;
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 32);
  EXPECT_EQ(prompt.back(), '\n');
  EXPECT_EQ(prompt.rfind("Jestes doswiadczonym handlowcem B2B", 0), 0u);
}

}  // namespace
}  // namespace pellora
