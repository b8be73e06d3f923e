/*
 * Splits a comma-separated list of names and looks for the first one absent from a folder, leaving
 * the disk test to the caller's function.
 */
#include "core/late_libraries.h"

#include "core/paths.h"

namespace pellora {

std::vector<std::string> split_library_list(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    // Without a comma, substr takes the whole rest. "a.dll, ,b.dll" gives a.dll and b.dll.
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::string> first_missing_library(
    const std::string& folder, const std::vector<std::string>& names,
    const std::function<bool(const std::string& path)>& exists) {
  for (const std::string& name : names)
    if (!exists(path_join(folder, name))) return name;
  return std::nullopt;
}

}  // namespace pellora
