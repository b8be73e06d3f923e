/*
 * Turns a prompt or a model-list request into HTTPS calls to one of three services and their
 * replies into plain text, a list of ids or a Polish error. A provider code is first resolved to a
 * table record, the wanted model is then put into a copy of it, and the copy's code picks the
 * client. Failures travel by two ways that callers must keep apart: a failed Result when the
 * exchange broke down or the reply was not JSON, and the value's own error when the service
 * answered but gave nothing usable. The two routes take code, key and model from the request body
 * before the settings, then follow this same path.
 */
#include "writing/providers.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "common/messages.h"
#include "core/text.h"
#include "storage/settings.h"
#include "writing/providers_internal.h"

namespace pellora {

namespace {

using ordered_json = nlohmann::ordered_json;

// Sent to each service as the cap on a generated reply. The time limits in _service_options are
// set for a reply of this size, so a larger cap needs them looked at too.
constexpr int kMaxTokens = 2000;
// Replies of the services nest a handful of levels; anything deeper is not a reply of theirs,
// and the JSON reader recurses per level.
constexpr int kMaxReplyDepth = 64;
// Bound on the pages of a model list; each service answers in one or two.
constexpr int kMaxListPages = 20;
// Keeps a long error page from filling the message shown to the user; only the start of the body
// is quoted.
constexpr size_t kErrorBodyChars = 200;
constexpr size_t kSampleChars = 60;
// Asks for a single word so that the key test produces little output, though it runs through the
// same clients and token cap as a real generation.
constexpr const char* kTestPrompt = "Odpowiedz jednym slowem: OK";
constexpr const char* kNoKey = "Brak klucza. Wpisz klucz w polu powyzej i sprobuj ponownie.";

// The reply body as JSON, or nothing when it is not JSON.
std::optional<json> parse_reply(const std::string& body) {
  // The depth check has to precede the parser. A body it refuses is reported by the callers as not
  // JSON, even if it is well formed.
  if (!json_depth_within(body, kMaxReplyDepth)) return std::nullopt;
  // With exceptions off, malformed input comes back as a discarded value instead of a throw, so
  // the check below must precede any use of it.
  json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// For status 401 and the body "bad key" this gives "API 401: bad key".
std::string status_error(const HttpResult& res) {
  return "API " + std::to_string(res.status) + ": " + utf8_prefix(res.body, kErrorBodyChars);
}

// A failure of the exchange itself, worded for "Blad polaczenia...".
Status transport_failure(const HttpResult& res) {
  // The fallback keeps the user's message from ending right after "Blad polaczenia: ".
  return Status::Error(res.error.empty() ? std::string("brak odpowiedzi serwera") : res.error);
}

// A key goes into a header line: a control character (a pasted line feed) would end that line
// and start another, so such a key is never sent.
bool key_is_sendable(const std::string& key) {
  // The cast matters where plain char is signed: bytes of 0x80 and above would be negative, pass
  // for values below 0x20 and be refused. An empty key passes here; the routes turn it away
  // beforehand.
  return std::none_of(key.begin(), key.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}
const char* kBadKey = "Klucz API zawiera niedozwolone znaki sterujace (np. znak nowej linii).";

// Returned as a failed Result, so a 200 reply with an unreadable body is worded like a connection
// failure.
Status not_json() { return Status::Error("odpowiedz serwera nie jest w formacie JSON"); }

// The member `key` of an object when it is a string, else "".
std::string string_member(const json& obj, const char* key) {
  if (!obj.is_object()) return std::string();
  auto it = obj.find(key);
  // The type is tested before get, which throws on a number or an array. A missing member and one
  // of another type therefore look the same to callers: an empty string.
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A stop or finish reason as shown in the empty-reply texts: "?" when there is none.
std::string reason_of(const json& obj, const char* key) {
  if (!obj.is_object()) return "?";
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "?";
  if (it->is_string()) return it->get<std::string>();
  // A reason that is neither a string nor null is shown as its JSON text, so the number 3 becomes
  // "3".
  return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

// The default error handler of dump throws on invalid UTF-8; the replacing one writes U+FFFD
// instead. The ordered type keeps members in the order they were added.
std::string dump_body(const ordered_json& body) {
  // Contact data may hold bytes that are not UTF-8; they must not stop the call.
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

HttpRequestOptions post_options(std::vector<std::pair<std::string, std::string>> headers,
                                std::string body) {
  // Starting from the shared options gives each POST the same time limits as the model listing.
  HttpRequestOptions o = _service_options();
  o.method = "POST";
  o.headers = std::move(headers);
  o.body = std::move(body);
  return o;
}

// "https://host" of an endpoint address.
std::string origin_of(const std::string& url) {
  size_t scheme = url.find("://");
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

// Percent-encoding of one path segment or query value: only unreserved characters stay.
std::string encode_component(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Reading bytes as unsigned keeps c >> 4 within 0 to 15, the range of the digit table. A slash
  // (0x2F) becomes "%2F", so a model id cannot add path segments, and a multi-byte character is
  // encoded byte by byte.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Google names its models "models/<id>"; the id alone is what the user sees and stores.
std::string google_model_id(const std::string& name) {
  // A search from the end limited to position 0 matches a prefix only; 7 is the length of
  // "models/". A name without the prefix is returned as it is, so applying this twice to an
  // ordinary id changes nothing.
  return name.rfind("models/", 0) == 0 ? name.substr(7) : name;
}

}  // namespace

HttpRequestOptions _service_options() {
  HttpRequestOptions o;
  // A generation of 2000 tokens sends nothing until it is done: each wait for data may take up
  // to a minute, and so may connecting; the ceiling bounds one call as a whole.
  o.connect_timeout_ms = 60000;
  // This floor and the 60 seconds below form one rule for a stalled transfer; neither limits it
  // alone.
  o.low_speed_limit = 1;
  o.low_speed_time_s = 60;
  o.total_timeout_ms = 180000;
  return o;
}

const AiProvider& provider_for(const std::string& code) {
  const auto& table = AI_PROVIDERS();
  auto it = table.find(code);
  // The fallback uses at, which throws if the default record is missing, so the table must always
  // hold it. The result refers into the table and is not a copy.
  return it != table.end() ? it->second : table.at(DEFAULT_PROVIDER);
}

AiProvider provider_with_model(const AiProvider& prov, const std::string& model) {
  // Works on a copy because the table's records are shared by all calls.
  AiProvider out = prov;
  std::string m = trim(model);
  if (m.empty()) return out;
  if (prov.code == "google") {
    m = google_model_id(m);
    // The prefix has to be gone before encoding, or "models/abc" would end up as
    // "models/models%2Fabc". The path is rebuilt from the origin, so the record's own model does
    // not linger in it, and a second application with the same model gives the same address.
    out.url = origin_of(prov.url) + "/v1beta/models/" + encode_component(m) + ":generateContent";
  }
  out.model = m;
  return out;
}

std::string model_for(const std::string& code, const std::map<std::string, std::string>& settings) {
  const AiProvider& prov = provider_for(code);
  auto configured = settings.find("ai_provider");
  auto model = settings.find("ai_model");
  // Both codes are compared after resolution, so an empty or unknown configured provider counts as
  // Anthropic. With "openai" configured and the model "m1", a call for "openai" gets "m1", while
  // one for "google" gets the Google record's model.
  if (configured != settings.end() && model != settings.end() &&
      provider_for(configured->second).code == prov.code) {
    std::string m = trim(model->second);
    if (!m.empty()) return prov.code == "google" ? google_model_id(m) : m;
  }
  return prov.model;
}

Result<AiReply> _call_anthropic(const AiProvider& prov, const std::string& api_key,
                                const std::string& user_prompt, const AiTransport& transport) {
  // Checked before the request is built, and returned as the value's error so that it is not
  // worded as a connection failure.
  if (!key_is_sendable(api_key)) return AiReply{std::nullopt, kBadKey};
  ordered_json body;
  body["model"] = prov.model;
  body["max_tokens"] = kMaxTokens;
  body["system"] = std::string(SYSTEM_PROMPT);
  body["messages"] = ordered_json::array({{{"role", "user"}, {"content", user_prompt}}});
  HttpResult res = transport(prov.url, post_options({{"content-type", "application/json"},
                                                     {"x-api-key", api_key},
                                                     {"anthropic-version", "2023-06-01"}},
                                                    dump_body(body)));
  // The transport's outcome comes first: a status means something only once an exchange has taken
  // place.
  if (!res.ok) return transport_failure(res);
  if (res.status != 200) return AiReply{std::nullopt, status_error(res)};
  std::optional<json> reply = parse_reply(res.body);
  if (!reply) return not_json();
  std::vector<std::string> texts;
  if (reply->is_object() && reply->contains("content") && (*reply)["content"].is_array()) {
    for (const json& block : (*reply)["content"]) {
      // Blocks of other types are skipped, as are entries that are not objects, for which
      // string_member gives an empty type.
      if (string_member(block, "type") != "text") continue;
      std::string t = string_member(block, "text");
      if (!t.empty()) texts.push_back(std::move(t));
    }
  }
  std::string joined;
  // The line feed goes between blocks only: "A" and "B" give "A\nB".
  for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
  std::string text = trim(joined);
  // A reply of nothing but white space also ends here, which keeps the rule that text is non-empty
  // whenever it is set.
  if (text.empty())
    return AiReply{std::nullopt, "AI zwrocilo pusta odpowiedz (stop_reason=" +
                                     reason_of(*reply, "stop_reason") + ")"};
  return AiReply{text, std::nullopt};
}

Result<AiReply> _call_openai(const AiProvider& prov, const std::string& api_key,
                             const std::string& user_prompt, const AiTransport& transport) {
  if (!key_is_sendable(api_key)) return AiReply{std::nullopt, kBadKey};
  ordered_json body;
  body["model"] = prov.model;
  body["max_tokens"] = kMaxTokens;
  // Here the system prompt travels as the first message, not as a member of its own as for
  // Anthropic.
  body["messages"] =
      ordered_json::array({{{"role", "system"}, {"content", std::string(SYSTEM_PROMPT)}},
                           {{"role", "user"}, {"content", user_prompt}}});
  HttpResult res = transport(prov.url, post_options({{"content-type", "application/json"},
                                                     {"authorization", "Bearer " + api_key}},
                                                    dump_body(body)));
  if (!res.ok) return transport_failure(res);
  if (res.status != 200) return AiReply{std::nullopt, status_error(res)};
  std::optional<json> reply = parse_reply(res.body);
  if (!reply) return not_json();
  const AiReply unexpected{std::nullopt, "Nieoczekiwana odpowiedz OpenAI."};
  if (!reply->is_object() || !reply->contains("choices")) return unexpected;
  const json& choices = (*reply)["choices"];
  if (!choices.is_array() || choices.empty() || !choices[0].is_object()) return unexpected;
  const json& first = choices[0];
  // Each level is tested with contains before it is indexed: on a const JSON object, operator[]
  // with an absent key is undefined behaviour.
  if (!first.contains("message") || !first["message"].is_object()) return unexpected;
  const json& message = first["message"];
  if (!message.contains("content")) return unexpected;
  const json& content = message["content"];
  // Null is let through as an empty text, so the user sees the finish reason; any other non-string
  // counts as an unexpected shape.
  if (!content.is_null() && !content.is_string()) return unexpected;
  std::string text = content.is_string() ? trim(content.get<std::string>()) : std::string();
  if (text.empty())
    return AiReply{std::nullopt, "AI zwrocilo pusta odpowiedz (finish_reason=" +
                                     reason_of(first, "finish_reason") + ")"};
  return AiReply{text, std::nullopt};
}

// The body does not name the model; it is fixed by the record's url, so a changed model must come
// through provider_with_model.
Result<AiReply> _call_google(const AiProvider& prov, const std::string& api_key,
                             const std::string& user_prompt, const AiTransport& transport) {
  if (!key_is_sendable(api_key)) return AiReply{std::nullopt, kBadKey};
  ordered_json body;
  body["system_instruction"] = {
      {"parts", ordered_json::array({{{"text", std::string(SYSTEM_PROMPT)}}})}};
  body["contents"] =
      ordered_json::array({{{"parts", ordered_json::array({{{"text", user_prompt}}})}}});
  body["generationConfig"] = {{"maxOutputTokens", kMaxTokens}};
  HttpResult res = transport(
      prov.url, post_options({{"content-type", "application/json"}, {"x-goog-api-key", api_key}},
                             dump_body(body)));
  if (!res.ok) return transport_failure(res);
  if (res.status != 200) return AiReply{std::nullopt, status_error(res)};
  std::optional<json> reply = parse_reply(res.body);
  if (!reply) return not_json();
  const AiReply unexpected{std::nullopt, "Nieoczekiwana odpowiedz Google."};
  if (!reply->is_object() || !reply->contains("candidates")) return unexpected;
  const json& candidates = (*reply)["candidates"];
  if (!candidates.is_array() || candidates.empty() || !candidates[0].is_object()) return unexpected;
  const json& first = candidates[0];
  if (!first.contains("content") || !first["content"].is_object()) return unexpected;
  const json& content = first["content"];
  if (!content.contains("parts") || !content["parts"].is_array()) return unexpected;
  std::string joined;
  bool any = false;
  for (const json& part : content["parts"]) {
    // A part without text still adds its line feed, unlike in the Anthropic client: "A", a part
    // without text and "B" give "A\n\nB". Those at either end are trimmed below.
    joined += (any ? "\n" : "") + string_member(part, "text");
    any = true;
  }
  std::string text = trim(joined);
  if (text.empty())
    return AiReply{std::nullopt, "AI zwrocilo pusta odpowiedz (finishReason=" +
                                     reason_of(first, "finishReason") + ")"};
  return AiReply{text, std::nullopt};
}

Result<AiReply> call_ai_with_model(const std::string& code, const std::string& model,
                                   const std::string& api_key, const std::string& user_prompt,
                                   const AiTransport& transport) {
  AiProvider prov = provider_with_model(provider_for(code), model);
  // Dispatch goes by the resolved record's code, not the argument, so an unknown code gets
  // Anthropic's address and client together.
  if (prov.code == "openai") return _call_openai(prov, api_key, user_prompt, transport);
  if (prov.code == "google") return _call_google(prov, api_key, user_prompt, transport);
  return _call_anthropic(prov, api_key, user_prompt, transport);
}

Result<AiReply> call_ai(const std::string& code, const std::string& api_key,
                        const std::string& user_prompt, const AiTransport& transport) {
  std::string model;
  // Unreadable settings become a failed Result here, so this exception does not reach the caller.
  try {
    model = model_for(code, get_settings());
  } catch (const std::exception& e) {
    return Result<AiReply>::Error(std::string("ustawienia nieczytelne: ") + e.what());
  }
  return call_ai_with_model(code, model, api_key, user_prompt, transport);
}

Result<AiModelList> list_models(const std::string& code, const std::string& api_key,
                                const AiTransport& transport) {
  const AiProvider& prov = provider_for(code);
  if (!key_is_sendable(api_key)) return AiModelList{{}, kBadKey};
  const std::string origin = origin_of(prov.url);
  HttpRequestOptions o = _service_options();
  std::string base;
  if (prov.code == "openai") {
    base = origin + "/v1/models";
    o.headers = {{"authorization", "Bearer " + api_key}};
  } else if (prov.code == "google") {
    // The query already opens with "?", which is why the page token is later appended with "&";
    // the same holds for the Anthropic address.
    base = origin + "/v1beta/models?pageSize=1000";
    o.headers = {{"x-goog-api-key", api_key}};
  } else {
    base = origin + "/v1/models?limit=1000";
    o.headers = {{"x-api-key", api_key}, {"anthropic-version", "2023-06-01"}};
  }
  const AiModelList unexpected{{}, "Nieoczekiwana lista modeli od " + prov.label + "."};
  // The set merges ids repeated across pages and keeps them sorted by byte value, which gives the
  // order of the returned list.
  std::set<std::string> found;
  std::string url = base;
  // If the page limit is reached, the ids gathered so far are returned without an error. A failure
  // on a later page, however, discards them and fails the whole listing.
  for (int page = 0; page < kMaxListPages; ++page) {
    HttpResult res = transport(url, o);
    if (!res.ok) return transport_failure(res);
    if (res.status != 200) return AiModelList{{}, status_error(res)};
    std::optional<json> reply = parse_reply(res.body);
    if (!reply) return not_json();
    if (!reply->is_object()) return unexpected;
    std::string next;
    if (prov.code == "google") {
      // An account without models answers without the member at all.
      if (reply->contains("models")) {
        const json& models = (*reply)["models"];
        if (!models.is_array()) return unexpected;
        for (const json& m : models) {
          // A model that does not state its methods cannot be shown to generate content, so it is
          // left out.
          if (!m.is_object() || !m.contains("supportedGenerationMethods")) continue;
          const json& methods = m["supportedGenerationMethods"];
          if (!methods.is_array() ||
              std::find(methods.begin(), methods.end(), json("generateContent")) == methods.end())
            continue;
          std::string name = google_model_id(string_member(m, "name"));
          if (!name.empty()) found.insert(name);
        }
      }
      std::string token = string_member(*reply, "nextPageToken");
      // Built from the base and not from the current address, so that tokens do not pile up from
      // page to page.
      if (!token.empty()) next = base + "&pageToken=" + encode_component(token);
    } else {
      if (!reply->contains("data") || !(*reply)["data"].is_array()) return unexpected;
      for (const json& m : (*reply)["data"]) {
        std::string id = string_member(m, "id");
        if (!id.empty()) found.insert(id);
      }
      std::string last = string_member(*reply, "last_id");
      auto more = reply->find("has_more");
      bool has_more = more != reply->end() && more->is_boolean() && more->get<bool>();
      // Another page is asked for only when there is an id to continue after; without one the same
      // page would come back. The OpenAI list is read as a single page.
      if (prov.code == "anthropic" && has_more && !last.empty())
        next = base + "&after_id=" + encode_component(last);
    }
    if (next.empty()) break;
    url = next;
  }
  return AiModelList{std::vector<std::string>(found.begin(), found.end()), std::nullopt};
}

namespace {

// The provider code, key and model of a key test or model listing: the body's when given, else
// the settings'. A key or model given in the body is used for this request only.
struct Choice {
  // May hold an unknown code as it was given; provider_for resolves it at each use.
  std::string code;
  std::string key;
  std::string model;
};

Choice choose(const json& body) {
  Settings settings = get_settings();
  Choice c;
  c.code = json_text(body, "provider");
  if (c.code.empty()) c.code = settings["ai_provider"];
  if (c.code.empty()) c.code = DEFAULT_PROVIDER;
  c.key = json_text(body, "api_key");
  if (c.key.empty()) c.key = settings["api_key"];
  c.model = json_text(body, "model");
  // Needs the final code, so it comes after the provider has been settled. A model of only white
  // space counts as not given.
  if (trim(c.model).empty()) c.model = model_for(c.code, settings);
  return c;
}

// The key test's and the model listing's refusal when the service could not be reached.
json connection_failure(const std::string& detail) {
  return coded_failure("Blad polaczenia: " + detail, "ai_connection_failed", {{"detail", detail}});
}

}  // namespace

Reply _test_key(const Request& req, const AiTransport& transport) {
  Choice c = choose(json_body(req));
  if (c.key.empty())
    return Reply::json_reply(coded_failure(kNoKey, "ai_no_key"));
  AiProvider prov = provider_with_model(provider_for(c.code), c.model);
  // The resolved model is passed on, not the raw choice, so the answer names the very model that
  // was called.
  Result<AiReply> r = call_ai_with_model(c.code, prov.model, c.key, kTestPrompt, transport);
  if (!r.ok()) {
    json out = connection_failure(r.message());
    out["model"] = prov.model;
    return Reply::json_reply(out);
  }
  if (r->error)
    return Reply::json_reply(
        {{"ok", false}, {"provider", prov.label}, {"model", prov.model}, {"error", *r->error}});
  // With no error set, the text is present by the rule of AiReply, which this dereference relies
  // on.
  return Reply::json_reply({{"ok", true},
                            {"provider", prov.label},
                            {"model", prov.model},
                            {"sample", utf8_prefix(*r->text, kSampleChars)}});
}

Reply api_test_key(const Request& req) { return _test_key(req, http_fetch); }

Reply _ai_models(const Request& req, const AiTransport& transport) {
  Choice c = choose(json_body(req));
  if (c.key.empty())
    return Reply::json_reply(coded_failure(kNoKey, "ai_no_key"));
  // Resolving the model also strips Google's "models/" prefix, as list_models does with its ids;
  // without that the comparison below would miss a listed model.
  AiProvider prov = provider_with_model(provider_for(c.code), c.model);
  Result<AiModelList> r = list_models(c.code, c.key, transport);
  if (!r.ok()) return Reply::json_reply(connection_failure(r.message()));
  if (r->error)
    return Reply::json_reply({{"ok", false}, {"provider", prov.label}, {"error", *r->error}});
  bool listed = std::find(r->models.begin(), r->models.end(), prov.model) != r->models.end();
  // Stays null when the model is listed, so the member is present in each successful answer. An
  // empty list is still a success, but with the warning.
  json warning = nullptr;
  if (!listed)
    warning = "Model " + prov.model +
              " nie jest dostepny dla tego klucza. Wybierz jeden z modeli z listy i zapisz "
              "ustawienia.";
  return Reply::json_reply({{"ok", true},
                            {"provider", prov.label},
                            {"model", prov.model},
                            {"models", r->models},
                            {"model_listed", listed},
                            {"warning", warning}});
}

Reply api_ai_models(const Request& req) { return _ai_models(req, http_fetch); }

}  // namespace pellora
