// Appending JSON values to a text as they are read, without building a tree first, byte for
// byte as nlohmann's dump() writes them (compact, non-ASCII kept as UTF-8, invalid UTF-8
// replaced by U+FFFD). Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora {

// `value` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view value);
// A whole number in decimal.
void append_json_int(std::string& out, int64_t value);
// A floating-point number in the shortest form that reads back the same ("null" for NaN and
// infinities).
void append_json_double(std::string& out, double value);

}  // namespace pellora
