// Settling the attempts a server never confirmed (a kill, a power loss, a reply to the final dot
// that never came): each is looked for in its account's sent-mail folder over IMAP, no earlier
// than ten minutes after it was handed over. Found means delivered; missing on an account known
// to keep copies means not sent, and the contact goes back to the queue; anything else stays
// "not confirmed" and waits for the user. Call it from the scheduler next to the inbox scan, at
// the scan's interval (every few minutes; calling it more often finds nothing sooner, since an
// attempt is looked at a bounded number of times, spaced out). Safe on any thread; a call made
// while another pass runs returns at once.
#pragma once

#include <string>

#include "core/clock.h"
#include "mail/connection.h"

namespace pellora {

// How long after the hand-over an attempt is first looked for: long enough for the server to
// have filed its copy, and for a send still waiting for the reply to its final dot to be over.
inline constexpr int SENT_CHECK_AFTER_S = 600;

struct SentConfirmResult {
  long long confirmed = 0;  // attempts found in the sent-mail folder: now delivered
  long long not_sent = 0;   // attempts missing there on an account that keeps copies: removed
                            // from the history, their contacts back in the queue
  long long still_unconfirmed = 0;  // every attempt still unconfirmed in the history afterwards
  std::string error;  // the accounts' failures as "label: text" joined with "; "; "" for none
};

// One pass over every active account with an IMAP host and a usable password that has attempts
// old enough to look for: one login per account, its sent-mail folder found and searched for
// the attempts' Message-IDs (and for a few of its delivered messages, which tell whether the
// account keeps copies at all). Every database write is one short transaction under _db_lock,
// none is held during IMAP work. Never throws.
//
// An attempt not found counts as not sent only when the account keeps copies (accounts.
// keeps_copies: one of its delivered messages was found there) and the nearest delivered message
// of the account before the attempt was found there too, so copies were kept when it went out;
// an attempt whose contact is still `sending` (its send may still be waiting for the server) is
// never taken back.
SentConfirmResult confirm_unconfirmed_attempts(const MailOptions& options = {},
                                               const Clock& clock = system_clock());

}  // namespace pellora
