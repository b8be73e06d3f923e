// Inbox scanning: reads the INBOX of every sending account over IMAP and marks the contacts
// behind unsubscribe requests (with a confirmation mail), hard bounces and replies.
// No state between calls; each scan opens its own connections and database writes hold
// _db_lock one statement group at a time, so the scheduler and a request may scan at once.
#pragma once

#include <optional>
#include <string>

#include "mail/accounts.h"
#include "mail/connection.h"
#include "mail/imap_session.h"
#include "mail/message_reading.h"

namespace pellora {

inline constexpr int BOUNCE_WINDOW_DAYS = 30;
inline constexpr size_t BOUNCE_WINDOW_MAX = 400;

struct ScanResult {
  long long count = 0;               // contacts newly unsubscribed
  std::optional<std::string> error;  // the failed mailboxes' texts joined with "; "
  long long bounces = 0;             // addresses newly marked as bounced
  long long replies = 0;             // addresses newly marked as replied
  long long soft_bounces = 0;        // reports of a passing failure, new to this run
};

// The scan's refusal when there is no inbox to read at all.
inline constexpr const char* kNoImapAccount =
    "Brak konta z ustawieniami IMAP. Dodaj konto i podaj w nim serwer IMAP oraz haslo.";

// Scans every active account with an IMAP host and a usable password (or the flat settings
// when there is none) and logs the bounces, replies and soft bounces it found. Never throws.
ScanResult scan_unsubscribes(const MailOptions& options = {});

struct MailboxScan {
  long long unsubscribed = 0;
  std::optional<std::string> error;
  long long bounces = 0;
  long long replies = 0;
  long long soft_bounces = 0;
};

// One mailbox: unsubscribe requests first, then the bounce and reply pass. A failure keeps the
// unsubscribes counted so far (they are committed) and reports 0 bounces, replies and soft
// bounces. An unsubscribe puts the address into the suppression store, which marks its rows on
// every list.
MailboxScan _scan_one_mailbox(const std::string& host, const std::string& port,
                              const std::string& user, const std::string& password, const Cfg& cfg,
                              const MailOptions& options = {});

struct BounceReplyPass {
  long long bounces = 0;
  long long replies = 0;
  long long soft_bounces = 0;
};

// The messages of the last 30 days (at most the last 400): hard bounces in delivery reports,
// replies from mailed addresses. A delivery report with only a passing failure (a full mailbox,
// a temporary code) that names a mailed address marks nothing and is counted as a soft bounce,
// once per report for as long as the program runs (the pass looks at the same 30 days at every
// scan). An automatic answer (auto_reply.h) is no reply and marks nothing. Read state is left
// as it was. A failure ends the pass with the counts reached.
BounceReplyPass _scan_bounces_and_replies(ImapSession& session, const MailOptions& options = {});

// Marks the address as `bounced` or `replied` through the suppression store (every row of it on
// every list, suppression.h), when at least one sent message went to it: mail from addresses
// never written to marks nothing. 1 when the store or a contact row gained the mark, else 0
// (already marked, never mailed, an unknown field, a database failure).
int _mark_contact(const std::string& addr, const std::string& field);

}  // namespace pellora
