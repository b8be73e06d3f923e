// A fast reader for the common request body: one JSON object whose members are all strings,
// numbers, true, false or null. A CSV file of 100 000 rows arrives as one string member of
// about 11 MB, which the general parser reads a character at a time through two buffers; this
// reader copies runs of plain characters at once.
//
// It gives the same value the general parser gives, or nothing: any other shape (nested
// values, a byte-order mark, anything malformed) is left to the general parser, which then
// also gives the verdict and its message.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pellora {

std::optional<nlohmann::json> parse_flat_object(std::string_view text);

}  // namespace pellora
