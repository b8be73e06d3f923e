// Delivery of composed mail over SMTP with TLS and login, and the login-only connection test.
// No shared state: every call opens its own connection; safe on any thread. Nothing here throws
// to its caller.
#pragma once

#include <optional>
#include <string>

#include "mail/accounts.h"
#include "mail/compose.h"
#include "mail/connection.h"
#include "mail/smtp_outcome.h"

namespace pellora {

struct SendResult {
  bool ok = false;  // the server accepted the message (outcome.cls is Delivered)
  // nullopt on success; else the same text as outcome.reply: the server's whole reply where it
  // gave one ("550 5.1.1 <a@b>: Recipient address rejected: User unknown"), else our own text
  // or the mail library's.
  std::optional<std::string> error;
  SmtpOutcome outcome;  // where the exchange ended, the reply there and its class
};

// Submits one composed message to `to`: implicit TLS on port 465 (also for an empty port), else
// STARTTLS, which is required; certificate and host name verified; login with CRAM-MD5, PLAIN
// or LOGIN, and a server that offers none fails the send before MAIL FROM. Every wait for the
// server is 45 s but the reply to the final dot, which gets ten minutes (MailOptions shortens
// both). Never throws. Every failure (port that is not a number, a message that could not be
// built, connection, TLS, login, refusal of sender, recipient or data, no reply to the dot)
// comes back as ok false with its outcome: a connection lost or a wait run out after the whole
// message went out is Unconfirmed at stage Dot with code 0, for the message may have arrived.
SendResult submit_mail(const Cfg& cfg, const ComposedMail& mail, const std::string& to,
                       const MailOptions& options = {});

// compose_mail, then submit_mail.
SendResult send_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& footer, const std::string& token,
                     const std::string& market_code = "GB", const MailOptions& options = {});

// Sends the unsubscribe confirmation (30-second limit for every wait, the final dot's too);
// false on any failure.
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

}  // namespace pellora
