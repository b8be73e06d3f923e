// Contact lists: creation from CSV text (the one way contacts enter the database), list options
// and deletion. Writers take _db_lock around their transaction; safe on request threads.
#pragma once

#include <string>
#include <vector>

#include "core/http.h"

namespace pellora {

// A row of the file that the import left out: its record number (the header is 1), the
// address as written (cut to 320 bytes), and why: "invalid" (no valid address), "duplicate"
// (an address earlier in the file), or the reason its address is in the suppression store:
// "unsubscribed", "bounced", "replied" (left out unless mail_replied_again is "1"),
// "suppressed" (the user's own entry).
struct SkippedRow {
  long long row = 0;
  std::string email;
  std::string reason;
};

struct ImportResult {
  long long id = 0;
  long long added = 0;
  long long skipped = 0;
  long long dupes = 0;
  long long unsubscribed = 0;            // left out as suppressed, for any of the reasons above
  std::vector<SkippedRow> skipped_rows;  // the first 500, in file order
};

// Creates a list from CSV text and answers the complete reply: {"ok": true, "id", "added",
// "skipped", "dupes", "unsubscribed", "skipped_rows": [{"row", "email", "reason"}, ...] (the
// first 500 rows left out, in file order)}, or a 400 refusal (list_name_needed, source_needed,
// unknown_market, csv_empty, no_valid_addr) before anything is written. The insert is one
// transaction: a failure half-way leaves no list behind.
Reply utworz_liste_z_csv(const std::string& name, const std::string& market,
                         const std::string& source, const std::string& csv);

// Whether a code names a market of the catalogue (exact comparison).
bool known_market(const std::string& code);

}  // namespace pellora
