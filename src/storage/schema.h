// The database file format: tables, indexes, the schema version in user_version and the ordered,
// idempotent migration steps. Called once at start-up on the main thread.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/db.h"

namespace pellora {

inline constexpr int SCHEMA_VERSION = 7;

// A file written by a newer program. Its text names both format numbers.
struct SchemaTooNew : std::runtime_error {
  int found;
  explicit SchemaTooNew(int version);
};

std::vector<std::string> _cols(Db& conn, const std::string& table);
// Adds the column when the table lacks it. Table, column and declaration are fixed text chosen
// by our own code, never outside input.
void _add_col(Db& conn, const std::string& table, const std::string& col, const std::string& decl);

// Migration steps by the version each produces (1..7).
const std::map<int, std::function<void(Db&)>>& MIGRATIONS();

// Opens or creates the file at `path` (DB_PATH by default), creates the missing base tables and
// indexes and brings it to SCHEMA_VERSION. Throws SchemaTooNew for a newer file (left untouched)
// and DbError when a step fails (finished steps stay recorded).
// `before_migration` runs once before the first step when the file holds lists or sent mail
// (the caller takes the protected pre-migration backup there).
// init_db also puts the live file into write-ahead-log mode: readers (the page's poll, a long
// download) then go on while a writer works, and a writer's commit never waits for a reader.
// The mode stays with the file; close_db_file() folds the log back in when the program ends.
void init_db(const std::function<void()>& before_migration = {});
void init_db_at(const std::string& path, const std::function<void()>& before_migration = {});

// Leaves the live database as one self-contained file: folds the write-ahead log into it,
// empties the log and goes back to the rollback journal, so that the file can be copied or
// moved while the program is closed. Call at the end of the program, after the last writer.
// Waits a few seconds at most for another connection; never throws (the log stays then, and
// SQLite applies it at the next open).
void close_db_file();

}  // namespace pellora
