#include "core/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/disk_log.h"
#include "core/utf8_path.h"
#include "harness/temp_dir.h"

namespace pellora {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

void touch(const std::string& path, const std::string& content = "") {
  std::ofstream(path_from_utf8(path), std::ios::binary) << content;
}

// The per-user folder the rules fall back to when APPDATA is not set, and the disk log's line
// end (the file is written in the platform's text mode).
#ifdef _WIN32
const char* const kHomeVariable = "USERPROFILE";
const char* const kLineEnd = "\r\n";
#else
const char* const kHomeVariable = "HOME";
const char* const kLineEnd = "\n";
#endif

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ResolveDbPath, FirstMatchingRuleWins) {
  TempDir appdata, home;
  // Nobody can create files in /proc, not even root: a folder that is certainly not writable.
  const std::string readonly = "/proc";
  struct Case {
    const char* what;
    std::string here;
    bool packaged;
    std::map<std::string, std::string> env;
    std::string want;
  };
  TempDir beside;
  touch(beside.file("pellora.db"));
  TempDir writable;
  const Case cases[] = {
      {"existing file beside the program", beside.path(), true, {}, beside.file("pellora.db")},
      {"development run",
       writable.path(),
       false,
       {{"APPDATA", appdata.path()}},
       writable.file("pellora.db")},
      {"development run in a read-only folder",
       readonly,
       false,
       {{"APPDATA", appdata.path()}},
       path_join(readonly, "pellora.db")},
      {"packaged, writable folder",
       writable.path(),
       true,
       {{"APPDATA", appdata.path()}},
       writable.file("pellora.db")},
      {"packaged, read-only folder",
       readonly,
       true,
       {{"APPDATA", appdata.path()}},
       path_join(appdata.file("Pellora"), "pellora.db")},
      {"packaged, read-only, APPDATA empty",
       readonly,
       true,
       {{"APPDATA", ""}, {kHomeVariable, home.path()}},
       path_join(home.file("Pellora"), "pellora.db")},
      {"packaged, read-only, no per-user folder possible",
       readonly,
       true,
       {{"APPDATA", path_join(readonly, "nope")}},
       path_join(readonly, "pellora.db")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_resolve_db_path(c.here, c.packaged, env_of(c.env)), c.want) << c.what;
  EXPECT_TRUE(fs::is_directory(path_from_utf8(appdata.file("Pellora"))));
  EXPECT_FALSE(fs::exists(writable.file(".pellora_write_test")));
}

TEST(FindIndexFile, ExactNameThenUnderscoresThenAnyIndexPage) {
  struct Case {
    std::vector<std::string> files;
    std::string want;
  };
  const Case cases[] = {
      {{"pellora_v7.9.5_index.html", "pellora_v7_9_5_index.html"}, "pellora_v7.9.5_index.html"},
      {{"pellora_v7_9_5_index.html", "zzz_index.html"}, "pellora_v7_9_5_index.html"},
      {{"old_INDEX.HTML", "a_index.html", "readme.txt"}, "old_INDEX.HTML"},
      {{"readme.txt"}, "pellora_v7.9.5_index.html"},
      {{}, "pellora_v7.9.5_index.html"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& f : c.files) touch(dir.file(f));
    EXPECT_EQ(_find_index_file(dir.path()), c.want);
  }
  EXPECT_EQ(_find_index_file("/no/such/folder"), "pellora_v7.9.5_index.html");
}

TEST(ComputeLocations, DataFilesFollowTheDatabase) {
  TempDir dir;
  Locations loc = compute_locations(dir.file("pellora"), process_env());
  EXPECT_TRUE(loc.packaged);
  EXPECT_EQ(loc.HERE, dir.path());
  EXPECT_EQ(loc.DB_PATH, dir.file("pellora.db"));
  EXPECT_EQ(loc.DATA_DIR, dir.path());
  EXPECT_EQ(loc.BACKUP_DIR, dir.file("kopie_zapasowe"));
  EXPECT_EQ(loc.LOG_PATH, dir.file("pellora.log"));
  EXPECT_EQ(loc.SHORTCUT_PATH, dir.file("Otworz_Pellora.url"));
  touch(dir.file("CMakeCache.txt"));
  EXPECT_FALSE(compute_locations(dir.file("pellora"), process_env()).packaged);
}

TEST(DiskLog, RotatesOnlyAfterTheFileHasGrownPastTheLimit) {
  TempDir dir;
  const std::string log = dir.file("pellora.log");
  touch(log, std::string(1000, 'a'));
  touch(log + ".1", "older generation");
  log_to_file(log, "at the limit", 1000);  // exactly the limit: no rotation, grows past it
  EXPECT_GT(file_size(log), 1000);
  EXPECT_EQ(file_size(log + ".1"), 16);
  long long grown = file_size(log);
  log_to_file(log, "next", 1000);
  EXPECT_EQ(file_size(log + ".1"), grown);  // the old log replaced the older generation
  std::ifstream f(log);
  std::string line;
  std::getline(f, line);
  // "YYYY-MM-DD HH:MM:SS  next"
  ASSERT_EQ(line.size(), 25u);
  EXPECT_EQ(line.substr(19), "  next");
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[13], ':');
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Places where a line cannot be written: each must be swallowed, and the log must go on working
// for the next caller (no lock left held, no half state), so a failing disk never stops a send.
TEST(DiskLog, NeverFailsTowardsItsCaller) {
  TempDir dir;
  fs::create_directories(dir.file("a_folder"));
  touch(dir.file("plain_file"), "x");
  // A folder named like the older generation: the rotation's remove and rename both fail.
  const std::string blocked = dir.file("blocked.log");
  touch(blocked, std::string(64, 'b'));
  fs::create_directories(blocked + ".1/inside");
  const std::string unwritable[] = {
      dir.file("missing/folder/pellora.log"),  // its folder does not exist
      dir.file("a_folder"),                    // the path is a folder
      dir.file("plain_file/pellora.log"),      // a file stands where a folder should be
      std::string(),                           // no path at all
      dir.file(std::string(5000, 'n')),        // a name beyond every file system's limit
  };
  for (const std::string& path : unwritable) {
    SCOPED_TRACE(path.size() > 80 ? path.substr(0, 80) + "..." : path);
    EXPECT_NO_THROW(log_to_file(path, "lost", 10));
  }
  EXPECT_NO_THROW(log_to_file(blocked, "kept though the rotation failed", 10));
  EXPECT_NE(read_all(blocked).find("kept though the rotation failed"), std::string::npos);

  const std::string good = dir.file("pellora.log");
  log_to_file(good, "still written", 1 << 20);
  EXPECT_NE(read_all(good).find(std::string("  still written") + kLineEnd), std::string::npos);
}

}  // namespace
}  // namespace pellora
