/*
 * Checks that UTF-8 text survives the trip into a filesystem path and back, first as pure
 * conversions and then against real files. The later tests build a non-ASCII folder inside a
 * temporary directory, write through the program's own helpers and read back with read_all. The
 * last one derives the program's locations from such a folder and then logs into it, so
 * conversion, path joining and log rotation are exercised together.
 */
#include "core/utf8_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/disk_log.h"
#include "core/paths.h"
#include "harness/temp_dir.h"

namespace pellora {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// a missing file shows up as a failed comparison in the caller.
std::string read_all(const std::string& utf8_path) {
  std::ifstream f(path_from_utf8(utf8_path), std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Utf8Path, TextComesBackUnchangedFromAPath) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"Polish and German letters", "Łukasz/Müller"},
      {"a user folder", "/home/Łukasz Müller/Pellora/pellora.db"},
      {"letters outside the Basic Multilingual Plane", "dane/\xF0\x9F\x93\x81/kopia.db"},
      {"Japanese", "データ/ファイル.db"},
      {"plain ASCII", "kopie_zapasowe/pellora-2026-03-05.db"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    fs::path p = path_from_utf8(c.text);
    EXPECT_EQ(utf8_from_path(p), c.text) << c.what;
  }
}

#ifndef _WIN32
TEST(Utf8Path, LinuxNamesAreTheSameBytesEitherWay) {
  using namespace std::string_literals;
  // A Linux file name need not be UTF-8; it must reach the system exactly as it was read.
  for (const std::string& name : {"\xff\xfe-raw.db"s, "Müller"s, "a\\b"s}) {
    // On Linux the native form of a path is its raw bytes, so invalid UTF-8 passes through and the
    // backslash in the third name is an ordinary character, not a separator.
    EXPECT_EQ(path_from_utf8(name).native(), name);
    EXPECT_EQ(utf8_from_path(fs::path(name)), name);
  }
}
#endif

TEST(Utf8Path, NameAndFolderKeepTheirLetters) {
  struct Case {
    std::string path;
    std::string name;
    std::string folder;
  };
  const Case cases[] = {
      {"Łukasz/Müller.db", "Müller.db", "Łukasz"},
      {"kopie/pellora-ąęść.db", "pellora-ąęść.db", "kopie"},
      {"Zażółć", "Zażółć", ""},
  };
  for (const Case& c : cases) {
    fs::path p = path_from_utf8(c.path);
    EXPECT_EQ(utf8_file_name(p), c.name) << c.path;
    // A bare name has an empty parent path, which must come back as an empty string.
    EXPECT_EQ(utf8_from_path(p.parent_path()), c.folder) << c.path;
  }
}

TEST(Utf8Path, FilesUnderANonAsciiFolderAreWrittenFoundAndListed) {
  TempDir dir;
  const std::string folder = path_join(path_join(dir.path(), "Łukasz"), "Müller");
  ASSERT_TRUE(fs::create_directories(path_from_utf8(folder)));

  const std::string file = path_join(folder, "Zażółć_index.html");
  std::FILE* f = open_file_utf8(file, "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite("<html>", 1, 6, f), 6u);
  // Closing flushes the buffered bytes; the size and content checks below depend on it.
  ASSERT_EQ(std::fclose(f), 0);

  EXPECT_TRUE(file_exists(file));
  EXPECT_EQ(file_size(file), 6);
  EXPECT_EQ(read_all(file), "<html>");
  // The page is found by listing the folder, so the listed name must come back as written.
  EXPECT_EQ(_find_index_file(folder), "Zażółć_index.html");
  // The same name with its accents dropped must not match.
  EXPECT_FALSE(file_exists(path_join(folder, "Zazolc_index.html")));
}

TEST(Utf8Path, LocationsOfAProgramInANonAsciiFolder) {
  TempDir dir;
  const std::string here = path_join(dir.path(), "Łukasz Müller");
  ASSERT_TRUE(fs::create_directories(path_from_utf8(here)));
  Locations loc = compute_locations(path_join(here, "pellora"), process_env());
  EXPECT_EQ(loc.HERE, here);
  EXPECT_EQ(loc.DB_PATH, path_join(here, "pellora.db"));
  EXPECT_EQ(loc.DATA_DIR, here);
  EXPECT_EQ(loc.BACKUP_DIR, path_join(here, "kopie_zapasowe"));

  // The disk log lands in that folder and rotates there.
  log_to_file(loc.LOG_PATH, "pierwszy wpis: żółw", 10);
  EXPECT_NE(read_all(loc.LOG_PATH).find("pierwszy wpis: żółw"), std::string::npos);
  // The first entry is already longer than the limit of 10, so this second write first moves it to
  // the ".1" file and then starts a new log.
  log_to_file(loc.LOG_PATH, "drugi", 10);
  EXPECT_NE(read_all(loc.LOG_PATH + ".1").find("pierwszy wpis"), std::string::npos);
  EXPECT_NE(read_all(loc.LOG_PATH).find("drugi"), std::string::npos);
}

}  // namespace
}  // namespace pellora
