/*
 * Carries out request look-ups, builds replies, buffers streamed bodies and turns request bodies
 * into JSON. A body goes through a bracket count, then the flat-object reader, then the general
 * parser if that reader declines; the strict and lenient entry points differ in what they make of
 * the outcome. Refusals travel as HttpError holding a finished Reply, so handlers need no error
 * branch. JSON replies meet in json_reply, which does the serialising for ok() and error().
 */
#include "core/http.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "core/json_flat.h"

namespace pellora {

// Names differing in case are equivalent, so "Host" and "host" share one map entry. The unsigned
// char casts matter: tolower is undefined for negative char values. On a common prefix the shorter
// name sorts first, as "Accept" before "Accept-Encoding".
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

long long Request::path_id(size_t i) const {
  if (i >= path_params.size()) return -1;
  const std::string& s = path_params[i];
  // Eighteen digits stay below the signed 64-bit limit of about 9.22e18, so strtoll cannot
  // overflow. Leading zeros count towards the length.
  if (s.empty() || s.size() > 18) return -1;
  for (char c : s)
    if (c < '0' || c > '9') return -1;
  return std::strtoll(s.c_str(), nullptr, 10);
}

Reply Reply::json_reply(const json& value, int status) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  // The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler would
  // throw while the reply is being built.
  r.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

BodyWriter::BodyWriter(Sink sink, size_t chunk) : sink_(std::move(sink)), chunk_(chunk) {
  // The spare quarter lets a piece cross the threshold without reallocating: 65536 bytes by
  // default, 81920 reserved.
  buffer_.reserve(chunk_ + chunk_ / 4);
}

void BodyWriter::flush() {
  if (buffer_.empty()) return;
  // Set before the sink runs, so a first hand-over that fails still counts as started.
  started_ = true;
  if (!sink_(buffer_)) throw StreamAborted();
  buffer_.clear();
}

std::string Reply::collect() const {
  if (!stream) return body;
  std::string all;
  BodyWriter w([&all](std::string_view piece) {
    all.append(piece);
    return true;
  });
  stream(w);
  // Producers need not flush at the end, so the last piece below the chunk size is fetched here.
  all += w.take_rest();
  return all;
}

Reply Reply::streamed(const std::string& type, BodyProducer producer) {
  Reply r;
  r.content_type = type;
  r.stream = std::move(producer);
  return r;
}

Reply Reply::ok(const json& extra) {
  json j = json::object();
  if (extra.is_object()) j.update(extra);
  // Written after the merge, so an "ok" member in extra cannot override it.
  j["ok"] = true;
  return json_reply(j);
}

Reply Reply::error(const std::string& text, int status) {
  return json_reply(json{{"ok", false}, {"error", text}}, status);
}

Reply Reply::text(const std::string& body, int status, const std::string& type) {
  Reply r;
  r.status = status;
  r.content_type = type;
  r.body = body;
  return r;
}

Reply Reply::html(const std::string& body, int status) {
  return text(body, status, "text/html; charset=utf-8");
}

std::string json_text(const json& v) {
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  // Unsigned first: a literal above the signed range would otherwise wrap to a negative number.
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  return v.dump();
}

std::string json_text(const json& obj, const char* key) {
  if (!obj.is_object()) return std::string();
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : json_text(*it);
}

bool json_truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  // Text is judged by length alone: "0" and "false" both count as on.
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Without this skip, the quote in "a\"[" would end the string early and the bracket would be
      // counted.
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, {"a":[1]} passes and [[[ stops at its third bracket.
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stray closers leave the depth at zero; going negative would let later openers exceed the
      // limit unnoticed.
      --depth;
    }
  }
  return true;
}

namespace {
// The refusal of a body nested too deeply (status 400).
Reply json_too_deep_reply() {
  return Reply::error("The request body is nested too deeply (more than " +
                          std::to_string(MAX_JSON_DEPTH) + " levels of arrays or objects).",
                      400);
}

// The body's JSON value, discarded when it is not valid JSON. The depth is checked first, so
// neither reader (nor anything that later writes the value back out) recurses over it.
json parse_body(const std::string& body) {
  if (!json_depth_within(body)) throw HttpError(json_too_deep_reply());
  if (std::optional<json> flat = parse_flat_object(body)) return std::move(*flat);
  // Reached for nested values and invalid text alike; with exceptions off, a syntax error comes
  // back as a discarded value for the caller to judge.
  return json::parse(body, nullptr, false);
}
}  // namespace

namespace {
json strict_body(const std::string& text) {
  // Checked first because the parser would reject empty text as invalid.
  if (text.empty()) return json::object();
  json j = parse_body(text);
  if (j.is_discarded()) throw HttpError(Reply::error("The request body is not valid JSON.", 400));
  if (j.is_null()) return json::object();
  if (!j.is_object()) throw HttpError(Reply::error("The request body must be a JSON object.", 400));
  return j;
}
}  // namespace

json json_body(const Request& req) { return strict_body(req.body); }

json take_json_body(const Request& req) {
  // After this, json_body on the same request sees an empty body and returns {}.
  std::string raw = req.take_body();
  return strict_body(raw);
}

json json_body_lenient(const Request& req) {
  if (req.body.empty()) return json::object();
  json j = parse_body(req.body);
  if (j.is_discarded() || !j.is_object()) return json::object();
  return j;
}

}  // namespace pellora
