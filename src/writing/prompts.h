// The fixed texts of body generation: the style instructions by level and the sign-off phrases
// removed from a generated body (the system prompt sits with the service clients).
// Constant tables built on first use; read by any thread without locking.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pellora {

// Seven levels keyed 40, 50, ..., 100: how closely the service follows the model body.
const std::map<int, std::string>& STYLE_INSTRUCTIONS();

// 34 phrases, lower case and without diacritics, in the order they are tried.
const std::vector<std::string>& SIGNOFF_PATTERNS();

}  // namespace pellora
