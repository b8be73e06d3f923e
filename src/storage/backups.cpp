#include "storage/backups.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/disk_log.h"
#include "core/paths.h"
#include "storage/db.h"
#include "storage/settings.h"

namespace fs = std::filesystem;

namespace pellora {

namespace {

std::string date_of(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

bool is_backup_name(const std::string& n) {
  return n.size() > 11 && n.rfind("pellora-", 0) == 0 && n.compare(n.size() - 3, 3, ".db") == 0;
}

bool is_protected(const std::string& n) {
  return n.find("-przed-migracja") != std::string::npos ||
         n.find("-przed-przywroceniem") != std::string::npos;
}

// Copies the whole database `from` into `to` with SQLite's online backup; throws on failure.
void online_copy(const std::string& from, const std::string& to, int source_timeout_ms) {
  Db src(from);
  sqlite3_busy_timeout(src.raw(), source_timeout_ms);
  Db dst(to);
  sqlite3_backup* b = sqlite3_backup_init(dst.raw(), "main", src.raw(), "main");
  if (!b) throw DbError(sqlite3_errmsg(dst.raw()), sqlite3_errcode(dst.raw()));
  int rc;
  do {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw DbError(std::string("backup: ") + sqlite3_errstr(rc), rc);
}

std::string mtime_text(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::string();
  LocalTime t = system_clock().local(static_cast<int64_t>(st.st_mtime));
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return buf;
}

}  // namespace

json backups_json(const std::vector<BackupRecord>& records) {
  json out = json::array();
  for (const BackupRecord& r : records)
    out.push_back({{"name", r.name}, {"size", r.size}, {"ts", r.ts}});
  return out;
}

std::string _backup_name(const std::string& tag, const Clock& clock) {
  std::string name = "pellora-" + date_of(clock.local_now());
  if (!tag.empty()) name += "-" + tag;
  return name + ".db";
}

namespace {
// Calls fn(name) for every backup in the folder; false when the folder cannot be read.
template <class F>
bool each_backup_name(F&& fn) {
  try {
    std::error_code ec;
    for (fs::directory_iterator it(locations().BACKUP_DIR, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (is_backup_name(name)) fn(name);
    }
    return !ec;
  } catch (...) {
    return false;
  }
}
}  // namespace

std::vector<BackupRecord> list_backups() {
  std::vector<BackupRecord> out;
  const std::string& dir = locations().BACKUP_DIR;
  if (!each_backup_name([&](const std::string& name) {
        std::string path = path_join(dir, name);
        out.push_back({name, std::max(0LL, file_size(path)), mtime_text(path)});
      }))
    return {};
  std::sort(out.begin(), out.end(),
            [](const BackupRecord& a, const BackupRecord& b) { return a.name > b.name; });
  return out;
}

size_t count_backups() {
  size_t n = 0;
  return each_backup_name([&](const std::string&) { ++n; }) ? n : 0;
}

void _drop_partial_backups() {
  try {
    std::error_code ec;
    for (fs::directory_iterator it(locations().BACKUP_DIR, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.rfind("pellora-", 0) == 0 && name.find(".db.part") != std::string::npos) {
        std::error_code rm;
        fs::remove(it->path(), rm);
      }
    }
  } catch (...) {
  }
}

void _rotate_backups() {
  try {
    int kept = 0;
    for (const BackupRecord& r : list_backups()) {
      if (is_protected(r.name)) continue;
      if (++kept <= BACKUP_KEEP) continue;
      std::error_code ec;
      fs::remove(path_join(locations().BACKUP_DIR, r.name), ec);
    }
  } catch (...) {
  }
}

std::optional<std::string> backup_db(const std::string& tag, bool force, const Clock& clock) {
  const Locations& loc = locations();
  if (!file_exists(loc.DB_PATH)) return std::nullopt;
  try {
    fs::create_directories(loc.BACKUP_DIR);
    std::string name = _backup_name(tag, clock);
    std::string path = path_join(loc.BACKUP_DIR, name);
    if (file_exists(path)) {
      if (!force) return std::nullopt;
      LocalTime t = clock.local_now();
      char hms[8];
      std::snprintf(hms, sizeof hms, "%02d%02d%02d", t.hour, t.minute, t.second);
      name = "pellora-" + date_of(t) + (tag.empty() ? "" : "-" + tag) + "-" + hms + ".db";
      path = path_join(loc.BACKUP_DIR, name);
    }
    // Write under a temporary name first: a copy cut short never looks like a finished one.
    std::string partial = path + ".part";
    try {
      online_copy(loc.DB_PATH, partial, 30000);
      fs::rename(partial, path);
    } catch (...) {
      std::error_code ec;
      fs::remove(partial, ec);
      throw;
    }
    _rotate_backups();
    log_to_disk("kopia zapasowa: " + name);
    return path;
  } catch (const std::exception& e) {
    log_to_disk(std::string("kopia zapasowa NIEUDANA: ") + e.what());
    return std::nullopt;
  }
}

RestoreResult restore_backup(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name == "." || name == ".." || fs::path(name).filename().string() != name)
    return {false, "Nieprawidlowa nazwa kopii."};
  std::string path = path_join(locations().BACKUP_DIR, name);
  if (!file_exists(path)) return {false, "Nie ma takiej kopii."};
  try {
    {
      sqlite3* probe = nullptr;
      if (sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::string msg = probe ? sqlite3_errmsg(probe) : "cannot open";
        sqlite3_close(probe);
        return {false, msg};
      }
      sqlite3_busy_timeout(probe, 10000);
      int found = 0;
      sqlite3_stmt* st = nullptr;
      int rc =
          sqlite3_prepare_v2(probe,
                             "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                             "('contacts', 'lists', 'sent')",
                             -1, &st, nullptr);
      if (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) found = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
      sqlite3_close(probe);
      if (found != 3) return {false, "Ten plik nie wyglada na baze Pellora."};
    }
    backup_db("przed-przywroceniem", true);
    {
      std::lock_guard<std::mutex> lock(_db_lock);
      online_copy(path, locations().DB_PATH, 30000);
    }
    invalidate_settings();
    log_to_disk("przywrocono kopie: " + name);
    return {true, name};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

}  // namespace pellora
