// One IMAP session over TLS from the first byte: connect, log in, and the few commands the
// inbox scan and the sent-copy look-up need (CAPABILITY, LIST, SELECT, EXAMINE, UID SEARCH,
// UID FETCH of BODY.PEEK sections, UID STORE \Seen).
// A session belongs to one thread; separate sessions may run on separate threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/connection.h"

namespace pellora {

// Per blocking IMAP operation (connect, TLS, login, each command): long enough for a slow
// provider, short enough that a dead server holds the scheduler's scan for seconds, not hours.
inline constexpr long IMAP_TIMEOUT_S = 20;

// `text` as an IMAP quoted string (quotes and backslashes escaped), or nullopt when a quoted
// string cannot carry it: a NUL, CR, LF or 8-bit byte, or more than 1000 bytes. Such text is
// never spliced into a command, since a line break in it would start a command of its own.
std::optional<std::string> imap_quoted(std::string_view text);

// libcurl makes the connection (TLS, greeting, CAPABILITY); the session itself logs in with
// the LOGIN command, whatever SASL mechanisms are offered, and sends every later command, so
// that messages can be read with BODY.PEEK, which leaves their read state alone.
class ImapSession {
 public:
  struct Fetched {
    long long uid = 0;
    std::string data;  // the requested section; empty when the server sent none
  };

  // One mailbox of a LIST answer. `name` is exactly as the server wrote it (modified UTF-7 on
  // servers without UTF8=ACCEPT), so that it can be given back to the server unchanged.
  struct Mailbox {
    std::string name;
    std::string delimiter;                // "" when the server has no hierarchy (NIL)
    std::vector<std::string> attributes;  // as written, e.g. \HasNoChildren, \Sent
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
  // SELECT and EXAMINE send the name as a quoted string; a name imap_quoted refuses is refused
  // here without a word to the server.
  bool select(const std::string& mailbox);
  // Opens a mailbox read-only: nothing in it changes, not even the \Recent flags.
  bool examine(const std::string& mailbox);
  // The capabilities the server announces after login, upper-cased ("IMAP4REV1", "SPECIAL-USE").
  bool capabilities(std::vector<std::string>& out);
  // Every mailbox (LIST "" "*"); with `special_use`, asks for the RFC 6154 attributes as well
  // (RETURN (SPECIAL-USE)), which only a server that announces SPECIAL-USE understands.
  bool list(bool special_use, std::vector<Mailbox>& out);
  // UID SEARCH with the given criteria (sent as written; callers quote their arguments).
  bool uid_search(const std::string& criteria, std::vector<long long>& uids);
  // UID SEARCH HEADER <field> "<value>": the messages whose header field contains the value.
  // Refused without a word to the server (false, with error()) when the field is not a plain
  // header name or the value cannot be quoted (imap_quoted); the session stays usable then.
  bool uid_search_header(const std::string& field, const std::string& value,
                         std::vector<long long>& uids);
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

}  // namespace pellora
