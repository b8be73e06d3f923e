// The write that records a message the server accepted, and the journal beside the database that
// keeps the record when that write keeps failing (disk full, the file held by another program,
// a refusing trigger), replayed into the history at the next start and covered by erasure.
// Thread-safe: database writes take _db_lock; the journal files have a lock of their own, always
// taken after _db_lock where both are held. Callers hold neither.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"
#include "storage/db.h"

namespace pellora {

// One delivered message: the columns of its `sent` row, what its contact becomes and the day
// its account's warm-up starts from.
struct DeliveryRecord {
  std::string message_id;  // the attempt's Message-ID; required, it identifies the record
  long long account_id = 0;
  std::string subject;
  std::string body;
  std::string basis;
  std::string market;
  std::string company;
  std::string email;
  long long list_id = 0;
  long long contact_id = 0;
  std::string ts;                       // the attempt's time, UTC, now_iso form
  std::string contact_status = "sent";  // the contact's status after the delivery ("sent")
  std::string warmup_start;             // set on the account only where it has none yet
};

// The journal file: the database's path with "-dostarczone" added.
std::string delivery_journal_path();
// Lines found in the journal that were not a record this program writes, kept for a look (the
// first 4 KiB of a line longer than any record): the database's path with
// "-dostarczone-odrzucone" added.
std::string delivery_journal_aside_path();

// Records the delivery in one transaction under _db_lock: the attempt row with this Message-ID
// becomes 'delivered' (a missing one is inserted whole, unless its address was erased meanwhile:
// then nothing of it is written back), the contact takes `contact_status` with its failure
// reason and class cleared (an unsubscribed or erased contact keeps 'unsub'), the account gets
// `warmup_start` when it has none, and `extra` (may be empty) runs inside the same transaction.
// A failing write is tried again a few times with a growing wait (about 5 s in all, the later
// tries with a shorter busy wait). When it still fails the record is appended to the journal
// (flushed to the disk) and the campaign log says so without the body; the result is then the
// failure, and the caller keeps the contact reserved so that it is never sent twice. When the
// journal cannot be written either, that is logged too and the failure names both reasons.
// `extra`'s own writes are not journaled: only the delivery itself is replayed.
// A record without a Message-ID is refused before anything is written. A body too long for a
// journal line (over 8 MiB) is left out of the journal: the attempt row holds it already.
Status record_delivery(const DeliveryRecord& rec, const std::function<void(Db&)>& extra = {});

// What one replay did.
struct JournalReplay {
  long long applied = 0;    // records written into the history (again, for ones already there)
  long long set_aside = 0;  // lines that were not a record, moved to the aside file
  bool kept = false;        // the journal stays for the next start (a failure, logged)
};

// Applies every record of the journal in one transaction and removes the file only after that
// committed. Applying a record twice changes nothing (records are matched by Message-ID). A line
// that is not a well-formed record (cut short, garbage, too long, nested, an unknown version) is
// skipped, kept in the aside file and counted in one disk-log line. The file is read as a stream
// with a bounded line length, so a huge file does not fill the memory. Run at start-up before
// anything sends; never throws.
JournalReplay replay_delivery_journal();

// True when the journal holds a record with this Message-ID: the delivery is known although the
// history does not show it yet (its row still says 'unconfirmed'). False when there is no
// journal or it cannot be read.
bool delivery_journaled(const std::string& message_id);

// For erasure: removes the records of `email` (already trimmed and lower-cased) from the journal,
// and any line mentioning it from the journal and the aside file, rewriting each file in one
// step (a temporary file renamed over it). Returns the number of records removed; fails with
// the system's reason when a file could not be rewritten (it then stays as it was).
// The caller holds _db_lock.
Result<long long> forget_in_delivery_journal(const std::string& email);

}  // namespace pellora
