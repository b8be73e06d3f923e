// Outgoing mail: the unsubscribe block in the recipient's language, composition of the
// text/plain message with its fixed header set, and submission over SMTP with TLS and login.
// No shared state: every call builds its own message and opens its own connection; safe on
// any thread. Nothing here throws to its caller.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "mail/accounts.h"

namespace pellora {

// The fixed tag in the subject of every unsubscribe request, followed by the contact's token.
inline constexpr const char* UNSUB_TAG = "PELLORA-WYPISZ";

struct UnsubTexts {
  const char* line;          // the sentence in front of the unsubscribe link
  const char* body;          // pre-filled body of the unsubscribe mail
  const char* conf_subject;  // the confirmation mail
  const char* conf_body;
};

// Nine recipient languages: pl, en, nl, fr, de, es, it, pt, sv.
const std::map<std::string, UnsubTexts, std::less<>>& UNSUB_I18N();

// The `lang` of the market record (a code outside the catalogue gets GB's), "en" when empty.
std::string unsub_lang(const std::string& market_code);

struct UnsubBlock {
  std::string line;     // the language's sentence, one space, the link
  std::string link;     // mailto:<reply>?subject=<tag token>&body=<text>, percent-encoded
  std::string subject;  // UNSUB_TAG, one space, the token
};

// The unsubscribe block for a contact token and reply address in the market's language (English
// when that language has no texts). The reply address goes into the link unencoded.
UnsubBlock unsub_block(const std::string& token, const std::string& reply_addr,
                       const std::string& market_code = "GB");

// UTF-8 percent-encoding that keeps ASCII letters, digits and "-._~/" (a space becomes %20).
std::string percent_encode(std::string_view text);

// How mail connections are made. Production uses the defaults; tests point the trust anchors
// at their own CA and shorten waits.
struct MailOptions {
  // Trust anchors for certificate verification (which is always on). Empty: the platform's,
  // that is the files named by SSL_CERT_FILE / SSL_CERT_DIR when set, else the system store.
  std::string ca_file;
  // Seconds allowed per blocking network operation; 0 keeps the operation's own limit (45 s for
  // a send, 30 s for a confirmation, 20 s for a connection test and for IMAP).
  long timeout_s = 0;
  const Clock* clock = nullptr;            // Date header and IMAP dates; null: system clock
  std::function<std::string()> unique_id;  // left part of Message-ID; empty: a random uuid
};

struct ComposedMail {
  bool ok = false;
  std::string data;           // the whole message, CRLF line ends
  std::string envelope_from;  // smtp_user
  std::string error;          // why it could not be built
};

// The campaign message: body, footer and unsubscribe block separated by one empty line each;
// headers Subject, From, To, Reply-To (when non-empty), List-Unsubscribe, Date, Message-ID,
// Content-Type, Content-Transfer-Encoding, MIME-Version, and nothing else.
ComposedMail compose_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                          const std::string& body, const std::string& footer,
                          const std::string& token, const std::string& market_code = "GB",
                          const MailOptions& options = {});

// The confirmation of an unsubscribe: the language's texts, From the bare sender address, no
// Reply-To and no List-Unsubscribe; signed with the cfg's footer, else its from_name.
ComposedMail compose_unsub_confirmation(const Cfg& cfg, const std::string& to,
                                        const std::string& market_code = "GB",
                                        const MailOptions& options = {});

struct SendResult {
  bool ok = false;
  std::optional<std::string> error;  // nullopt on success
};

// Composes and submits one message: implicit TLS on port 465 (also for an empty port), else
// STARTTLS, which is required; certificate and host name verified; login with CRAM-MD5, PLAIN
// or LOGIN, and a server that offers none fails the send before any data is sent. Every
// failure (port that is not a number, header with a line break, connection, TLS, login,
// refusal of sender, recipient or data) comes back as ok false with its text.
SendResult send_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& footer, const std::string& token,
                     const std::string& market_code = "GB", const MailOptions& options = {});

// Sends the unsubscribe confirmation (30-second limit); false on any failure.
bool send_unsub_confirmation(const Cfg& cfg, const std::string& to,
                             const std::string& market_code = "GB",
                             const MailOptions& options = {});

struct SmtpLoginResult {
  bool ok = false;
  bool login_rejected = false;  // the server refused the user name or password
  std::string error;
};

// Connects, upgrades to TLS as the port demands, logs in and disconnects; sends no mail.
SmtpLoginResult smtp_login_test(const std::string& host, int port, const std::string& user,
                                const std::string& password, const MailOptions& options = {});

// The transfer encoding a text body (LF line ends) goes out with: "7bit" for ASCII lines of at
// most 78 bytes, "8bit" for such lines with other characters, otherwise the shorter of
// "quoted-printable" and "base64" (quoted-printable on a tie).
std::string _transfer_encoding(const std::string& lf_text);

// Integer port from its text; `fallback` when empty; nullopt when it is not a port number.
std::optional<int> _port_number(const std::string& text, int fallback);

// Applies the TLS trust rules of MailOptions to a libcurl handle (verification on).
void _apply_mail_tls(CURL* curl, const MailOptions& options);

// True for a host name or address literal that is safe to place in a URL.
bool _plain_host(const std::string& host);

// The machine's fully qualified host name (for EHLO and Message-ID), computed once.
const std::string& _local_fqdn();

// Initialises the MIME library once per process.
void _ensure_gmime();

}  // namespace pellora
