// Contact lists: creation from CSV text (the one way contacts enter the database), list options
// and deletion. Writers take _db_lock around their transaction; safe on request threads.
#pragma once

#include <string>

#include "core/http.h"

namespace pellora {

struct ImportResult {
  long long id = 0;
  long long added = 0;
  long long skipped = 0;
  long long dupes = 0;
};

// Creates a list from CSV text and answers the complete reply: {"ok": true, "id", "added",
// "skipped", "dupes"}, or a 400 refusal (list_name_needed, source_needed, unknown_market,
// csv_empty, no_valid_addr) before anything is written. The insert is one transaction: a failure
// half-way leaves no list behind.
Reply utworz_liste_z_csv(const std::string& name, const std::string& market,
                         const std::string& source, const std::string& csv);

// Whether a code names a market of the catalogue (exact comparison).
bool known_market(const std::string& code);

}  // namespace pellora
