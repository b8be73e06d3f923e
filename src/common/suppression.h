// The one store of addresses no campaign writes to again, whatever list they stand on
// (unsubscribes, hard bounces, replies, the user's own entries), and the SQL the selection and
// the import keep them out with. Functions take the caller's connection: writers hold _db_lock
// and a transaction around them, as for every write to contacts. Safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"
#include "storage/settings.h"

namespace pellora {

// Why an address is in the store. A reply keeps it out only while the setting
// mail_replied_again is not "1"; the other reasons keep it out for good.
enum class SuppressReason { Unsub, Bounce, Reply, User };

// The stored word of a reason: "unsub", "bounce", "reply", "user".
const char* suppress_reason_text(SuppressReason reason);

// The text a pending contact gets as its failure reason when its address bounced (here or on
// another list); its code (contacts.fail_kod) is kBouncedFailKod.
inline constexpr const char* kBouncedFailKod = "bounced";
inline constexpr const char* kBouncedFailReason =
    "Adres odbija wiadomosci: raport o niedostarczeniu zglosil trwaly blad.";

// The store's keys of an address: trimmed and case-folded (utf8_lower, as the import stores
// addresses), then the same with every other written form of its domain (punycode for a domain
// with letters outside ASCII, the Unicode form for a valid "xn--" one). The folded address is
// first. Empty for an empty address.
std::vector<std::string> suppression_keys(std::string_view email);

struct Suppressed {
  bool stored = false;     // the store gained a key, or a reply became a lasting reason
  long long contacts = 0;  // contact rows whose mark this call set
};

// Puts the address into the store under every key and marks every contact row of it on every
// list (matched by any key):
// - Unsub: status 'unsub' (a row being sent this moment is left to its send);
// - Bounce: `bounced` = ts, and a pending row becomes 'error' with kBouncedFailKod and
//   kBouncedFailReason;
// - Reply: `replied` = ts where it is empty: the address answered one of the user's campaigns,
//   and the mark on its other rows says why they are passed over;
// - User: no mark; the selection and the import keep the address out.
// An address already in the store keeps its first lasting reason (unsub, bounce, user) with its
// source and time, the record of why it left; only a reply gives way to a later lasting reason,
// since a reply alone may be mailed again when the user allows it. Marks already set stay as
// they were. `source` says what found it ("scan", "page", "erasure", "smtp", ...), `ts` is
// now_iso. Throws DbError; the caller's transaction then rolls back.
Suppressed suppress_address(Db& conn, std::string_view email, SuppressReason reason,
                            std::string_view source, std::string_view ts);

// Whether the address is kept out: under any key, for any reason, except a reply when
// `replies_may_be_mailed` (the setting mail_replied_again) lets replied addresses be written to
// again.
bool is_suppressed(Db& conn, std::string_view email, bool replies_may_be_mailed = false);

// Whether the settings let a campaign write again to an address that replied.
bool mail_replied_again(const Settings& settings);

// The condition a query over `contacts` appends (after its WHERE) to keep out the suppressed
// contacts: " AND NOT EXISTS (SELECT 1 FROM suppressed s WHERE s.email = contacts.email ...)".
// A fixed text with no parameter, so it binds nothing and leaves the numbering of the query's
// own parameters alone. The contact's stored address is compared as it is: the import stores it
// case-folded, as the store's keys are, and the store holds every form of the domain, so one
// seek in the store's primary key per candidate decides, and the outer walk over the
// next-contact index stays as it was. The query must name the table `contacts` (no alias).
const char* not_suppressed_sql(bool replies_may_be_mailed);
// The same condition for any case-folded address column chosen by our own code, e.g. the rows
// of an import ("c2"): " AND NOT EXISTS (... s.email = <column> ...)".
std::string not_suppressed_sql(std::string_view email_column, bool replies_may_be_mailed);

}  // namespace pellora
