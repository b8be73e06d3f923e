// PLACE_FAILURE_NAMES: our own names of a failed place-data step by code.
#include "discovery/failure_names.h"

namespace pellora {

const std::vector<CodedText>& PLACE_FAILURE_NAMES() {
  static const std::vector<CodedText> kNames = {
      {"place_type_no_geos", kNoGeos},         {"place_type_bad_json", kBadJson},
      {"place_type_no_levels", kNoLevels},     {"place_type_unknown_place", kUnknownPlace},
      {"place_type_no_boundary", kNoBoundary},
  };
  return kNames;
}

}  // namespace pellora
