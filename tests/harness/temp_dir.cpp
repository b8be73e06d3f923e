#include "harness/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "core/paths.h"
#include "core/utf8_path.h"
#include "storage/settings.h"

namespace pellora::test {

// A folder name nobody else holds: create_directory refuses one that exists, so a name taken by
// another test process is simply skipped. Portable where mkdtemp is not.
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 draw((static_cast<uint64_t>(seed()) << 32) ^ seed());
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "pellora-test-%012llx",
                  static_cast<unsigned long long>(draw() & 0xffffffffffffULL));
    std::error_code ec;
    std::filesystem::path p = base / name;
    if (std::filesystem::create_directory(p, ec) && !ec) {
      path_ = utf8_from_path(p);
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be created in " + utf8_from_path(base));
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_join(path_, name); }

void use_locations_in(const TempDir& dir) {
  init_locations(compute_locations(dir.file("pellora"), process_env()));
  invalidate_settings();
}

}  // namespace pellora::test
