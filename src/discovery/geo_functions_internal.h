// Test entry point of the GEOS loader: which library files it tries.
#pragma once

#include <string>
#include <vector>

namespace pellora {

// Forgets the loaded GEOS and makes the next use try `names` instead (empty: the program's own
// list). The library opened before stays mapped. Only while no query runs.
void _geos_use_library(std::vector<std::string> names);

}  // namespace pellora
