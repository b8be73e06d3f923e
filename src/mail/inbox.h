// Inbox scanning: reads the INBOX of every sending account over IMAP and marks the contacts
// behind unsubscribe requests (with a confirmation mail), hard bounces and replies.
// No state between calls; each scan opens its own connections and database writes hold
// _db_lock one statement group at a time, so the scheduler and a request may scan at once.
#pragma once

#include <optional>
#include <string>
#include <utility>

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
};

// The scan's refusal when there is no inbox to read at all.
inline constexpr const char* kNoImapAccount =
    "Brak konta z ustawieniami IMAP. Dodaj konto i podaj w nim serwer IMAP oraz haslo.";

// Scans every active account with an IMAP host and a usable password (or the flat settings
// when there is none) and logs the bounces and replies it marked. Never throws.
ScanResult scan_unsubscribes(const MailOptions& options = {});

struct MailboxScan {
  long long unsubscribed = 0;
  std::optional<std::string> error;
  long long bounces = 0;
  long long replies = 0;
};

// One mailbox: unsubscribe requests first, then the bounce and reply pass. A failure keeps the
// unsubscribes counted so far (they are committed) and reports 0 bounces and replies.
MailboxScan _scan_one_mailbox(const std::string& host, const std::string& port,
                              const std::string& user, const std::string& password, const Cfg& cfg,
                              const MailOptions& options = {});

// The messages of the last 30 days (at most the last 400): hard bounces in delivery reports,
// replies from mailed addresses. Read state is left as it was. A failure ends the pass with the
// counts reached. Returns (bounces, replies).
std::pair<long long, long long> _scan_bounces_and_replies(ImapSession& session,
                                                          const MailOptions& options = {});

// Marks the lowest-id contact with this lower-case address, an empty `field` and at least one
// sent message; `bounced` also turns a pending contact into an error. 1 when marked, else 0.
int _mark_contact(const std::string& addr, const std::string& field);

}  // namespace pellora
