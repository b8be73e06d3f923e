// The tables of an old release's database (format 0, before any migration step), for tests of
// migrations, restores and pre-migration copies. Each table on its own, so that a test can build
// a file that lacks some of them.
#pragma once

#include <string>

namespace pellora::test {

inline const std::string kOldListsTable = R"SQL(
  CREATE TABLE lists (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
    market TEXT NOT NULL DEFAULT 'GB', source TEXT NOT NULL DEFAULT '', created TEXT NOT NULL);
)SQL";
inline const std::string kOldContactsTable = R"SQL(
  CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, list_id INTEGER NOT NULL,
    company TEXT DEFAULT '', email TEXT NOT NULL, city TEXT DEFAULT '', sector TEXT DEFAULT '',
    website TEXT DEFAULT '', addr_type TEXT NOT NULL DEFAULT 'role',
    status TEXT NOT NULL DEFAULT 'pending', token TEXT NOT NULL);
)SQL";
inline const std::string kOldSentTable = R"SQL(
  CREATE TABLE sent (id INTEGER PRIMARY KEY AUTOINCREMENT, contact_id INTEGER, list_id INTEGER,
    company TEXT, email TEXT, subject TEXT, body TEXT, market TEXT, basis TEXT, ts TEXT);
)SQL";
inline const std::string kOldSettingsTable = R"SQL(
  CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT);
)SQL";
inline const std::string kOldAccountsTable = R"SQL(
  CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL DEFAULT '',
    from_name TEXT DEFAULT '', smtp_host TEXT DEFAULT '', smtp_port TEXT DEFAULT '465',
    smtp_user TEXT NOT NULL, smtp_pass TEXT DEFAULT '', imap_host TEXT DEFAULT '',
    imap_port TEXT DEFAULT '993', active INTEGER NOT NULL DEFAULT 1, created TEXT NOT NULL);
)SQL";

// All five tables of the old release.
inline const std::string kOldReleaseTables =
    kOldListsTable + kOldContactsTable + kOldSentTable + kOldSettingsTable + kOldAccountsTable;

}  // namespace pellora::test
