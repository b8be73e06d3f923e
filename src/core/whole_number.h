// Whole numbers taken from outside input (JSON bodies, numeric text), saturated to a range: a
// value beyond the range reads as the nearest end of it instead of wrapping around.
// Pure functions; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pellora {

// Decimal text with an optional sign and any number of digits (surrounding white space
// ignored), clamped to [lo, hi]. nullopt for empty text and anything else, fractions included.
// Requires lo <= hi.
std::optional<long long> saturated_whole(std::string_view text, long long lo, long long hi);

// A JSON integer (signed or unsigned), a JSON number with its fraction cut towards zero
// (infinities included), or a text read by saturated_whole, clamped to [lo, hi]. nullopt for
// null, booleans, arrays, objects, NaN and text that is not a whole number. Requires lo <= hi.
std::optional<long long> json_whole(const nlohmann::json& v, long long lo, long long hi);

// A stored row's column as a whole number (json_whole over the whole range); nullopt when the
// row has no such column or its value is not a whole number.
std::optional<long long> row_whole(const nlohmann::json& row, const char* column);

}  // namespace pellora
