// HTTP/1.1 on the wire: strict reading of a request's head (request line and header fields) and
// writing of a reply. Pure functions over text; no sockets, no state, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"

namespace pellora {

// Longest request line (method, target, version) accepted; longer ones get 414.
inline constexpr size_t MAX_REQUEST_LINE = 8 * 1024;
// Longest head (request line and all header fields) accepted; longer ones get 431.
inline constexpr size_t MAX_REQUEST_HEAD = 64 * 1024;

struct RequestHead {
  enum class State { Incomplete, Complete, Refused };
  State state = State::Incomplete;
  // Complete: bytes of the head including the empty line that ends it.
  size_t size = 0;
  // Complete: the request as the handlers see it (body still empty).
  Request request;
  // Complete: the declared body length (0 without Content-Length).
  unsigned long long content_length = 0;
  bool has_transfer_encoding = false;
  bool expect_continue = false;
  // Refused: the status and a readable reason.
  int status = 0;
  std::string reason;
};

// Reads the head at the start of `data`. Incomplete while the empty line has not arrived yet
// (and the limits above are not exceeded); Refused for anything the message syntax does not
// allow or that would make the body's length ambiguous: whitespace before a field's colon,
// folded lines, control characters, two Host fields, Content-Length that is not plain digits
// or appears with different values. A request without Content-Length and without
// Transfer-Encoding has an empty body.
RequestHead read_request_head(std::string_view data);

// Splits a request target into its path (percent-decoded) and first values of its query
// parameters ('+' as space, percent-decoded). False when an escape is malformed or decodes to
// a NUL byte.
bool split_target(std::string_view target, std::string& path,
                  std::map<std::string, std::string>& query);

// The reply's bytes: status line, Server, Content-Type, Content-Length, Connection: close, the
// reply's own header fields (a field with a line break or a malformed name is left out), then
// the body unless `head_only`.
std::string write_reply(const Reply& reply, bool head_only);
// The head of a reply alone, ending with the empty line: with Content-Length `length`, or with
// Transfer-Encoding: chunked when `length` is empty (the body then follows in chunks).
std::string write_reply_head(const Reply& reply, std::optional<unsigned long long> length);
// One chunk of a chunked body: size in hexadecimal, the bytes, line ends. Empty `piece` gives the
// last chunk that ends the body.
void append_chunk(std::string& out, std::string_view piece);

// The usual reason phrase of a status code ("OK", "Not Found", ...).
const char* status_phrase(int status);

}  // namespace pellora
