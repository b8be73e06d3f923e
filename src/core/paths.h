// Run-time locations of the program: program folder, data folder, database, log, backups,
// shortcut and interface page. Computed once at start (init_locations) and read-only afterwards,
// so any thread may read them without a lock.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pellora {

inline constexpr const char* APP_VERSION = "7.9.5";
inline constexpr const char* APP_BASE_URL = "http://127.0.0.1:5000";
inline constexpr long long LOG_MAX_BYTES = 1048576;

struct Locations {
  bool packaged = false;   // an installed copy rather than the executable in its build tree
  std::string HERE;        // folder of the executable
  std::string BUNDLE_DIR;  // folder holding the interface page and other resources
  std::string DB_PATH;
  std::string DATA_DIR;
  std::string BACKUP_DIR;
  std::string LOG_PATH;
  std::string INDEX_FILE;  // bare file name inside BUNDLE_DIR
  std::string SHORTCUT_PATH;
};

// Environment lookup used by the location rules: values as UTF-8 (read through the wide
// functions on Windows), nullopt for an unset variable.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_env();

// The database path, first rule that matches: an existing pellora.db beside the program; the
// program folder in a development run; the program folder when it is writable; the per-user
// folder APPDATA (home when unset or empty)/Pellora; the program folder when that cannot be made.
std::string _resolve_db_path(const std::string& here, bool packaged, const EnvLookup& env);

// The interface page's file name inside bundle_dir (see paths.cpp for the lookup order).
std::string _find_index_file(const std::string& bundle_dir);

// All locations for an executable at exe_path. A development run is recognised by the build
// tree around the executable (CMakeCache.txt beside it); anything else is a packaged copy.
Locations compute_locations(const std::string& exe_path, const EnvLookup& env);

// The running executable as UTF-8 (/proc/self/exe, or the module file name on Windows); empty
// when the system cannot say.
std::string executable_path();

// The process-wide locations; init_locations must run first (main does it before anything else).
const Locations& locations();
void init_locations(const Locations& loc);

// Joins two path pieces with the platform separator.
std::string path_join(const std::string& a, const std::string& b);
// File size in bytes, or -1 when it cannot be read.
long long file_size(const std::string& path);
bool file_exists(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool make_folders(const std::string& path);

}  // namespace pellora
