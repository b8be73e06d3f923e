// Small text helpers shared by every subsystem: trimming, case, Base64, printf-style templates.
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace pellora {

// Trims ASCII and Unicode white space at both ends (as a user would expect of a form field).
std::string trim(std::string_view s);
// The same as a view into s.
std::string_view trim_view(std::string_view s);
std::string to_lower_ascii(std::string_view s);

// The first position at or after `from` where `pattern` (lower case) occurs in `s`, ignoring
// ASCII case; npos when none. Skips to each occurrence of the pattern's first character with
// memchr, so the search is linear; meant for markup, where the pattern starts with '<'.
size_t find_ascii_ci(std::string_view s, std::string_view pattern, size_t from);
// Unicode-aware lower case of UTF-8 text; invalid UTF-8 falls back to ASCII lower case.
std::string utf8_lower(std::string_view s);
// Number of Unicode code points of UTF-8 text (invalid bytes count one each).
size_t utf8_length(std::string_view s);
bool is_valid_utf8(std::string_view s);
// The first `n` characters (code points) of UTF-8 text; a byte that does not start a valid
// sequence counts as one character and becomes U+FFFD, so that the result is always valid text.
std::string utf8_prefix(const std::string& s, size_t n);
std::string replace_all(std::string s, std::string_view from, std::string_view to);

std::string base64_encode(std::string_view bytes);  // RFC 4648, with '=' padding
// Strict decoding (standard alphabet, padding required); nullopt on any malformed input.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64url_nopad(std::string_view bytes);
std::string hex_lower(std::string_view bytes);

// One argument of a printf-style template.
using FmtArg = std::variant<long long, double, std::string>;
// Fills %s, %d (also %i), %f with an optional precision (%.1f) and %% in order; a placeholder
// without an argument stays as written, surplus arguments are ignored, a type mismatch is
// converted sensibly (a number for %s prints as text, text for %d prints as written).
std::string format_printf(std::string_view tpl, const std::vector<FmtArg>& args);

// Parses a whole decimal integer; nullopt for empty, partial or out-of-range text.
std::optional<long long> parse_int(std::string_view s);

}  // namespace pellora

namespace pellora {
inline FmtArg to_fmt_arg(const std::string& s) { return s; }
inline FmtArg to_fmt_arg(const char* s) { return std::string(s); }
inline FmtArg to_fmt_arg(std::string_view s) { return std::string(s); }
inline FmtArg to_fmt_arg(double d) { return d; }
inline FmtArg to_fmt_arg(float d) { return static_cast<double>(d); }
template <typename T>
requires std::is_integral_v<T> FmtArg to_fmt_arg(T v) { return static_cast<long long>(v); }
}  // namespace pellora
