#include "core/json_flat.h"

#include <cstring>
#include <string>

namespace pellora {

namespace {

using json = nlohmann::json;

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  std::optional<json> object() {
    skip_ws();
    if (!eat('{')) return std::nullopt;
    json out = json::object();
    skip_ws();
    if (eat('}')) return end(std::move(out));
    for (;;) {
      skip_ws();
      std::string key;
      if (!eat('"') || !string_body(key)) return std::nullopt;
      skip_ws();
      if (!eat(':')) return std::nullopt;
      skip_ws();
      std::optional<json> v = scalar();
      if (!v) return std::nullopt;
      // A repeated name keeps its last value, as with the general parser.
      out[std::move(key)] = std::move(*v);
      skip_ws();
      if (eat(',')) continue;
      if (eat('}')) return end(std::move(out));
      return std::nullopt;
    }
  }

 private:
  std::string_view t_;
  size_t i_ = 0;

  bool eat(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
      ++i_;
  }
  std::optional<json> end(json out) {
    skip_ws();
    // The general parser takes a NUL byte for the end of its input, whatever follows it.
    if (i_ != t_.size() && t_[i_] != '\0') return std::nullopt;
    return out;
  }
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::optional<json> scalar() {
    if (i_ >= t_.size()) return std::nullopt;
    char c = t_[i_];
    if (c == '"') {
      ++i_;
      std::string s;
      // Room for the whole value at once: a file of a hundred megabytes grown by doubling
      // would hold its old and new buffers together at each step, and copy them.
      s.reserve(raw_length());
      if (!string_body(s)) return std::nullopt;
      return json(std::move(s));
    }
    if (c == 't') return literal("true") ? std::optional<json>(true) : std::nullopt;
    if (c == 'f') return literal("false") ? std::optional<json>(false) : std::nullopt;
    if (c == 'n') return literal("null") ? std::optional<json>(nullptr) : std::nullopt;
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return std::nullopt;
  }

  // The token by the JSON grammar; its value comes from the general parser, so integers,
  // unsigned values, overflow and rounding come out exactly as there.
  std::optional<json> number() {
    size_t start = i_;
    auto digits = [&] {
      size_t from = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      return i_ > from;
    };
    eat('-');
    if (eat('0')) {
    } else if (!digits()) {
      return std::nullopt;
    }
    if (eat('.') && !digits()) return std::nullopt;
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return std::nullopt;
    }
    json v = json::parse(t_.substr(start, i_ - start), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned& out) {
    if (t_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(t_[i_ + k]);
      if (h < 0) return false;
      out = out * 16 + static_cast<unsigned>(h);
    }
    i_ += 4;
    return true;
  }
  static void put_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Length of the well-formed UTF-8 sequence at i_ (RFC 3629: no overlong forms, no
  // surrogates, nothing above U+10FFFF), or 0.
  size_t utf8_sequence() const {
    auto at = [&](size_t k) -> unsigned {
      return i_ + k < t_.size() ? static_cast<unsigned char>(t_[i_ + k]) : 0;
    };
    auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
      unsigned b = at(k);
      return b >= lo && b <= hi;
    };
    unsigned b = at(0);
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // After the opening quote: how many bytes the string's text takes up to its closing quote,
  // escapes counted as written (so never fewer than it decodes to); the rest of the text when
  // there is no closing quote.
  size_t raw_length() const {
    size_t at = i_;
    for (;;) {
      const void* q = std::memchr(t_.data() + at, '"', t_.size() - at);
      if (!q) return t_.size() - i_;
      size_t quote = static_cast<const char*>(q) - t_.data();
      // A quote after an odd number of backslashes is part of the text.
      size_t slashes = 0;
      while (quote - slashes > i_ && t_[quote - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return quote - i_;
      at = quote + 1;
    }
  }

  // After the opening quote: the text up to the closing quote, escapes decoded.
  bool string_body(std::string& out) {
    const size_t n = t_.size();
    for (;;) {
      size_t run = i_;
      while (run < n) {
        unsigned char c = static_cast<unsigned char>(t_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(t_.data() + i_, run - i_);
      i_ = run;
      if (i_ >= n) return false;
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;  // control characters must be escaped
      if (c >= 0x80) {
        size_t len = utf8_sequence();
        if (len == 0) return false;
        out.append(t_.data() + i_, len);
        i_ += len;
        continue;
      }
      // A backslash.
      if (++i_ >= n) return false;
      char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }
};

}  // namespace

std::optional<nlohmann::json> parse_flat_object(std::string_view text) {
  return Reader(text).object();
}

}  // namespace pellora
