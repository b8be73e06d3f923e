// Inbox scanning: reads the INBOX of every sending account over IMAP and records unsubscribe
// requests (with a confirmation mail), hard bounces and replies against the contacts.
// No state between calls; each scan opens its own connections and database writes hold
// _db_lock one statement group at a time, so the scheduler and a request may scan at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/accounts.h"
#include "mail/smtp.h"

namespace pellora {

// Recognition constants.
const std::vector<std::string>& _BOUNCE_FROM();    // pieces of a report's sender address
const std::vector<std::string>& _BOUNCE_SUBJ();    // pieces of a report's lower-cased subject
const std::vector<std::string>& REPLY_PREFIXES();  // "re:", "odp:", "aw:"
extern const char* const _HARD_BOUNCE;             // permanent failure codes and phrases, any case
extern const char* const _ADDR_RE;                 // an e-mail address inside text
const std::string& UNSUB_PATTERN();                // UNSUB_TAG, white space, the token (group 1)

inline constexpr int BOUNCE_WINDOW_DAYS = 30;
inline constexpr size_t BOUNCE_WINDOW_MAX = 400;
inline constexpr size_t MSG_TEXT_LIMIT = 20000;
// Per blocking IMAP operation (connect, TLS, login, each command): long enough for a slow
// provider, short enough that a dead server holds the scheduler's scan for seconds, not hours.
inline constexpr long IMAP_TIMEOUT_S = 20;

// One IMAP session over TLS from the first byte, logged in by libcurl (SASL where the server
// offers a known mechanism, else the LOGIN command).
// Belongs to one thread. Commands are sent by this class itself so that messages can be read
// with BODY.PEEK, which leaves their read state alone.
class ImapSession {
 public:
  struct Fetched {
    long long uid = 0;
    std::string data;  // the requested section; empty when the server sent none
  };

  ~ImapSession();
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  // Connects and logs in; nullptr with `error` set on failure (connection, TLS, login).
  static std::unique_ptr<ImapSession> open(const std::string& host, int port,
                                           const std::string& user, const std::string& password,
                                           const MailOptions& options, std::string& error);

  // Each command returns false (with error()) when the server does not answer OK or the
  // connection fails; after a connection failure every later command fails at once.
  bool select(const std::string& mailbox);
  // UID SEARCH with the given criteria (sent as written; callers quote their arguments).
  bool uid_search(const std::string& criteria, std::vector<long long>& uids);
  // UID FETCH of one BODY.PEEK section ("HEADER", "HEADER.FIELDS (...)" or "" for all) for
  // a set of UIDs, in the server's order.
  bool uid_fetch_peek(const std::vector<long long>& uids, const std::string& section,
                      std::vector<Fetched>& out);
  bool uid_store_seen(long long uid);
  void logout();
  // False once the connection has failed (every later command then fails at once).
  bool alive() const;
  const std::string& error() const { return error_; }

 private:
  struct Impl;
  explicit ImapSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// Logs in over IMAP and logs out (the connection test); "" on success, else the failure.
std::string imap_login_test(const std::string& host, const std::string& port_text,
                            const std::string& user, const std::string& password,
                            const MailOptions& options = {});

struct ScanResult {
  long long count = 0;               // contacts newly unsubscribed
  std::optional<std::string> error;  // the failed mailboxes' texts joined with "; "
};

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

// A header with its RFC 2047 encoded words decoded (invalid bytes replaced).
std::string _decode(const std::string& raw);
// The first address in the text, lower case; "" when there is none.
std::string _mail_addr(const std::string& header);
// The readable text of a raw message: every part's decoded payload (images skipped, attached
// messages and reports included), joined with line feeds and cut to `limit` characters.
std::string _msg_text(const std::string& raw_message, size_t limit = MSG_TEXT_LIMIT);

// The token of an unsubscribe request in a decoded subject, or "".
std::string _unsub_token(const std::string& subject);
// Every distinct address in the text, lower case, in order of first appearance.
std::vector<std::string> _all_addresses(const std::string& text);
bool _is_hard_bounce(const std::string& text);

}  // namespace pellora
