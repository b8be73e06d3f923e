// The three service clients against local HTTPS stand-ins of the services: what is sent (address,
// headers, body bytes, time-outs), how each reply shape is read, and how failures of the
// exchange reach the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/ai/ai_standin.h"
#include "writing/providers.h"
#include "writing/providers_internal.h"

namespace pellora {
namespace {

using test::AiStandin;
using test::Service;

// The JSON form of a text, as the request bodies carry it (escaped, UTF-8 kept as it is).
std::string quoted(const std::string& s) { return json(s).dump(); }

std::string header(const test::StandinRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "<absent>" : it->second;
}

// One reply of a service and what the client makes of it: a text, an error text, or a failure.
struct ReplyCase {
  const char* name;
  int status;
  std::string body;
  std::string text;   // expected text, or ""
  std::string error;  // expected error text, or ""
  bool failure = false;
};

const std::string kLong500 = [] {
  std::string s;
  for (int i = 0; s.size() < 500; ++i) s += std::to_string(i % 10);
  return s;
}();
// 300 two-byte characters: the cut counts characters, not bytes.
const std::string kPolish300 = [] {
  std::string s;
  for (int i = 0; i < 300; ++i) s += "\xC5\xBC";  // U+017C
  return s;
}();
const std::string kPolish200 = kPolish300.substr(0, 400);

void run_cases(Service service, const std::string& code, const std::vector<ReplyCase>& cases) {
  AiStandin standin(service);
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answer(c.status, c.body);
    Result<AiReply> r =
        call_ai_with_model(code, "", "klucz-testowy", "Napisz", standin.transport());
    if (c.failure) {
      EXPECT_FALSE(r.ok());
      EXPECT_FALSE(r.message().empty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    if (!c.text.empty()) {
      EXPECT_EQ(r->text, c.text);
      EXPECT_FALSE(r->error);
    } else {
      EXPECT_EQ(r->error, c.error);
      EXPECT_FALSE(r->text);
    }
  }
  EXPECT_EQ(standin.requests().size(), cases.size());
}

TEST(AiClients, AnthropicRepliesAreReadAsTheServiceMeansThem) {
  run_cases(Service::anthropic, "anthropic",
            {
                {"two text blocks and a block of another type", 200,
                 R"({"content":[{"type":"text","text":"A"},{"type":"tool_use","id":"t","name":"x",)"
                 R"("input":{}},{"type":"text","text":"B"}],"stop_reason":"end_turn"})",
                 "A\nB", ""},
                {"empty and missing texts are dropped, white space trimmed", 200,
                 R"({"content":[{"type":"text","text":""},{"type":"text"},)"
                 R"({"type":"text","text":"  Dzien dobry,\n"},{"type":"text","text":"Anna  "}]})",
                 "Dzien dobry,\n\nAnna", ""},
                {"no text block at all", 200,
                 R"({"content":[{"type":"thinking","thinking":"..."}],"stop_reason":"max_tokens"})",
                 "", "AI zwrocilo pusta odpowiedz (stop_reason=max_tokens)"},
                {"no content and no stop reason", 200, R"({"id":"msg_1"})", "",
                 "AI zwrocilo pusta odpowiedz (stop_reason=?)"},
                {"a text of white space only", 200,
                 R"({"content":[{"type":"text","text":" \n "}],"stop_reason":null})", "",
                 "AI zwrocilo pusta odpowiedz (stop_reason=?)"},
                {"401 with a body of 500 characters", 401, kLong500, "",
                 "API 401: " + kLong500.substr(0, 200)},
                {"429 cut after 200 characters, not bytes", 429, kPolish300, "",
                 "API 429: " + kPolish200},
                {"an error body that is not UTF-8 stays showable text", 502,
                 "\xFF\xC5"
                 "abc",
                 "",
                 "API 502: \xEF\xBF\xBD\xEF\xBF\xBD"
                 "abc"},
                {"a 200 reply that is not JSON", 200, "<html>upstream error</html>", "", "", true},
                {"JSON nested deeper than any reply", 200,
                 std::string(5000, '[') + std::string(5000, ']'), "", "", true},
            });
}

TEST(AiClients, OpenAiRepliesAreReadAsTheServiceMeansThem) {
  run_cases(
      Service::openai, "openai",
      {
          {"the first choice's message", 200,
           R"({"choices":[{"message":{"role":"assistant","content":"  Witam serdecznie \n"},)"
           R"("finish_reason":"stop"},{"message":{"content":"druga"}}]})",
           "Witam serdecznie", ""},
          {"null content", 200,
           R"({"choices":[{"message":{"role":"assistant","content":null},"finish_reason":"length"}]})",
           "", "AI zwrocilo pusta odpowiedz (finish_reason=length)"},
          {"empty content without a finish reason", 200,
           R"({"choices":[{"message":{"content":""}}]})", "",
           "AI zwrocilo pusta odpowiedz (finish_reason=?)"},
          {"an empty choices list", 200, R"({"choices":[]})", "",
           "Nieoczekiwana odpowiedz OpenAI."},
          {"no choices", 200, R"({"object":"chat.completion"})", "",
           "Nieoczekiwana odpowiedz OpenAI."},
          {"a message without content", 200, R"({"choices":[{"message":{"role":"assistant"}}]})",
           "", "Nieoczekiwana odpowiedz OpenAI."},
          {"a choice without a message", 200, R"({"choices":[{"finish_reason":"stop"}]})", "",
           "Nieoczekiwana odpowiedz OpenAI."},
          {"401 with a body of 500 characters", 401, kLong500, "",
           "API 401: " + kLong500.substr(0, 200)},
          {"a 200 reply that is not JSON", 200, "Bad gateway", "", "", true},
      });
}

TEST(AiClients, GoogleRepliesAreReadAsTheServiceMeansThem) {
  run_cases(
      Service::google, "google",
      {
          {"two parts, the second without text", 200,
           R"({"candidates":[{"content":{"parts":[{"text":"Pierwsza"},{"inlineData":{}}],)"
           R"("role":"model"},"finishReason":"STOP"}]})",
           "Pierwsza", ""},
          {"two parts with text", 200,
           R"({"candidates":[{"content":{"parts":[{"text":"A"},{"text":"B"}]}}]})", "A\nB", ""},
          {"an empty candidates list", 200, R"({"candidates":[]})", "",
           "Nieoczekiwana odpowiedz Google."},
          {"no candidates (a refused prompt)", 200,
           R"({"promptFeedback":{"blockReason":"SAFETY"}})", "", "Nieoczekiwana odpowiedz Google."},
          {"a candidate without content", 200, R"({"candidates":[{"finishReason":"SAFETY"}]})", "",
           "Nieoczekiwana odpowiedz Google."},
          {"parts without any text", 200,
           R"({"candidates":[{"content":{"parts":[{}]},"finishReason":"MAX_TOKENS"}]})", "",
           "AI zwrocilo pusta odpowiedz (finishReason=MAX_TOKENS)"},
          {"an empty parts list without a reason", 200,
           R"({"candidates":[{"content":{"parts":[]}}]})", "",
           "AI zwrocilo pusta odpowiedz (finishReason=?)"},
          {"401 with a body of 500 characters", 401, kLong500, "",
           "API 401: " + kLong500.substr(0, 200)},
          {"a 200 reply that is not JSON", 200, "", "", "", true},
      });
}

TEST(AiClients, EachServiceGetsExactlyItsHeadersAndBodyFieldsInOrder) {
  // Non-ASCII text travels as UTF-8; a byte that is not UTF-8 does not stop the call.
  const std::string prompt =
      "Firma \"Zielony Dom\"\nmiasto: \xC5\x81\xC3\xB3"
      "d\xC5\xBA";
  const std::string system = quoted(SYSTEM_PROMPT);
  struct Case {
    Service service;
    const char* code;
    const char* path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> absent;
  } cases[] = {
      {Service::anthropic,
       "anthropic",
       "/v1/messages",
       R"({"model":"claude-haiku-4-5-20251001","max_tokens":2000,"system":)" + system +
           R"(,"messages":[{"role":"user","content":)" + quoted(prompt) + "}]}",
       {{"content-type", "application/json"},
        {"x-api-key", "sk-ant-123"},
        {"anthropic-version", "2023-06-01"}},
       {"authorization", "x-goog-api-key"}},
      {Service::openai,
       "openai",
       "/v1/chat/completions",
       R"({"model":"gpt-4o-mini","max_tokens":2000,"messages":[{"role":"system","content":)" +
           system + R"(},{"role":"user","content":)" + quoted(prompt) + "}]}",
       {{"content-type", "application/json"}, {"authorization", "Bearer sk-ant-123"}},
       {"x-api-key", "x-goog-api-key", "anthropic-version"}},
      {Service::google,
       "google",
       "/v1beta/models/gemini-1.5-flash:generateContent",
       R"({"system_instruction":{"parts":[{"text":)" + system +
           R"(}]},"contents":[{"parts":[{"text":)" + quoted(prompt) +
           R"(}]}],"generationConfig":{"maxOutputTokens":2000}})",
       {{"content-type", "application/json"}, {"x-goog-api-key", "sk-ant-123"}},
       {"authorization", "x-api-key", "anthropic-version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    AiStandin standin(c.service);
    standin.answer(200, "{}");
    ASSERT_TRUE(call_ai_with_model(c.code, "", "sk-ant-123", prompt, standin.transport()).ok());
    const std::vector<test::StandinRequest> received = standin.requests();
    ASSERT_EQ(received.size(), 1u);
    const test::StandinRequest& got = received[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, c.path);
    EXPECT_EQ(got.body, c.body);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(header(got, name), value) << name;
    for (const std::string& name : c.absent) EXPECT_EQ(header(got, name), "<absent>") << name;
    const std::vector<AiStandin::Call> calls = standin.calls();
    EXPECT_EQ(calls.at(0).url, "https://" + standin.host() + c.path);
    const HttpRequestOptions& o = calls[0].options;
    EXPECT_EQ(o.connect_timeout_ms, 60000);
    EXPECT_EQ(o.low_speed_time_s, 60);
    EXPECT_GE(o.low_speed_limit, 1);
    EXPECT_GE(o.total_timeout_ms, 60000);
    EXPECT_TRUE(o.ca_file.empty()) << "the program trusts the system's store";
  }
  // Invalid UTF-8 from a contact's data is replaced, not refused.
  AiStandin standin(Service::anthropic);
  standin.answer(200, R"({"content":[{"type":"text","text":"ok"}]})");
  EXPECT_EQ(call_ai_with_model("anthropic", "", "k",
                               "ab\xFF"
                               "cd",
                               standin.transport())
                ->text,
            "ok");
  EXPECT_NE(standin.requests().at(0).body.find("ab\xEF\xBF\xBD"
                                               "cd"),
            std::string::npos);
}

TEST(AiClients, AServerThatNeverAnswersAndARefusedPortAreFailuresOfTheCall) {
  for (auto [service, code] :
       {std::pair{Service::anthropic, "anthropic"}, std::pair{Service::openai, "openai"},
        std::pair{Service::google, "google"}}) {
    SCOPED_TRACE(code);
    AiStandin standin(service);
    standin.hang();
    // The program waits a minute; the test does not.
    auto quick = [](HttpRequestOptions& o) {
      o.low_speed_time_s = 1;
      o.total_timeout_ms = 2500;
    };
    Result<AiReply> silent = call_ai_with_model(code, "", "k", "p", standin.transport(quick));
    EXPECT_FALSE(silent.ok());
    EXPECT_EQ(standin.requests().size(), 1u) << "the request arrived; the answer never came";

    Result<AiReply> refused =
        call_ai_with_model(code, "", "k", "p", standin.transport({}, test::free_loopback_port()));
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.message().empty());
  }
}

TEST(AiClients, TheChosenModelIsSentOrNamedInTheGooglePath) {
  struct Case {
    Service service;
    const char* code;
    std::string model;
    std::string path;
    std::string body_model;  // the "model" member of the body, "" for Google
  } cases[] = {
      {Service::anthropic, "anthropic", "claude-sonnet-4-5", "/v1/messages", "claude-sonnet-4-5"},
      {Service::openai, "openai", "gpt-4.1-mini", "/v1/chat/completions", "gpt-4.1-mini"},
      {Service::google, "google", "gemini-2.5-flash",
       "/v1beta/models/gemini-2.5-flash:generateContent", ""},
      // The name Google's own list uses, with its prefix.
      {Service::google, "google", "models/gemini-2.0-flash",
       "/v1beta/models/gemini-2.0-flash:generateContent", ""},
      // A name that would leave its path segment stays inside it.
      {Service::google, "google", "x/../../v1/files?key=1#",
       "/v1beta/models/x%2F..%2F..%2Fv1%2Ffiles%3Fkey%3D1%23:generateContent", ""},
      // An unknown code is the Anthropic client.
      {Service::anthropic, "mistral", "", "/v1/messages", "claude-haiku-4-5-20251001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    AiStandin standin(c.service);
    standin.answer(404, R"({"error":"no such model"})");
    Result<AiReply> r = call_ai_with_model(c.code, c.model, "k", "p", standin.transport());
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->error, R"(API 404: {"error":"no such model"})");
    ASSERT_EQ(standin.requests().size(), 1u);
    EXPECT_EQ(standin.requests()[0].target, c.path);
    json body = json::parse(standin.requests()[0].body);
    EXPECT_EQ(body.contains("model") ? body["model"].get<std::string>() : "", c.body_model);
  }
}

TEST(AiClients, AKeyWithAControlCharacterIsNeverSent) {
  AiStandin standin(Service::openai);
  standin.answer(200, R"({"choices":[{"message":{"content":"x"}}]})");
  for (const char* key : {"sk-abc\r\nx-injected: 1", "sk-abc\n", "sk-\tabc"}) {
    Result<AiReply> r = call_ai_with_model("openai", "", key, "p", standin.transport());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->error, "Klucz API zawiera niedozwolone znaki sterujace (np. znak nowej linii).");
    Result<AiModelList> m = list_models("openai", key, standin.transport());
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(m->error);
  }
  EXPECT_TRUE(standin.calls().empty());
}

TEST(AiClients, ModelListsAreReadFromEachServiceWithItsOwnKeyHeaders) {
  {
    SCOPED_TRACE("anthropic: two pages");
    AiStandin standin(Service::anthropic);
    standin.script([](const test::StandinRequest& r) {
      test::StandinAnswer a;
      if (r.target.find("after_id=") == std::string::npos)
        a.body = R"({"data":[{"type":"model","id":"claude-sonnet-4-5"},)"
                 R"({"type":"model","id":"claude-haiku-4-5-20251001"}],"has_more":true,)"
                 R"("first_id":"claude-sonnet-4-5","last_id":"claude-haiku-4-5-20251001"})";
      else
        a.body = R"({"data":[{"type":"model","id":"claude-opus-4-1"}],"has_more":false,)"
                 R"("last_id":"claude-opus-4-1"})";
      return a;
    });
    Result<AiModelList> r = list_models("anthropic", "sk-ant-9", standin.transport());
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_FALSE(r->error);
    EXPECT_EQ(r->models, (std::vector<std::string>{"claude-haiku-4-5-20251001", "claude-opus-4-1",
                                                   "claude-sonnet-4-5"}));
    auto got = standin.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, "/v1/models?limit=1000");
    EXPECT_EQ(got[1].target, "/v1/models?limit=1000&after_id=claude-haiku-4-5-20251001");
    EXPECT_EQ(header(got[0], "x-api-key"), "sk-ant-9");
    EXPECT_EQ(header(got[0], "anthropic-version"), "2023-06-01");
  }
  {
    SCOPED_TRACE("openai");
    AiStandin standin(Service::openai);
    standin.answer(200, R"({"object":"list","data":[{"id":"gpt-4o-mini","object":"model"},)"
                        R"({"id":"gpt-4.1","object":"model"},{"object":"model"}]})");
    Result<AiModelList> r = list_models("openai", "sk-7", standin.transport());
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->models, (std::vector<std::string>{"gpt-4.1", "gpt-4o-mini"}));
    EXPECT_EQ(standin.requests().at(0).target, "/v1/models");
    EXPECT_EQ(header(standin.requests()[0], "authorization"), "Bearer sk-7");
  }
  {
    SCOPED_TRACE("google: only models that generate content, two pages");
    AiStandin standin(Service::google);
    standin.script([](const test::StandinRequest& r) {
      test::StandinAnswer a;
      if (r.target.find("pageToken=") == std::string::npos)
        a.body =
            R"({"models":[{"name":"models/gemini-2.5-flash",)"
            R"("supportedGenerationMethods":["generateContent","countTokens"]},)"
            R"({"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]}],)"
            R"("nextPageToken":"p/2="})";
      else
        a.body = R"({"models":[{"name":"models/gemini-2.0-flash",)"
                 R"("supportedGenerationMethods":["generateContent"]}]})";
      return a;
    });
    Result<AiModelList> r = list_models("google", "AIza-1", standin.transport());
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->models, (std::vector<std::string>{"gemini-2.0-flash", "gemini-2.5-flash"}));
    auto got = standin.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].target, "/v1beta/models?pageSize=1000");
    EXPECT_EQ(got[1].target, "/v1beta/models?pageSize=1000&pageToken=p%2F2%3D");
    EXPECT_EQ(header(got[0], "x-goog-api-key"), "AIza-1");
  }
}

TEST(AiClients, ModelListFailuresAreWordedLikeTheCalls) {
  AiStandin standin(Service::openai);
  standin.answer(401, kLong500);
  Result<AiModelList> denied = list_models("openai", "sk-1", standin.transport());
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(denied->error, "API 401: " + kLong500.substr(0, 200));
  standin.answer(200, R"({"object":"list"})");
  Result<AiModelList> odd = list_models("openai", "sk-1", standin.transport());
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->error, "Nieoczekiwana lista modeli od OpenAI (ChatGPT).");
  standin.answer(200, "not json");
  EXPECT_FALSE(list_models("openai", "sk-1", standin.transport()).ok());
  EXPECT_FALSE(
      list_models("openai", "sk-1", standin.transport({}, test::free_loopback_port())).ok());
}

}  // namespace
}  // namespace pellora
