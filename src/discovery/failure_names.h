// Our own Polish names of a failed place-data step, each with its code, for the refusals that
// name a failure's type (the data engine's own names, such as IOException, are not ours and stay
// as they are). Constant data; any thread.
#pragma once

#include <vector>

#include "common/messages.h"

namespace pellora {

inline constexpr const char* kNoGeos = "GEOS nie jest dostepny";
inline constexpr const char* kBadJson = "bledny JSON";
inline constexpr const char* kNoLevels = "brak poziomow podzialu";
inline constexpr const char* kUnknownPlace = "nieznane miejsce";
inline constexpr const char* kNoBoundary = "nie znaleziono granicy miejsca";

// The names above by code ("place_type_...").
const std::vector<CodedText>& PLACE_FAILURE_NAMES();

}  // namespace pellora
