// Libraries the Windows build loads on their first use instead of at start (see
// cmake/win32_delay_load.cmake): mapping them is most of the start-up time under Wine, and the
// first reply needs none of them. Windows refuses to start a program whose imported DLL is
// missing and names the file; a library loaded late would instead fail in the middle of work.
// So the start checks that each of the program's own late DLLs is beside it, and a late load that
// fails all the same ends the program with the library's name instead of a crash.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// The file names of the program's own late libraries (none where everything loads at start).
std::vector<std::string> late_libraries();

// The names in a comma-separated list, blanks around them dropped, empty entries skipped.
std::vector<std::string> split_library_list(std::string_view list);

// The first of `names` that `exists` says is not in `folder`, or nullopt when all are.
std::optional<std::string> first_missing_library(
    const std::string& folder, const std::vector<std::string>& names,
    const std::function<bool(const std::string& path)>& exists);

// From now on a late library that cannot be loaded, or lacks a function the program calls,
// is told to `report` in one sentence naming it; then the process ends with status 3. Without a
// late library (other platforms) nothing is installed.
void on_late_library_failure(std::function<void(const std::string& message)> report);

}  // namespace pellora
