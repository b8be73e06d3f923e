// The program's own file and the environment on Linux: both are already bytes the program
// treats as UTF-8.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/utf8_path.h"

namespace pellora {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::string executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  return utf8_from_path(p);
}

}  // namespace pellora
