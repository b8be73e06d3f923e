#include "harness/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/paths.h"
#include "storage/settings.h"

namespace pellora::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pellora-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void use_locations_in(const TempDir& dir) {
  init_locations(compute_locations(dir.file("pellora"), process_env()));
  invalidate_settings();
}

}  // namespace pellora::test
