/*
 * Converts, measures and searches byte strings, mostly UTF-8, without keeping state between calls.
 * Trimming runs in two stages: ASCII ends first, then Unicode white space decoded with GLib.
 * Several functions build on others: utf8_lower falls back to to_lower_ascii when GLib is not
 * needed or the text is invalid, utf8_prefix checks sequences with is_valid_utf8, and
 * base64url_nopad rewrites what base64_encode returns. Bytes are widened as unsigned char before
 * any range test or shift, because a plain char may be negative.
 */
#include "core/text.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pellora {

namespace {

bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes of the well-formed UTF-8 character whose first byte is `lead`. Computed here rather than
// with GLib's g_utf8_next_char, which reads a table exported by GLib's DLL: a table cannot be
// reached through a delayed import, and the Windows build loads GLib on first use.
size_t utf8_char_bytes(unsigned char lead) {
  // Right only for a lead byte that was already validated: a stray continuation byte such as 0x80
  // would count as 2. uspace_prefix calls it after the decoder has accepted the character.
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Length of a Unicode white-space character at the start/end of s, 0 if none.
size_t uspace_prefix(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(static_cast<unsigned char>(s[0]))) return 1;
  if (static_cast<unsigned char>(s[0]) < 0x80) return 0;
  const char* p = s.data();
  const char* end = s.data() + s.size();
  // The length is passed because a view need not end in a null. GLib answers -1 for an invalid
  // sequence and -2 for one cut short; neither counts as white space.
  gunichar c = g_utf8_get_char_validated(p, end - p);
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return 0;
  if (!g_unichar_isspace(c)) return 0;
  return utf8_char_bytes(static_cast<unsigned char>(*p));
}

size_t uspace_suffix(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(static_cast<unsigned char>(s.back()))) return 1;
  if (static_cast<unsigned char>(s.back()) < 0x80) return 0;
  // Walks back over continuation bytes (10xxxxxx) to the lead byte, then lets uspace_prefix decode
  // from there. A trailing no-break space is C2 A0: the walk passes A0 and start lands on C2.
  size_t i = s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return 0;
  size_t start = i - 1;
  size_t n = uspace_prefix(s.substr(start));
  // The character must fill the tail exactly. With C2 A0 80 the decoder finds a two-byte space in
  // a three-byte tail, so nothing is trimmed.
  return n == s.size() - start ? n : 0;
}

}  // namespace

std::string_view trim_view(std::string_view s) {
  // ASCII ends first: the common case needs no Unicode decoding at all.
  while (!s.empty() && is_ascii_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // Every byte of a non-ASCII character is 0x80 or above, so two ASCII ends mean no Unicode space
  // is left at either side.
  if (s.empty() ||
      (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80))
    return s;
  // The helpers accept ASCII spaces as well, since removing a Unicode space can uncover another
  // ASCII one.
  for (size_t n; (n = uspace_prefix(s)) != 0;) s.remove_prefix(n);
  for (size_t n; (n = uspace_suffix(s)) != 0;) s.remove_suffix(n);
  return s;
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

// Bytes from 0x80 up stay untouched, so UTF-8 sequences survive and the length does not change.
std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_valid_utf8(std::string_view s) {
  // With an explicit length GLib also rejects text that contains a null byte.
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

std::string utf8_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  // The validity check must come before g_utf8_strdown, which expects valid UTF-8.
  if (ascii || !is_valid_utf8(s)) return to_lower_ascii(s);
  // GLib allocates the result, so it is copied and released with g_free. Its byte length may
  // differ from the input's.
  gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out(low ? low : "");
  g_free(low);
  return out;
}

// Counts the bytes that are not continuation bytes: "zł" is 7A C5 82, which gives 2.
size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues after the inserted text, so a replacement that contains the pattern is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa".
    pos += to.size();
  }
  return s;
}

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kB64. '=' also gives -1, so the decoder handles padding before it calls this.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, indexes
    // 19, 22, 5, 46, so "TWFu".
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left fills two characters, with zero bits at the end: "M" becomes "TQ==". Two bytes
  // fill three: "Ma" becomes "TWE=".
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes and decodes to an empty string, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and only trailing.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++pad;
        // The zero keeps the shifts below valid; pad then decides how many of the three bytes are
        // written.
        v[k] = 0;
      } else {
        if (pad) return std::nullopt;
        v[k] = b64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    // Each '=' drops one byte from the end of the group, so "TQ==" yields only the byte 'M'.
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// The result does not go back through base64_decode, which knows neither '-' nor '_' and requires
// a multiple of four characters.
std::string base64url_nopad(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return s;
}

std::string hex_lower(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

namespace {
// %g keeps six significant digits, so 1234567.0 prints as 1.23457e+06.
std::string arg_as_text(const FmtArg& a) {
  if (auto p = std::get_if<std::string>(&a)) return *p;
  if (auto p = std::get_if<long long>(&a)) return std::to_string(*p);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", std::get<double>(a));
  return buf;
}
}  // namespace

// While a placeholder is read, i stays on its '%' and j moves to the conversion letter. An
// unrecognised one writes just the '%' and lets the loop copy the rest as plain text, so "%x"
// comes out unchanged.
std::string format_printf(std::string_view tpl, const std::vector<FmtArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < tpl.size(); ++i) {
    char c = tpl[i];
    if (c != '%' || i + 1 >= tpl.size()) {
      out += c;
      continue;
    }
    if (tpl[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[.N](s|d|i|f)
    size_t j = i + 1;
    // -1 means no precision was given; only %f uses the value.
    int precision = -1;
    if (tpl[j] == '.') {
      size_t k = j + 1;
      int p = 0;
      bool digits = false;
      // The bound on p keeps it from overflowing: at most three digits are taken (999). In
      // "%.1000f" the fourth digit then sits where the letter belongs, so the text stays literal.
      while (k < tpl.size() && tpl[k] >= '0' && tpl[k] <= '9' && p < 100) {
        p = p * 10 + (tpl[k] - '0');
        ++k;
        digits = true;
      }
      if (!digits) {
        out += c;
        continue;
      }
      precision = p;
      j = k;
    }
    if (j >= tpl.size() || (tpl[j] != 's' && tpl[j] != 'd' && tpl[j] != 'i' && tpl[j] != 'f')) {
      out += c;
      continue;
    }
    if (next >= args.size()) {  // no argument left: keep the placeholder as written
      out.append(tpl.substr(i, j - i + 1));
      i = j;
      continue;
    }
    // The argument is used up even when its type does not match the conversion.
    const FmtArg& a = args[next++];
    char conv = tpl[j];
    if (conv == 's') {
      out += arg_as_text(a);
    } else if (conv == 'd' || conv == 'i') {
      // A floating-point value loses its fraction: 2.9 prints as 2.
      if (auto p = std::get_if<long long>(&a))
        out += std::to_string(*p);
      else if (auto d = std::get_if<double>(&a))
        out += std::to_string(static_cast<long long>(*d));
      else
        out += std::get<std::string>(a);
    } else {
      double v = 0;
      if (auto p = std::get_if<long long>(&a))
        v = static_cast<double>(*p);
      else if (auto d = std::get_if<double>(&a))
        v = *d;
      else {
        // Text given for %f is written as it is, without the precision.
        out += std::get<std::string>(a);
        i = j;
        continue;
      }
      char buf[128];
      std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, v);
      out += buf;
    }
    i = j;
  }
  return out;
}

std::optional<long long> parse_int(std::string_view s) {
  if (s.empty() || s.size() > 30) return std::nullopt;
  std::string t(s);
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end == t.c_str() || *end != '\0') return std::nullopt;
  // strtoll skips leading white space, so " 5" gets this far and is refused here; "5 " already
  // failed on the leftover character.
  if (is_ascii_space(static_cast<unsigned char>(t[0]))) return std::nullopt;
  return v;
}

std::string utf8_prefix(const std::string& s, size_t n) {
  std::string out;
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; 0 marks a continuation byte or a value from 0xF8
    // up.
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    // The bounds test comes before the slice, so a sequence cut off by the end is not accepted.
    // Single bytes skip the validator, which would refuse a null byte.
    bool valid = len != 0 && i + len <= s.size() && (len == 1 || is_valid_utf8(s.substr(i, len)));
    if (valid) {
      out.append(s, i, len);
      i += len;
    } else {
      // Just one byte is consumed, because the next may start a valid character: E2 41 gives
      // U+FFFD and then 'A'.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

size_t find_ascii_ci(std::string_view s, std::string_view pattern, size_t from) {
  const size_t n = s.size(), m = pattern.size();
  if (m == 0) return from <= n ? from : std::string_view::npos;
  auto lower = [](char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  };
  while (from + m <= n) {
    // Looks only at starts that leave room for the whole pattern, which keeps s[at + i] in bounds.
    // With n = 10, m = 4, from = 2 it scans 5 bytes, positions 2 to 6.
    const void* hit = std::memchr(s.data() + from, pattern[0], n - m + 1 - from);
    if (!hit) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
    // Starts at 1 because memchr has matched the first byte exactly, without folding its case.
    size_t i = 1;
    while (i < m && lower(s[at + i]) == pattern[i]) ++i;
    if (i == m) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace pellora
