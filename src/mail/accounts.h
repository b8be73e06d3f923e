// Sending accounts: the rows of `accounts` as records for the rest of the program, the send
// configuration record (`cfg`) every sender and scanner receives, and the same-domain check.
// Every call opens its own database connection; writes hold _db_lock. Safe on any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http.h"
#include "storage/db.h"
#include "storage/settings.h"

namespace pellora {

using json = nlohmann::json;

// The send configuration record: text keys to text values. The account form holds exactly
// smtp_host, smtp_port, smtp_user, smtp_pass (clear), imap_host, imap_port, from_name and
// reply_to; the flat form is the whole settings map (so it also carries `footer`).
using Cfg = std::map<std::string, std::string>;

// Every account record, ordered by id. With secrets, `smtp_pass` is the clear password (a value
// that cannot be unprotected reads as ""); without, `smtp_pass` is always "" and the extra
// boolean `has_pass` says whether a password is stored. Throws DbError when the database fails.
std::vector<json> list_accounts(bool include_secret);
// The same on a connection the caller keeps (the send step's, the scheduler's).
std::vector<json> list_accounts(Db& conn, bool include_secret);

// One account record with the clear password, or nullopt when no row has that id.
std::optional<json> get_account(long long acc_id);

// The account form of `cfg` from a record read with secrets; `reply_to` is the account's own
// address.
Cfg account_as_cfg(const json& acc);

// The flat form of `cfg`: the settings map itself (secrets in clear).
Cfg flat_cfg(const Settings& settings);

// The lower-case, trimmed text after the last "@"; "" when the value holds no "@".
std::string domena_adresu(const std::string& adres);

// The domain of `adres` and the names (label, else address) of the other accounts on that
// domain in id order, skipping `pomin_id`. An address without a domain gives ("", {}) without
// touching the database.
std::pair<std::string, std::vector<std::string>> konta_z_ta_sama_domena(const std::string& adres,
                                                                        long long pomin_id);

// True when the record (read with secrets) has a non-empty host and a usable password.
bool account_can_send(const json& acc);

// Stores an account from a request body (all texts trimmed; ports "465"/"993" when empty;
// `active` 0 for false, 0, "" or null). With a non-null `id` the row is overwritten (the
// password only when a non-empty one is given; created and warmup_start never change; an id
// that matches no row changes nothing); without, a new row is inserted. One transaction under
// _db_lock. Returns the account id. The caller has checked `smtp_user`. Throws SecretError when
// the password cannot be protected (nothing is stored then) and DbError on database failure.
// `tested_ok` (when the connection last passed its test, "" when it has not since its
// connection settings last changed): set to now when the body's `tested` is true (the page's
// test of exactly these settings passed), emptied when host, port, user or password change.
long long save_account(const json& body);

// Records the outcome of a connection test made with a saved account's own host, port, user and
// password (the caller checked that they are the stored ones): `tested_ok` becomes now, or ""
// on failure. Under _db_lock. Throws DbError on database failure.
void record_account_test(long long acc_id, bool passed);

// Deletes the row and points the lists that used it back at rotation (account_id 0), in one
// transaction under _db_lock. Deleting a missing row is not an error.
void delete_account(long long acc_id);

}  // namespace pellora
