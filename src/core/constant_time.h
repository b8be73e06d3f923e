// Comparison of secrets in time that depends only on their lengths, so that a key cannot be
// found byte by byte from how quickly wrong guesses are refused.
#pragma once

#include <string_view>

namespace pellora {

// True when both hold the same bytes. Texts of different lengths are unequal at once: the
// length of a key is not what it keeps secret.
bool equal_constant_time(std::string_view given, std::string_view expected);

}  // namespace pellora
