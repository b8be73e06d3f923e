// Every library is loaded at start here (the system's loader is quick): there are no late ones.
#include "core/late_libraries.h"

namespace pellora {

std::vector<std::string> late_libraries() { return {}; }

void on_late_library_failure(std::function<void(const std::string& message)>) {}

}  // namespace pellora
