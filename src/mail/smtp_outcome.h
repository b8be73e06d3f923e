// What became of one SMTP submission: where in the exchange it ended, the server's own reply
// there, and the class that tells the campaign engine what to do with the contact and the
// account. Pure data and pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace pellora {

// The step of the exchange a result came from, in the order they happen.
enum class SmtpStage {
  None,      // nothing was attempted (the message could not be built, a bad port or host)
  Connect,   // TCP connection and greeting
  Tls,       // TLS handshake (implicit or STARTTLS), certificate checks
  Auth,      // login
  MailFrom,  // MAIL FROM
  Rcpt,      // RCPT TO
  Data,      // DATA command and the transfer of the message
  Dot,       // the reply to the final dot: the message is the server's from here
};

enum class OutcomeClass {
  Delivered,     // the server accepted the message
  HardBounce,    // the recipient is refused for good: bounced, never mailed again
  Soft,          // a temporary refusal of this recipient: try again later, bounded
  Policy,        // refused for this recipient by policy (5.7.x at RCPT)
  MessageFault,  // the message itself is at fault (too big, content refused, a line break in
                 // a header value): fix the data, then try again
  AccountRetry,  // the account cannot send now (connection, TLS, 421, rate limit): the contact
                 // goes back untouched, the campaign holds and retries by itself
  AccountWait,   // the account cannot send until the user acts (login refused, sender refused
                 // by policy, quota of the sender): the contact goes back, the campaign waits
  Unconfirmed,   // the message was handed over but no reply to the final dot came: it may have
                 // gone out
};

struct SmtpOutcome {
  OutcomeClass cls = OutcomeClass::AccountRetry;
  SmtpStage stage = SmtpStage::None;
  int code = 0;          // the three-digit reply code, 0 when the server gave none
  std::string enhanced;  // the RFC 3463 code ("5.1.1"), "" when none was given
  // The server's own reply, whole ("550 5.1.1 <a@b>: Recipient address rejected: User
  // unknown", lines of a multi-line reply joined by a space), or our own text when the server
  // said nothing (no connection, a certificate refused).
  std::string reply;
  // A catalogue code the page words the class by ("smtp_hard", "smtp_soft", ...).
  std::string kod;
};

// The class of a refusal at `stage` with the given reply code and enhanced code ("" when none).
// `code` 0 means the server gave no reply (a broken connection, a time-out): before the final
// dot that is an account-level fault, after it an unconfirmed delivery.
OutcomeClass classify_smtp(SmtpStage stage, int code, std::string_view enhanced);

// The RFC 3463 code at the start of a reply text after its reply code ("550 5.1.1 ..." gives
// "5.1.1"), "" when there is none or its class digit differs from the reply code's.
std::string enhanced_code_of(std::string_view reply_line);

// The three-digit reply code a reply line starts with (200..599), 0 when it starts otherwise.
int reply_code_of(std::string_view reply_line);

// The catalogue code the page words a class by: "" for Delivered; "smtp_hard", "smtp_soft",
// "smtp_policy", "smtp_message", "smtp_unconfirmed"; account-level classes give "smtp_login" when
// the login was the step that failed (refused, or not offered at all) and "smtp_account"
// otherwise. "smtp_line_break" is never derived here: only the composer knows that cause.
const char* outcome_kod(OutcomeClass cls, SmtpStage stage);

// The whole outcome of a reply (or of a failure without one: `code` 0 and our own text in
// `reply`): its enhanced code, class and kod filled in from `stage`, `code` and the reply text.
SmtpOutcome smtp_outcome(SmtpStage stage, int code, std::string reply);

// Stable names for logs and the database ("delivered", "hard", "soft", "policy", "message",
// "account_retry", "account_wait", "unconfirmed"; "none", "connect", ..., "dot").
const char* outcome_class_name(OutcomeClass cls);
const char* smtp_stage_name(SmtpStage stage);

}  // namespace pellora
