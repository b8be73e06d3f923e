#include "core/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/text.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace pellora {

namespace {
std::unique_ptr<Locations> g_locations;

// Whether the folder accepts a new file: create, write one character, close, delete.
bool folder_writable(const std::string& dir) {
  std::string probe = path_join(dir, ".pellora_write_test");
  {
    std::ofstream f(probe, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << 'x';
    f.close();
    if (!f) {
      std::error_code ec;
      fs::remove(probe, ec);
      return false;
    }
  }
  std::error_code ec;
  return fs::remove(probe, ec) && !ec;
}
}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::string path_join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return (fs::path(a) / fs::path(b)).string();
}

long long file_size(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  if (ec) return -1;
  return static_cast<long long>(n);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string _resolve_db_path(const std::string& here, bool packaged, const EnvLookup& env) {
  std::string beside = path_join(here, "pellora.db");
  if (file_exists(beside)) return beside;
  if (!packaged) return beside;
  if (folder_writable(here)) return beside;
  std::optional<std::string> base = env("APPDATA");
  if (!base || base->empty()) {
#ifdef _WIN32
    base = env("USERPROFILE");
#else
    base = env("HOME");
#endif
  }
  if (base && !base->empty()) {
    std::string dir = path_join(*base, "Pellora");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && fs::is_directory(dir, ec)) return path_join(dir, "pellora.db");
  }
  return beside;
}

std::string _find_index_file(const std::string& bundle_dir) {
  std::string exact = std::string("pellora_v") + APP_VERSION + "_index.html";
  // Downloaded copies sometimes arrive with every dot but the last turned into an underscore.
  std::string underscored = exact;
  size_t last = underscored.rfind('.');
  for (size_t i = 0; i < last; ++i)
    if (underscored[i] == '.') underscored[i] = '_';
  for (const std::string& name : {exact, underscored})
    if (file_exists(path_join(bundle_dir, name))) return name;
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(bundle_dir, ec);
  if (ec) return exact;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return exact;
    names.push_back(it->path().filename().string());
  }
  // Descending code-point order: for UTF-8 text, byte order is code-point order.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (const std::string& n : names) {
    std::string low = to_lower_ascii(n);
    if (low.size() >= 10 && low.compare(low.size() - 10, 10, "index.html") == 0) return n;
  }
  return exact;
}

Locations compute_locations(const std::string& exe_path, const EnvLookup& env) {
  Locations loc;
  fs::path exe(exe_path);
  loc.HERE = exe.parent_path().string();
  if (loc.HERE.empty()) loc.HERE = ".";
  loc.packaged = !file_exists(path_join(loc.HERE, "CMakeCache.txt"));
  loc.BUNDLE_DIR = loc.HERE;
  if (loc.packaged) {
    // An installed copy keeps its resources in <prefix>/share/pellora beside <prefix>/bin.
    fs::path share = exe.parent_path().parent_path() / "share" / "pellora";
    std::error_code ec;
    if (fs::is_directory(share, ec)) loc.BUNDLE_DIR = share.string();
  }
  loc.DB_PATH = _resolve_db_path(loc.HERE, loc.packaged, env);
  loc.DATA_DIR = fs::path(loc.DB_PATH).parent_path().string();
  if (loc.DATA_DIR.empty()) loc.DATA_DIR = loc.HERE;
  loc.BACKUP_DIR = path_join(loc.DATA_DIR, "kopie_zapasowe");
  loc.LOG_PATH = path_join(loc.DATA_DIR, "pellora.log");
  loc.INDEX_FILE = _find_index_file(loc.BUNDLE_DIR);
  loc.SHORTCUT_PATH = path_join(loc.DATA_DIR, "Otworz_Pellora.url");
  return loc;
}

std::string executable_path() {
#ifdef _WIN32
  return std::string();  // filled by the Windows entry point
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  return p.string();
#endif
}

const Locations& locations() {
  if (!g_locations) throw std::logic_error("locations used before init_locations");
  return *g_locations;
}

void init_locations(const Locations& loc) { g_locations = std::make_unique<Locations>(loc); }

}  // namespace pellora
