/*
 * Scans text once and copies each stretch that needs no escape in one append. utf8_sequence steps
 * over multi-byte characters; at the first malformed one the partial output is dropped and
 * nlohmann's dump writes the whole value. Whole numbers go through to_chars, doubles through
 * nlohmann, which keeps their format the same as its own.
 */
#include "core/json_stream.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace pellora {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i] (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is not one.
size_t utf8_sequence(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong forms, hence C2. Testing left first keeps at() inside the
  // text.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = at(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = at(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  // The fallback cuts back to here, so text already in out survives.
  const size_t mark = out.size();
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      size_t n = utf8_sequence(value, i);
      if (n == 0) {
        // Malformed text is rare; the library's own replacement rules decide its bytes.
        out.resize(mark);
        out += nlohmann::json(std::string(value))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // For a"b the quote at i = 1 flushes a, then run becomes 2 and the final append writes b.
    out.append(value.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    run = ++i;
  }
  out.append(value.data() + run, value.size() - run);
  out.push_back('"');
}

void append_json_int(std::string& out, int64_t value) {
  char buf[24];
  // The longest value, -9223372036854775808, takes 20 characters, so 24 always suffice and res.ec
  // needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void append_json_double(std::string& out, double value) { out += nlohmann::json(value).dump(); }

}  // namespace pellora
