/*
 * Derives the program's locations from the path of its executable. compute_locations settles the
 * program folder first, then whether the copy is packaged, then the database path; the data
 * folder, log, backups and shortcut follow from that path. init_locations stores a copy of the
 * result, which locations() hands out by reference. Resolving can write to disk: it may probe the
 * program folder and create the per-user one.
 */
#include "core/paths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "core/utf8_path.h"

namespace fs = std::filesystem;

namespace pellora {

namespace {
// Null until init_locations runs. Setting it again frees the old object, so no reference from
// locations() may be held across that.
std::unique_ptr<Locations> g_locations;

// Whether the folder accepts a new file: create, write one character, close, delete.
bool folder_writable(const std::string& dir) {
  std::string probe = path_join(dir, ".pellora_write_test");
  {
    std::ofstream f(path_from_utf8(probe), std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << 'x';
    // Buffered output may fail only when flushed, so the stream is tested again after closing.
    f.close();
    if (!f) {
      std::error_code ec;
      fs::remove(path_from_utf8(probe), ec);
      return false;
    }
  }
  std::error_code ec;
  // remove gives false when nothing was deleted, so the folder passes only if the probe was there
  // and went away.
  return fs::remove(path_from_utf8(probe), ec) && !ec;
}
}  // namespace

std::string path_join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  // If b is absolute, the / operator drops a and gives b alone.
  return utf8_from_path(path_from_utf8(a) / path_from_utf8(b));
}

long long file_size(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path_from_utf8(path), ec);
  if (ec) return -1;
  return static_cast<long long>(n);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path_from_utf8(path), ec);
}

bool make_folders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path_from_utf8(path), ec);
  // create_directories also returns false for a folder that already exists, so its result is
  // ignored and the folder itself is checked.
  return !ec && fs::is_directory(path_from_utf8(path), ec);
}

std::string _resolve_db_path(const std::string& here, bool packaged, const EnvLookup& env) {
  std::string beside = path_join(here, "pellora.db");
  if (file_exists(beside)) return beside;
  if (!packaged) return beside;
  // This test writes a file, so it comes after the rules that only look.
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
    if (make_folders(dir)) return path_join(dir, "pellora.db");
  }
  return beside;
}

std::string _find_index_file(const std::string& bundle_dir) {
  std::string exact = std::string("pellora_v") + APP_VERSION + "_index.html";
  // Downloaded copies sometimes arrive with every dot but the last turned into an underscore.
  std::string underscored = exact;
  // The last dot belongs to .html and stays: pellora_v7.9.5_index.html becomes
  // pellora_v7_9_5_index.html.
  size_t last = underscored.rfind('.');
  for (size_t i = 0; i < last; ++i)
    if (underscored[i] == '.') underscored[i] = '_';
  for (const std::string& name : {exact, underscored})
    if (file_exists(path_join(bundle_dir, name))) return name;
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(path_from_utf8(bundle_dir), ec);
  if (ec) return exact;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return exact;
    names.push_back(utf8_file_name(it->path()));
  }
  // Descending code-point order: for UTF-8 text, byte order is code-point order.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (const std::string& n : names) {
    std::string low = to_lower_ascii(n);
    // The size test keeps the subtraction from wrapping on short names. Case is ignored for the
    // match, but the name is returned as it stands on disk.
    if (low.size() >= 10 && low.compare(low.size() - 10, 10, "index.html") == 0) return n;
  }
  return exact;
}

Locations compute_locations(const std::string& exe_path, const EnvLookup& env) {
  Locations loc;
  fs::path exe = path_from_utf8(exe_path);
  loc.HERE = utf8_from_path(exe.parent_path());
  // A bare file name has no parent, so the current folder stands in.
  if (loc.HERE.empty()) loc.HERE = ".";
  loc.packaged = !file_exists(path_join(loc.HERE, "CMakeCache.txt"));
  loc.BUNDLE_DIR = loc.HERE;
  if (loc.packaged) {
    // An installed copy keeps its resources in <prefix>/share/pellora beside <prefix>/bin.
    fs::path share = exe.parent_path().parent_path() / "share" / "pellora";
    std::error_code ec;
    if (fs::is_directory(share, ec)) loc.BUNDLE_DIR = utf8_from_path(share);
  }
  loc.DB_PATH = _resolve_db_path(loc.HERE, loc.packaged, env);
  // Taken from DB_PATH rather than HERE, so when the database falls back to the per-user folder,
  // the log, backups and shortcut go with it.
  loc.DATA_DIR = utf8_from_path(path_from_utf8(loc.DB_PATH).parent_path());
  if (loc.DATA_DIR.empty()) loc.DATA_DIR = loc.HERE;
  loc.BACKUP_DIR = path_join(loc.DATA_DIR, "kopie_zapasowe");
  loc.LOG_PATH = path_join(loc.DATA_DIR, "pellora.log");
  loc.INDEX_FILE = _find_index_file(loc.BUNDLE_DIR);
  loc.SHORTCUT_PATH = path_join(loc.DATA_DIR, "Otworz_Pellora.url");
  return loc;
}

const Locations& locations() {
  if (!g_locations) throw std::logic_error("locations used before init_locations");
  return *g_locations;
}

void init_locations(const Locations& loc) { g_locations = std::make_unique<Locations>(loc); }

}  // namespace pellora
