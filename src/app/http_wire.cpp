/*
 * Translates between the bytes of HTTP/1.x and the server's request and reply values, with no
 * socket work and no state kept between calls. read_request_head parses a buffer from its first
 * byte and returns a refusal with status and reason, a complete head, or a default RequestHead
 * while bytes are still lacking. It hands the request address to split_target, which separates
 * path from query and decodes both. In the other direction, write_reply produces a whole reply,
 * while write_reply_head without a length followed by append_chunk calls produces a chunked one.
 */
#include "app/http_wire.h"

#include <limits>

#include "core/text.h"

namespace pellora {

namespace {

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case, so one range test covers both. Bytes from
  // 0x80 up stay above 'z' and fail.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) {
  // Without this test an empty method or field name would pass, since the loop finds nothing to
  // object to.
  if (s.empty()) return false;
  for (char c : s)
    if (!is_tchar(static_cast<unsigned char>(c))) return false;
  return true;
}

// A field value may hold visible characters, spaces, tabs and bytes from 0x80 up.
bool is_field_value(std::string_view s) {
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up are negative and would be taken for control
    // characters without the cast.
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only `a` is folded, so `b` must be given in lower case.
bool equal_ci(std::string_view a, const char* b) { return to_lower_ascii(std::string(a)) == b; }

RequestHead refused(int status, std::string reason) {
  RequestHead h;
  h.state = RequestHead::State::Refused;
  h.status = status;
  h.reason = std::move(reason);
  return h;
}

// Content-Length: one or more comma-separated runs of digits; every run must be equal.
// Values beyond 64 bits count as the largest length, which the size limit then refuses.
bool read_content_length(std::string_view value, bool& seen, unsigned long long& out) {
  size_t pos = 0;
  for (;;) {
    size_t comma = value.find(',', pos);
    std::string_view part = trim_ows(
        value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    // Refuses an empty value as well as stray commas, such as "5," or "5,,5".
    if (part.empty()) return false;
    unsigned long long n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      unsigned d = static_cast<unsigned>(c - '0');
      // Tests before multiplying, so n never wraps to a small length. With d = 5 the bound is
      // 1844674407370955161, which still gives exactly the 64-bit maximum; with d = 6 the bound is
      // one lower and the same n is capped. Once capped, n stays above the bound for every further
      // digit.
      if (n > (std::numeric_limits<unsigned long long>::max() - d) / 10)
        n = std::numeric_limits<unsigned long long>::max();
      else
        n = n * 10 + d;
    }
    // `seen` and `out` belong to the caller and survive between calls, so "5, 5" in one field and
    // two fields of 5 are both accepted as 5, while 5 and 6 are refused in either form.
    if (seen && n != out) return false;
    seen = true;
    out = n;
    if (comma == std::string_view::npos) return true;
    pos = comma + 1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%2541" becomes "%41" and is not decoded again. On failure `out` holds
// the part decoded so far.
bool percent_decode(std::string_view in, bool plus_is_space, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must lie inside the input: "%4" has size 2 and fails at i = 0, "%41" has size
      // 3 and gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= in.size()) return false;
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      char decoded = static_cast<char>(hi * 16 + lo);
      // A NUL byte would end the text early wherever it is later read as a C string.
      if (decoded == '\0') return false;
      out += decoded;
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

// Cuts at '?', '&' and '=' before decoding, so an escaped "%26" or "%3D" stays part of its key or
// value. "/a%20b?x=1&x=2&y" gives the path "/a b", x = "1" and y = "". On failure the outputs may
// be partly filled.
bool split_target(std::string_view target, std::string& path,
                  std::map<std::string, std::string>& query) {
  size_t q = target.find('?');
  if (!percent_decode(target.substr(0, q), false, path)) return false;
  if (q == std::string_view::npos) return true;
  std::string_view rest = target.substr(q + 1);
  size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  size_t pos = 0;
  // The last pair sets amp to rest.size(), so pos ends one past it and the loop stops. An empty
  // query or a trailing '&' yields one empty pair, which is skipped.
  while (pos <= rest.size()) {
    size_t amp = rest.find('&', pos);
    if (amp == std::string_view::npos) amp = rest.size();
    std::string_view pair = rest.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key, value;
      if (!percent_decode(pair.substr(0, eq), true, key)) return false;
      if (eq != std::string_view::npos && !percent_decode(pair.substr(eq + 1), true, value))
        return false;
      query.emplace(std::move(key), std::move(value));  // the first value is kept
    }
    pos = amp + 1;
  }
  return true;
}

RequestHead read_request_head(std::string_view data) {
  size_t pos = 0;
  // Empty lines before the request line are ignored, as older clients send one after a body.
  while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n')) {
    // A '\r' at the end of the buffer also stops here, because its '\n' may still be on the way.
    if (data[pos] == '\r' && (pos + 1 >= data.size() || data[pos + 1] != '\n')) break;
    pos += data[pos] == '\r' ? 2 : 1;
  }
  // The next line without its line end ("\r\n", or "\n" alone); npos while it is incomplete.
  auto next_line = [&](std::string_view& line) {
    size_t lf = data.find('\n', pos);
    if (lf == std::string_view::npos) return false;
    // The test lf > pos keeps the look back at the '\r' within the current line.
    size_t end = lf > pos && data[lf - 1] == '\r' ? lf - 1 : lf;
    line = data.substr(pos, end - pos);
    pos = lf + 1;
    return true;
  };

  std::string_view line;
  const size_t line_start = pos;
  if (!next_line(line)) {
    // Refuses an unfinished line once it is over the limit; otherwise a client that never sends
    // '\n' could make the buffer grow without an answer from here.
    if (data.size() - line_start > MAX_REQUEST_LINE)
      return refused(414, "The request address is too long.");
    return RequestHead{};
  }
  if (line.size() > MAX_REQUEST_LINE) return refused(414, "The request address is too long.");

  RequestHead head;
  Request& req = head.request;
  bool http11 = true;
  {
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so the three parts can be cut in only one way.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
      return refused(400, "The request line is malformed.");
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty()) return refused(400, "The request line is malformed.");
    for (char c : target) {
      unsigned char u = static_cast<unsigned char>(c);
      // Checked before decoding: spaces and non-ASCII bytes must arrive escaped, though the
      // decoded path may contain them.
      if (u <= 0x20 || u >= 0x7f) return refused(400, "The request line is malformed.");
    }
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
      return refused(400, "The request line is malformed.");
    if (version[5] != '1') return refused(505, "Only HTTP/1.1 and HTTP/1.0 are supported.");
    req.method = std::string(method);
    if (!split_target(target, req.path, req.query))
      return refused(400, "The request address holds a malformed escape.");
    // Only minor version 0 is excused from sending Host; any other 1.x is held to the 1.1 rule.
    http11 = version[7] != '0';
  }

  int hosts = 0;
  bool length_seen = false;
  for (;;) {
    if (!next_line(line)) {
      if (data.size() > MAX_REQUEST_HEAD) return refused(431, "The request headers are too large.");
      return RequestHead{};
    }
    // pos counts from the start of the buffer, including the request line and skipped empty lines,
    // but no body bytes that arrived along with the head.
    if (pos > MAX_REQUEST_HEAD) return refused(431, "The request headers are too large.");
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t')
      return refused(400, "A header field is folded over two lines.");
    size_t colon = line.find(':');
    // The name must be a token right up to the colon, so "Host : x" and an empty name are refused.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return refused(400, "A header field is malformed.");
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (!is_field_value(value)) return refused(400, "A header field holds a control character.");
    if (equal_ci(name, "host")) {
      if (++hosts > 1) return refused(400, "The request has more than one Host field.");
    } else if (equal_ci(name, "content-length")) {
      if (!read_content_length(value, length_seen, head.content_length))
        return refused(400, "The request's Content-Length is malformed or ambiguous.");
    } else if (equal_ci(name, "transfer-encoding")) {
      head.has_transfer_encoding = true;
    } else if (equal_ci(name, "expect")) {
      head.expect_continue = equal_ci(value, "100-continue");
    }
    req.headers.emplace(std::string(name), std::string(value));
  }
  if (http11 && hosts == 0) return refused(400, "The request has no Host field.");
  // Tested after the loop because the two fields may come in either order. Each describes the
  // body's end differently, so accepting both would leave its length ambiguous.
  if (head.has_transfer_encoding && length_seen)
    return refused(400, "The request has both Transfer-Encoding and Content-Length.");
  // Counts everything up to and including the empty line, so the body starts at data[head.size].
  head.size = pos;
  head.state = RequestHead::State::Complete;
  return head;
}

const char* status_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Codes not listed get a phrase by class: 418 gives "Bad Request", 502 gives "Server Error".
      return status < 400 ? "OK" : (status < 500 ? "Bad Request" : "Server Error");
  }
}

// With head_only the Content-Length still states the size of the body left out, as a reply to HEAD
// needs.
std::string write_reply(const Reply& reply, bool head_only) {
  std::string out = write_reply_head(reply, reply.body.size());
  if (!head_only) out += reply.body;
  return out;
}

// Writes the size in hex, then the piece, each followed by a line end. An empty piece gives
// "0\r\n\r\n", which ends a chunked body, so pass one only as the last call.
void append_chunk(std::string& out, std::string_view piece) {
  static const char kHex[] = "0123456789abcdef";
  // Two hex digits per byte hold any size_t.
  char digits[2 * sizeof(size_t)];
  size_t n = 0, size = piece.size();
  // Digits come out lowest first and are then copied backwards: 26 yields 'a', '1' and is written
  // "1a". The do-while makes size 0 produce one digit.
  do {
    digits[n++] = kHex[size & 0xF];
    size >>= 4;
  } while (size);
  while (n) out += digits[--n];
  out += "\r\n";
  out += piece;
  out += "\r\n";
}

std::string write_reply_head(const Reply& reply, std::optional<unsigned long long> length) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + status_phrase(reply.status) +
                    "\r\nServer: Pellora\r\n";
  if (!reply.content_type.empty() && is_field_value(reply.content_type))
    out += "Content-Type: " + reply.content_type + "\r\n";
  // Without a length the body must follow through append_chunk.
  if (length)
    out += "Content-Length: " + std::to_string(*length) + "\r\n";
  else
    out += "Transfer-Encoding: chunked\r\n";
  out += "Connection: close\r\n";
  for (const auto& [name, value] : reply.headers) {
    // Fields this writer sets itself, and anything that could split the reply, stay out.
    if (!is_token(name) || !is_field_value(value)) continue;
    // Field names ignore case, so "content-LENGTH" must be caught too; a second length could
    // contradict the one written above.
    std::string lower = to_lower_ascii(name);
    if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding" ||
        lower == "server" || lower == "content-type")
      continue;
    out += name + ": " + value + "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace pellora
