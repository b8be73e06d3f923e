// Helpers shared by the fuzz targets and by the test that replays their saved findings: the
// program's locations in a private temporary folder, a small known database, valid UTF-8.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "harness/temp_dir.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace pellora::fuzz {

// Once per process: the program's folder in a temporary directory with a fresh database. The
// folder goes when the process ends normally; a crashing run leaves it for inspection.
inline void use_private_folder() {
  static std::unique_ptr<test::TempDir> dir = [] {
    auto d = std::make_unique<test::TempDir>();
    setenv("XDG_CONFIG_HOME", d->file("config").c_str(), 1);
    test::use_locations_in(*d);
    init_db();
    return d;
  }();
}

// Empties every table and puts back one list (id 1) with two contacts and one sent message, so
// that each input meets the same data.
inline void reset_database() {
  Db conn = db();
  conn.exec(
      "DELETE FROM contacts; DELETE FROM sent; DELETE FROM lists; DELETE FROM settings; "
      "DELETE FROM accounts; DELETE FROM sqlite_sequence;");
  conn.exec(
      "INSERT INTO lists(id, name, market, source, created) "
      "VALUES(1, 'Lista', 'PL', 'targi', '2026-01-01T00:00:00+00:00');"
      "INSERT INTO contacts(id, list_id, company, email, addr_type, status, token) VALUES"
      "(1, 1, 'Firma', 'anna@firma.pl', 'named', 'sent', '0123456789ab'),"
      "(2, 1, 'Firma', 'biuro@firma.pl', 'role', 'pending', 'ba9876543210');"
      "INSERT INTO sent(id, contact_id, list_id, company, email, subject, body, market, basis, ts)"
      " VALUES(1, 1, 1, 'Firma', 'anna@firma.pl', 'Oferta', 'Tresc', 'PL', 'B2B',"
      " '2026-01-05T10:00:00+00:00');");
  invalidate_settings();
}

// Valid UTF-8; a NUL byte counts as valid (JSON's \u0000 makes one), which GLib's check alone
// would refuse.
inline bool valid_utf8(const std::string& s) {
  size_t start = 0;
  for (;;) {
    size_t nul = s.find('\0', start);
    size_t end = nul == std::string::npos ? s.size() : nul;
    if (!g_utf8_validate(s.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
    if (nul == std::string::npos) return true;
    start = nul + 1;
  }
}

}  // namespace pellora::fuzz
