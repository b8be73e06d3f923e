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
  bool ok = false;
  std::optional<std::string> error;  // nullopt on success
  SmtpOutcome outcome;               // where it ended, the server's reply, and its class
};

// Submits a message composed beforehand (so that its Message-ID can be recorded first).
SendResult submit_mail(const Cfg& cfg, const ComposedMail& mail, const std::string& to,
                       const MailOptions& options = {});

// Composes and submits one message: implicit TLS on port 465 (also for an empty port), else
// STARTTLS, which is required; certificate and host name verified; login with CRAM-MD5, PLAIN
// or LOGIN, and a server that offers none fails the send before MAIL FROM. Every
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

}  // namespace pellora
