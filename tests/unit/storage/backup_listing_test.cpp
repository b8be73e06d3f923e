/*
 * Gives files in the backup folder known change times and checks that list_backups reports those
 * times, in local time to the minute, along with each name and size. The times are set through the
 * C library and the expected text comes from the program's own system clock, so the result holds
 * in whatever time zone the tests run.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <sys/utime.h>
#else
#include <utime.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/clock.h"
#include "core/paths.h"
#include "core/utf8_path.h"
#include "harness/db_fixture.h"
#include "storage/backups.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

class BackupListingTest : public test::DbTest {};

// Sets a file's times with the C library, by its UTF-8 name.
bool set_file_times(const std::string& path, int64_t unix_seconds) {
#ifdef _WIN32
  _utimbuf times{static_cast<time_t>(unix_seconds), static_cast<time_t>(unix_seconds)};
  return ::_wutime(path_from_utf8(path).c_str(), &times) == 0;
#else
  utimbuf times{static_cast<time_t>(unix_seconds), static_cast<time_t>(unix_seconds)};
  return ::utime(path.c_str(), &times) == 0;
#endif
}

std::string minute_text(int64_t unix_seconds) {
  LocalTime t = system_clock().local(unix_seconds);
  // The text takes 16 characters, as in "2026-03-05 09:07", plus the closing zero.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return buf;
}

TEST_F(BackupListingTest, TimeShownIsTheFilesLastChangeInLocalTime) {
  struct Case {
    const char* name;
    int64_t modified;  // seconds since 1970, set on the file with the C library
  };
  // The date in a name need not match the time shown: one hour east of UTC, 1767225599 reads
  // 2026-01-01 00:59 although the name says 2025-12-31.
  const Case cases[] = {
      {"pellora-2026-03-05.db", 1772698028},
      {"pellora-2025-12-31-reczna.db", 1767225599},  // one second before 2026 in UTC
      {"pellora-2001-09-09-żółw.db", 1000000000},
  };
  fs::create_directories(locations().BACKUP_DIR);
  for (const Case& c : cases) {
    const std::string path = path_join(locations().BACKUP_DIR, c.name);
    std::ofstream(path_from_utf8(path), std::ios::binary) << "x";
    // The time is set after the temporary stream has closed, since writing the byte would change
    // it again.
    ASSERT_TRUE(set_file_times(path, c.modified)) << c.name;
  }
  std::vector<BackupRecord> listed = list_backups();
  ASSERT_EQ(listed.size(), std::size(cases));
  for (const Case& c : cases) {
    auto it = std::find_if(listed.begin(), listed.end(),
                           [&](const BackupRecord& r) { return r.name == c.name; });
    ASSERT_NE(it, listed.end()) << c.name;
    EXPECT_EQ(it->ts, minute_text(c.modified)) << c.name;
    EXPECT_EQ(it->size, 1) << c.name;
  }
}

}  // namespace
}  // namespace pellora
