// Backups of the database file into BACKUP_DIR: the daily copy at start, forced copies before
// migrations, before restores and on request, rotation, listing and restore.
// Copies use SQLite's online backup, so they are consistent while other connections write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/http.h"  // json

namespace pellora {

inline constexpr int BACKUP_KEEP = 7;

struct BackupRecord {
  std::string name;
  long long size = 0;
  std::string ts;  // local modification time "YYYY-MM-DD HH:MM"
};

// "pellora-YYYY-MM-DD[-tag].db" for today (local date).
std::string _backup_name(const std::string& tag = "", const Clock& clock = system_clock());
// All "pellora-*.db" files of BACKUP_DIR, newest name first; empty on any error.
std::vector<BackupRecord> list_backups();
// How many there are, without reading each file's size and time.
size_t count_backups();
// Makes a copy and returns its full path, or nothing when no copy was made (no database, today's
// copy exists and force is off, or the copy failed: the reason goes to the disk log).
std::optional<std::string> backup_db(const std::string& tag = "", bool force = false,
                                     const Clock& clock = system_clock());
// The day's automatic copy (backup_db with no tag), made on a thread of its own so that start-up
// can serve while a large file is copied. A copy cut short by an abrupt end is only a ".part"
// file, which the next start drops; finish_daily_backup waits for a copy under way.
void start_daily_backup();
void finish_daily_backup();
// Deletes copies left half-written by an abrupt end (their temporary ".part" files). Only safe
// when no copy is being made: start-up calls it before its own copy.
void _drop_partial_backups();
// Deletes the ordinary copies beyond the newest BACKUP_KEEP; protected copies stay.
void _rotate_backups();

struct RestoreResult {
  bool ok = false;
  std::string text;  // the name on success, the reason on failure
  // For a refusal of our own: its stable code and variable parts, by which the page words it;
  // empty for an unexpected failure, whose text is all there is.
  std::string code;
  json params = json::object();
};
// Replaces the live database with a backup file of BACKUP_DIR after a safety copy. The file is
// checked first (this program's tables, undamaged, not from a newer program) and brought to the
// current schema before it replaces the live content in one step; on any failure the live
// database stays as it was. Afterwards no cache serves the old content.
RestoreResult restore_backup(const std::string& name);

// The records as the backup routes list them: [{"name", "size", "ts"}, ...].
json backups_json(const std::vector<BackupRecord>& records);

}  // namespace pellora
