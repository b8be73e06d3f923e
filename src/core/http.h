// Framework-free request and reply types seen by every route handler.
// Handlers never see the HTTP library; app/http_server.cpp converts both ways.
// Plain values: a Request is read-only for its handler, a Reply is owned by whoever returns it.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellora {

using json = nlohmann::json;

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct Request {
  std::string method;  // upper case: GET, HEAD, POST, DELETE, ...
  std::string path;    // without the query string
  std::string body;
  std::string remote_addr;
  std::map<std::string, std::string> query;  // first value of each query parameter
  std::map<std::string, std::string, CaseInsensitiveLess> headers;
  std::vector<std::string> path_params;  // the {lid}, {acc_id}, {sid} segments in order

  // Header value, or "" when absent.
  std::string header(const std::string& name) const;
  // Query parameter, or "" when absent.
  std::string param(const std::string& name) const;
  bool has_param(const std::string& name) const { return query.count(name) != 0; }
  // The i-th numeric path segment. The route pattern guarantees digits only; an out-of-range
  // value gives -1 so that lookups simply find nothing.
  long long path_id(size_t i) const;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When non-empty the adapter answers with this file's content instead of `body`
  // (404 when it cannot be read).
  std::string file_path;

  // A JSON reply; objects are written with sorted keys.
  static Reply json_reply(const json& value, int status = 200);
  // {"ok": true} merged with `extra` (an object).
  static Reply ok(const json& extra = json::object());
  // {"ok": false, "error": text} with the given status (400 by default).
  static Reply error(const std::string& text, int status = 400);
  static Reply text(const std::string& body, int status = 200,
                    const std::string& type = "text/plain; charset=utf-8");
  static Reply html(const std::string& body, int status = 200);
};

using Handler = std::function<Reply(const Request&)>;

// Thrown by handlers or body helpers to end a request with a prepared reply
// (for instance 400 for a body that is not JSON). The adapter sends `reply` as is.
struct HttpError : std::runtime_error {
  Reply reply;
  explicit HttpError(Reply r) : std::runtime_error("http error"), reply(std::move(r)) {}
};

// The text of a JSON value as stored and compared everywhere: strings as they are, null as "",
// integers in decimal, anything else in its JSON form.
std::string json_text(const json& v);
// The text of an object's member; "" when the value is not an object or the member is missing.
std::string json_text(const json& obj, const char* key);
// Whether a switch sent by the page is on: true, a non-zero number, a non-empty text or a
// non-empty array or object; null and absent members are off.
bool json_truthy(const json& v);

// Deepest nesting of arrays and objects a request body may have. The page sends flat objects
// (CSV text travels inside a string); parsing and writing JSON recurse once per level, so a
// body of a hundred thousand brackets would otherwise overflow the stack.
inline constexpr int MAX_JSON_DEPTH = 64;

// True when no array or object in `text` is nested deeper than `max_depth`, counting brackets
// outside strings in one pass without recursion. Says nothing about whether the text is JSON.
bool json_depth_within(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// The request body as a JSON value for action routes: a body that is not JSON, or one nested
// deeper than MAX_JSON_DEPTH, ends the request with status 400 and a plain error; a JSON null
// (or an empty body) gives an empty object.
json json_body(const Request& req);
// Lenient variant: a missing or unreadable body, or one that is not an object, counts as {}.
// A body nested too deeply is refused all the same (HttpError with status 400).
json json_body_lenient(const Request& req);

}  // namespace pellora
