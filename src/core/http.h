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
  // Mutable only so that take_body() can move a large upload out (see there).
  mutable std::string body;
  std::string remote_addr;
  std::map<std::string, std::string> query;  // first value of each query parameter
  std::map<std::string, std::string, CaseInsensitiveLess> headers;
  std::vector<std::string> path_params;  // the {lid}, {acc_id}, {sid} segments in order

  // Moves the body out, leaving it empty: for a handler of large uploads that would otherwise
  // hold the raw text beside what it makes of it. Only the request's own handler calls it.
  std::string take_body() const { return std::move(body); }
  // Header value, or "" when absent.
  std::string header(const std::string& name) const;
  // Query parameter, or "" when absent.
  std::string param(const std::string& name) const;
  bool has_param(const std::string& name) const { return query.count(name) != 0; }
  // The i-th numeric path segment. The route pattern guarantees digits only; an out-of-range
  // value gives -1 so that lookups simply find nothing.
  long long path_id(size_t i) const;
};

// Where a streamed reply's body goes. Pieces are gathered into a buffer and handed to the sink
// whenever it holds `chunk` bytes or more, so a producer may append a few bytes at a time. When
// the sink reports that the client has gone, write() and flush() throw StreamAborted: the
// producer's loop ends there and its statements and connections close on the way out.
class BodyWriter {
 public:
  using Sink = std::function<bool(std::string_view)>;
  static constexpr size_t kDefaultChunk = 64 * 1024;
  explicit BodyWriter(Sink sink, size_t chunk = kDefaultChunk);

  void write(std::string_view piece) {
    buffer_.append(piece);
    if (buffer_.size() >= chunk_) flush();
  }
  void write(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= chunk_) flush();
  }
  // The buffer itself, for producers that append in place; call written() after appending.
  std::string& buffer() { return buffer_; }
  void written() {
    if (buffer_.size() >= chunk_) flush();
  }
  // Hands what is buffered to the sink (nothing happens when the buffer is empty).
  void flush();
  // What is buffered and not yet handed on; moved out, leaving the buffer empty.
  std::string take_rest() { return std::move(buffer_); }
  // Whether any piece has been handed to the sink so far.
  bool started() const { return started_; }

 private:
  Sink sink_;
  size_t chunk_;
  std::string buffer_;
  bool started_ = false;
};

// Thrown by BodyWriter when the client stopped reading or closed the connection.
struct StreamAborted : std::runtime_error {
  StreamAborted() : std::runtime_error("the client went away during the reply") {}
};

// Writes a streamed body into the writer. Runs on an HTTP worker after the handler returned, so
// it must own (capture by value) everything it reads. An exception before the first piece
// reached the client becomes an ordinary error reply; after it, the connection is closed so
// the client sees an incomplete reply rather than a wrong one.
using BodyProducer = std::function<void(BodyWriter&)>;

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When non-empty the adapter answers with this file's content instead of `body`
  // (404 when it cannot be read).
  std::string file_path;
  // When set, the body is written by this producer as it reads its data (large downloads) and
  // `body` is not used; the bytes are the same as if they had been put in `body`.
  BodyProducer stream;

  // The whole body: `body`, or everything the producer writes, gathered into one string.
  // For tests and small replies; the HTTP adapter sends streams piece by piece.
  std::string collect() const;

  // A JSON reply; objects are written with sorted keys.
  static Reply json_reply(const json& value, int status = 200);
  // {"ok": true} merged with `extra` (an object).
  static Reply ok(const json& extra = json::object());
  // {"ok": false, "error": text} with the given status (400 by default).
  static Reply error(const std::string& text, int status = 400);
  static Reply text(const std::string& body, int status = 200,
                    const std::string& type = "text/plain; charset=utf-8");
  static Reply html(const std::string& body, int status = 200);
  // A 200 reply of the given type whose body the producer writes.
  static Reply streamed(const std::string& type, BodyProducer producer);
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
// The same, taking the body out of the request (Request::take_body) and letting the raw text go
// before it returns, so that a large upload is not held twice.
json take_json_body(const Request& req);
// Lenient variant: a missing or unreadable body, or one that is not an object, counts as {}.
// A body nested too deeply is refused all the same (HttpError with status 400).
json json_body_lenient(const Request& req);

}  // namespace pellora
