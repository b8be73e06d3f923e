/*
 * Reads whole numbers from text and JSON and pulls them into a range without overflowing on the
 * way. row_whole looks up a column and passes it to json_whole, which branches on the stored type
 * and leaves strings to saturated_whole.
 */
#include "core/whole_number.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/text.h"

namespace pellora {

namespace {
constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();
// 2^63 as a double: the first value above every long long, and the magnitude of kMin.
constexpr double kTwo63 = 9223372036854775808.0;
}  // namespace

std::optional<long long> saturated_whole(std::string_view text, long long lo, long long hi) {
  std::string t = trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Refuses empty text and a lone sign.
  if (i == t.size()) return std::nullopt;
  // The magnitude stops at 2^63: beyond that only the sign matters.
  constexpr unsigned long long kCap = static_cast<unsigned long long>(kMax) + 1;
  unsigned long long magnitude = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so the product cannot overflow. Once capped, the loop still runs
    // on, so that a later non-digit is refused.
    if (magnitude >= kCap || magnitude > (kCap - digit) / 10)
      magnitude = kCap;
    else
      magnitude = magnitude * 10 + digit;
  }
  long long value;
  // The magnitude of kMin does not fit in a long long, so it is chosen directly instead of
  // negated.
  if (negative)
    value = magnitude >= kCap ? kMin : -static_cast<long long>(magnitude);
  else
    value = magnitude >= kCap ? kMax : static_cast<long long>(magnitude);
  return std::clamp(value, lo, hi);
}

std::optional<long long> json_whole(const nlohmann::json& v, long long lo, long long hi) {
  // Must come before is_number_integer, which is true for unsigned values too.
  if (v.is_number_unsigned()) {
    // nlohmann keeps every non-negative integer literal as unsigned, up to 2^64 - 1.
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? hi
                                                : std::clamp(static_cast<long long>(u), lo, hi);
  }
  if (v.is_number_integer()) return std::clamp(v.get<long long>(), lo, hi);
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) return std::nullopt;
    const double whole = std::trunc(d);
    // Converting an out-of-range double to an integer is undefined, so both ends are tested first.
    // -2^63 itself fits and goes on to the clamp.
    if (whole >= kTwo63) return hi;
    if (whole < -kTwo63) return lo;
    return std::clamp(static_cast<long long>(whole), lo, hi);
  }
  if (v.is_string()) return saturated_whole(v.get_ref<const std::string&>(), lo, hi);
  return std::nullopt;
}

std::optional<long long> row_whole(const nlohmann::json& row, const char* column) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(column);
  if (it == row.end()) return std::nullopt;
  return json_whole(*it, std::numeric_limits<long long>::min(),
                    std::numeric_limits<long long>::max());
}

}  // namespace pellora
