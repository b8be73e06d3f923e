// Sent history, list export, compliance report and erasure helpers. Pure helpers here; the
// routes are declared in lists/api.h. Safe on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/clock.h"
#include "core/http.h"

namespace pellora {

// A cell value that a spreadsheet will never run as a formula: an apostrophe in front when the
// text begins with "=", "+", "-", "@", tab or carriage return; a leading apostrophe already
// there is kept as it is; null gives "".
std::string csv_safe(const nlohmann::json& value);
std::string csv_safe(const std::string& value);

// The export file name part for a list name: runs of characters other than ASCII letters,
// digits, "_" and "-" become one "_", cut to 40 characters; "lista" when nothing is left.
std::string safe_file_name(const std::string& list_name);

// The export file of one list and the report file, written into `w` as the rows are read.
void write_export_csv(long long list_id, BodyWriter& w);
void write_report_csv(const std::string& from, const std::string& to, BodyWriter& w);
// The same files gathered into one string (byte for byte as downloaded).
std::string export_list_csv(long long list_id);
std::string report_csv(const std::string& from, const std::string& to);

// What an erasure of one address removed.
struct Erasure {
  long long contacts = 0;  // contact rows with the address after erasure (kept, emptied)
  int sent_removed = 0;    // sent rows deleted
};

// Erases one address (trimmed, lower-cased and valid already), under _db_lock in one
// transaction: every contact row with it is emptied to the address and marked "unsub", and
// every sent row of it is deleted. The day's count of sends keeps the deleted ones: their
// account, time and delivery state (nothing of the address) go to `erased_sends`, from which
// entries older than three days by `clock` are dropped, since no day's count reaches that far.
Erasure forget_address(const std::string& email, const Clock& clock);

}  // namespace pellora
