// Clients of the three text-generation services (Messages, Chat Completions, generateContent):
// the provider table, one call per service, the choice of client by provider code, the key test.
// Stateless and safe on any thread: every call opens its own connection through core/http_client.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/http_client.h"
#include "core/result.h"

namespace pellora {

struct AiProvider {
  std::string code;      // "anthropic", "openai", "google"
  std::string label;     // "Anthropic (Claude)", ...
  std::string url;       // the full HTTPS address of the endpoint
  std::string model;     // the model sent in the body (named in the path for Google)
  std::string key_hint;  // one Polish line shown beside the key field
};

inline constexpr const char* DEFAULT_PROVIDER = "anthropic";

// The fixed system prompt sent with every call (32 lines, each ending with a line feed).
extern const char SYSTEM_PROMPT[];

// The three records keyed by code.
const std::map<std::string, AiProvider>& AI_PROVIDERS();
// The record for a code; an empty or unknown code gives the Anthropic record.
const AiProvider& provider_for(const std::string& code);

// An answered call: exactly one of `text` (non-empty, trimmed) and `error` (a Polish text shown to
// the user as it is: "API 401: ...", "Nieoczekiwana odpowiedz OpenAI.", the empty-reply texts).
struct AiReply {
  std::optional<std::string> text;
  std::optional<std::string> error;
};

// How a client reaches the service; production: http_fetch. Tests pass a transport that reaches a
// local stand-in of the service instead.
using AiTransport = std::function<HttpResult(const std::string& url, const HttpRequestOptions&)>;

// One call of the service of `prov`. A failed Result is a failure of the transport (no connection,
// time-out, TLS) or a 200 reply that is not JSON: the caller words it ("Blad polaczenia...").
Result<AiReply> _call_anthropic(const AiProvider& prov, const std::string& api_key,
                                const std::string& user_prompt, const AiTransport& transport);
Result<AiReply> _call_openai(const AiProvider& prov, const std::string& api_key,
                             const std::string& user_prompt, const AiTransport& transport);
Result<AiReply> _call_google(const AiProvider& prov, const std::string& api_key,
                             const std::string& user_prompt, const AiTransport& transport);

// The record with `model` in place of its own (an empty `model` keeps the record's). Google names
// the model in the endpoint path, so its `url` changes with it.
AiProvider provider_with_model(const AiProvider& prov, const std::string& model);
// The model a call for `code` uses: the setting `ai_model` when it is non-empty and `code` is the
// configured provider (`ai_provider`), else the record's model. The setting belongs to the
// configured provider: a model of one service means nothing to another.
std::string model_for(const std::string& code, const std::map<std::string, std::string>& settings);

// The client and record chosen by `code` (unknown: Anthropic's), with the model of model_for over
// the current settings, called once.
Result<AiReply> call_ai(const std::string& code, const std::string& api_key,
                        const std::string& user_prompt, const AiTransport& transport = http_fetch);
// The same with the model given (empty: the record's).
Result<AiReply> call_ai_with_model(const std::string& code, const std::string& model,
                                   const std::string& api_key, const std::string& user_prompt,
                                   const AiTransport& transport = http_fetch);

// The models the key may use, read from the service's own model list (for Google only those that
// can generate content), sorted. A failed Result is a failure of the transport or a 200 reply
// that is not JSON; `error` is a Polish text as for the calls.
struct AiModelList {
  std::vector<std::string> models;
  std::optional<std::string> error;
};
Result<AiModelList> list_models(const std::string& code, const std::string& api_key,
                                const AiTransport& transport = http_fetch);

// Both routes take the JSON body {provider?, api_key?, model?}: each member when non-empty, else
// the settings (`ai_provider`, the stored `api_key`, the model of model_for); what the body gives
// is used for that request only and never stored. Without a key neither reaches the network:
// {"ok": false, "error": <the no-key text>}.
//
// POST /api/test-key: one minimal call. {"ok": true, "provider": label, "model", "sample": the
// first 60 characters}; {"ok": false, "provider": label, "model", "error": the service's error};
// {"ok": false, "model", "error": "Blad polaczenia: ..."} when the service was not reached.
Reply api_test_key(const Request& req);
// POST /api/ai-models: the service's model list. {"ok": true, "provider": label, "model": the
// model in use, "models": [ids, sorted], "model_listed": bool, "warning": a plain Polish text when
// the model in use is not among them, else null}; failures as for the key test (without "model").
Reply api_ai_models(const Request& req);

}  // namespace pellora
