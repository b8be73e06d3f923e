#include "storage/backups.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/disk_log.h"
#include "core/paths.h"
#include "core/utf8_path.h"
#include "storage/db.h"
#include "storage/schema.h"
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
// A lock that another connection holds is waited out for the busy time-out at most: the copy
// may run under _db_lock (a restore) or at start-up, and an endless wait there would freeze
// every writer of the program or the start itself. `from` is opened as untrusted input when
// it came from outside.
void online_copy(const std::string& from, const std::string& to, bool untrusted_source) {
  Db src = untrusted_source ? Db::open_untrusted(from) : Db(from);
  const bool into_live = to == locations().DB_PATH;
  // Pages the log holds are read through it either way; folding what it can into the file
  // first (without waiting for anyone) keeps the log short.
  if (!untrusted_source && from == locations().DB_PATH) {
    try {
      src.exec("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const DbError&) {
      // whoever holds the file is waited out (or not) by the copy itself below
    }
  }
  Db dst(to);
  sqlite3_backup* b = sqlite3_backup_init(dst.raw(), "main", src.raw(), "main");
  if (!b) throw DbError(sqlite3_errmsg(dst.raw()), sqlite3_errcode(dst.raw()));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(db_busy_timeout_ms());
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_OK) continue;  // progress: with -1 the next step finishes the copy
    const int primary = rc & 0xff;  // extended codes carry the primary one in the low byte
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    sqlite3_sleep(50);
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw DbError(std::string("backup: ") + sqlite3_errstr(rc), rc);
  // The copy takes the source's journal mode with its pages: a copy is one file in the rollback
  // journal's mode, so it can be opened read-only and moved anywhere; the live file keeps its log.
  dst.exec(into_live ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
}

std::string mtime_text(const std::string& path) {
  std::error_code ec;
  const fs::file_time_type when = fs::last_write_time(path_from_utf8(path), ec);
  if (ec) return std::string();
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::to_sys(when));
  LocalTime t = system_clock().local(static_cast<int64_t>(seconds.time_since_epoch().count()));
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
    for (fs::directory_iterator it(path_from_utf8(locations().BACKUP_DIR), ec), end;
         !ec && it != end; it.increment(ec)) {
      std::string name = utf8_file_name(it->path());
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
    for (fs::directory_iterator it(path_from_utf8(locations().BACKUP_DIR), ec), end;
         !ec && it != end; it.increment(ec)) {
      std::string name = utf8_file_name(it->path());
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
      fs::remove(path_from_utf8(path_join(locations().BACKUP_DIR, r.name)), ec);
    }
  } catch (...) {
  }
}

namespace {

// Makes a copy of the database at `source` in BACKUP_DIR under today's name for the tag; as
// backup_db, which it serves, also for a file picked for restore.
// One copy at a time: the day's copy runs beside the server, which may be asked for another, and
// both pick names and rotate the same folder.
std::mutex g_copy_lock;

std::optional<std::string> copy_into_backups(const std::string& source, bool untrusted_source,
                                             const std::string& tag, bool force,
                                             const Clock& clock) {
  std::lock_guard<std::mutex> one_at_a_time(g_copy_lock);
  const Locations& loc = locations();
  if (!file_exists(source)) return std::nullopt;
  try {
    fs::create_directories(path_from_utf8(loc.BACKUP_DIR));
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
      online_copy(source, partial, untrusted_source);
      fs::rename(path_from_utf8(partial), path_from_utf8(path));
    } catch (...) {
      std::error_code ec;
      fs::remove(path_from_utf8(partial), ec);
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

// Why a file picked for restore cannot be installed, or nothing when it can. The file is
// outside input: it is read through an untrusted connection and checked whole before any of
// it reaches the live database.
std::optional<RestoreResult> unusable_backup(const std::string& path) {
  const RestoreResult foreign{false, "Ten plik nie wyglada na baze Pellora.", "backup_foreign",
                              json::object()};
  Db probe = Db::open_untrusted(path);
  long long found = 0;
  try {
    found = probe.scalar(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
        "('contacts', 'lists', 'sent')");
  } catch (const DbError&) {
    return foreign;  // not an SQLite database at all
  }
  if (found != 3) return foreign;
  std::string verdict;
  try {
    Stmt st = probe.prepare("PRAGMA quick_check");
    verdict = st.step() ? st.text(0) : std::string();
  } catch (const DbError& e) {
    verdict = e.what();
  }
  if (verdict != "ok")
    return RestoreResult{false, "Kopia jest uszkodzona i nie zostala przywrocona.",
                         "backup_damaged", json::object()};
  // A newer program's file would leave the live database in a form this one cannot use.
  int version = probe.user_version();
  if (version > SCHEMA_VERSION)
    return RestoreResult{false,
                         SchemaTooNew(version).what(),
                         "backup_too_new",
                         {{"found", version}, {"known", SCHEMA_VERSION}}};
  return std::nullopt;
}

// One restore at a time: they share the staging file.
std::mutex g_restore_lock;

}  // namespace

std::optional<std::string> backup_db(const std::string& tag, bool force, const Clock& clock) {
  return copy_into_backups(locations().DB_PATH, false, tag, force, clock);
}

namespace {
std::mutex g_daily_lock;
std::thread g_daily;  // guarded by g_daily_lock
}  // namespace

void start_daily_backup() {
  std::lock_guard<std::mutex> lock(g_daily_lock);
  if (g_daily.joinable()) return;
  // Most starts of a day find the day's copy made: no thread is started for them (a thread
  // costs a millisecond or two at start under Wine). backup_db checks again before it copies.
  if (file_exists(path_join(locations().BACKUP_DIR, _backup_name("", system_clock())))) return;
  g_daily = std::thread([] {
    try {
      backup_db();
    } catch (const std::exception& e) {
      log_to_disk(std::string("kopia zapasowa NIEUDANA: ") + e.what());
    } catch (...) {
    }
  });
}

void finish_daily_backup() {
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(g_daily_lock);
    running = std::move(g_daily);
  }
  if (running.joinable()) running.join();
}

RestoreResult restore_backup(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name == "." || name == ".." || utf8_file_name(path_from_utf8(name)) != name)
    return {false, "Nieprawidlowa nazwa kopii.", "backup_bad_name", json::object()};
  const Locations& loc = locations();
  std::string path = path_join(loc.BACKUP_DIR, name);
  if (!file_exists(path)) return {false, "Nie ma takiej kopii.", "backup_missing", json::object()};
  std::lock_guard<std::mutex> serial(g_restore_lock);
  // The chosen copy is brought to the current schema in a staging file first, exactly as
  // start-up would migrate it, so that the live database changes in one step from the old
  // content to the usable new one, and a failing step leaves it as it was.
  const std::string staged = path_join(loc.BACKUP_DIR, "pellora-przywracanie.db.part");
  auto drop_staged = [&] {
    std::error_code ec;
    fs::remove(path_from_utf8(staged), ec);
    fs::remove(path_from_utf8(staged + "-journal"), ec);
  };
  try {
    if (std::optional<RestoreResult> why = unusable_backup(path)) return *why;
    backup_db("przed-przywroceniem", true);
    drop_staged();
    try {
      online_copy(path, staged, true);
      // The state before migration is kept as start-up keeps it, unless the chosen copy is a
      // protected one already, which rotation never removes.
      init_db_at(staged, [&] {
        if (!is_protected(name))
          copy_into_backups(path, true, "przed-migracja", true, system_clock());
      });
      std::lock_guard<std::mutex> lock(_db_lock);
      online_copy(staged, loc.DB_PATH, false);
    } catch (...) {
      drop_staged();
      throw;
    }
    drop_staged();
    invalidate_settings();
    log_to_disk("przywrocono kopie: " + name);
    return {true, name, "", json::object()};
  } catch (const std::exception& e) {
    return {false, e.what(), "", json::object()};
  }
}

}  // namespace pellora
