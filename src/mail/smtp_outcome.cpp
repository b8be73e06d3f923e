#include "mail/smtp_outcome.h"

#include <optional>

namespace pellora {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An RFC 3463 code split into its three parts.
struct Enhanced {
  int cls = 0;
  int subject = 0;
  int detail = 0;
};

// Reads 1 to 3 digits at `p`; advances `p` past them.
std::optional<int> read_number(std::string_view s, size_t& p) {
  size_t start = p;
  int n = 0;
  while (p < s.size() && is_digit(s[p]) && p - start < 3) n = n * 10 + (s[p++] - '0');
  if (p == start || (p < s.size() && is_digit(s[p]))) return std::nullopt;
  return n;
}

// "c.s.d" with class 2, 4 or 5 and one to three digits in each of the other parts, and nothing
// after it but the end or white space.
std::optional<Enhanced> parse_enhanced(std::string_view s) {
  if (s.size() < 5 || (s[0] != '2' && s[0] != '4' && s[0] != '5') || s[1] != '.')
    return std::nullopt;
  Enhanced e;
  e.cls = s[0] - '0';
  size_t p = 2;
  auto subject = read_number(s, p);
  if (!subject || p >= s.size() || s[p] != '.') return std::nullopt;
  ++p;
  auto detail = read_number(s, p);
  if (!detail) return std::nullopt;
  if (p < s.size() && s[p] != ' ' && s[p] != '\t' && s[p] != '\r' && s[p] != '\n')
    return std::nullopt;
  e.subject = *subject;
  e.detail = *detail;
  return e;
}

}  // namespace

int reply_code_of(std::string_view line) {
  if (line.size() < 3 || line[0] < '2' || line[0] > '5' || !is_digit(line[1]) || !is_digit(line[2]))
    return 0;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-' && line[3] != '\r' && line[3] != '\n')
    return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string enhanced_code_of(std::string_view line) {
  int code = reply_code_of(line);
  if (!code || line.size() <= 4) return "";
  size_t p = 4;
  while (p < line.size() && line[p] == ' ') ++p;
  // An older form some servers still send: "550 #5.1.0 Address rejected".
  if (p < line.size() && line[p] == '#') ++p;
  std::string_view rest = line.substr(p);
  auto e = parse_enhanced(rest);
  // A class that contradicts the reply code is no code at all (a 550 never says "4.x.x").
  if (!e || e->cls != code / 100) return "";
  size_t end = rest.find_first_of(" \t\r\n");
  return std::string(rest.substr(0, end));
}

OutcomeClass classify_smtp(SmtpStage stage, int code, std::string_view enhanced) {
  // Nothing reached a server: the port or the host of the account is unusable as it is written,
  // and stays so until the user changes it. (A message that could not be built is classed by
  // the composer's own reason, not here.)
  if (stage == SmtpStage::None) return OutcomeClass::AccountWait;

  const int basic = code / 100;
  // No reply (or none that means anything). Before the final dot nothing was handed over, so
  // the contact may simply go again once the account can send; after it the message may be
  // the server's already.
  if (basic < 2 || basic > 5 || basic == 3 || (basic == 2 && stage != SmtpStage::Dot))
    return stage == SmtpStage::Dot ? OutcomeClass::Unconfirmed : OutcomeClass::AccountRetry;
  if (basic == 2) return OutcomeClass::Delivered;

  const bool temporary = basic == 4;
  std::optional<Enhanced> e = parse_enhanced(enhanced);
  if (e && e->cls != basic) e.reset();

  // Account-wide, wherever they come. 421: the server closes the channel. 4.7.0 is what
  // servers give for "too many messages / connections" (Gmail's rate limit is 4.7.28,
  // Exchange Online throttles with 4.7.500 to 4.7.699). X.3.x is the state of the receiving
  // system (queue, disk), X.4.5 its congestion or the sender's daily quota: none of them says
  // anything about this recipient, and every recipient would meet them alike.
  if (code == 421) return OutcomeClass::AccountRetry;
  if (e && temporary) {
    if (e->subject == 7 &&
        (e->detail == 0 || e->detail == 28 || (e->detail >= 500 && e->detail <= 699)))
      return OutcomeClass::AccountRetry;
    if (e->subject == 3 || (e->subject == 4 && e->detail == 5)) return OutcomeClass::AccountRetry;
  }
  if (e && !temporary && e->subject == 4 && e->detail == 5) return OutcomeClass::AccountWait;
  // X.1.7 and X.1.8 are about the sender's address, which is the account's: a hard bounce of
  // the recipient here would bounce every contact of the list one after the other. (Postfix
  // checks the sender only at RCPT by default, so these do come at RCPT.)
  if (e && e->subject == 1 && (e->detail == 7 || e->detail == 8))
    return temporary ? OutcomeClass::AccountRetry : OutcomeClass::AccountWait;
  // Too big (X.2.3, X.3.4) or content refused (X.6.x): the message, at any step (Postfix
  // refuses an announced SIZE already at MAIL FROM).
  if (e && !temporary &&
      ((e->subject == 2 && e->detail == 3) || (e->subject == 3 && e->detail == 4) ||
       e->subject == 6))
    return OutcomeClass::MessageFault;

  switch (stage) {
    case SmtpStage::None:  // handled above
    case SmtpStage::Connect:
    case SmtpStage::Tls:
    case SmtpStage::MailFrom:
      // The greeting, EHLO, STARTTLS and MAIL FROM concern the account alone: temporary
      // refusals pass by themselves, permanent ones (554 at the greeting, a sender refused by
      // policy) wait for the user.
      return temporary ? OutcomeClass::AccountRetry : OutcomeClass::AccountWait;
    case SmtpStage::Auth:
      // 4.7.12: the server wants a new password before it lets the account in again.
      if (temporary && !(e && e->subject == 7 && e->detail == 12))
        return OutcomeClass::AccountRetry;
      return OutcomeClass::AccountWait;
    case SmtpStage::Rcpt:
      if (temporary) return OutcomeClass::Soft;
      if (e) {
        if (e->subject == 1 || e->subject == 5) return OutcomeClass::HardBounce;
        if (e->subject == 2) {
          if (e->detail == 2) return OutcomeClass::Soft;  // mailbox full: it may be emptied
          return OutcomeClass::HardBounce;                // 5.2.0 / 5.2.1: the mailbox is disabled
        }
        if (e->subject == 7) return OutcomeClass::Policy;
      }
      // No enhanced code that decides (none, X.0.x, X.3.x, X.4.x): the basic code does. 550,
      // 551 and 553 say the mailbox is unavailable, not local or not allowed (Exchange Online
      // answers 550 5.4.1 for a recipient its directory does not know). 552 at RCPT is to be
      // taken as temporary. What remains (554 and the rest) refuses this recipient for a
      // reason that is not its address.
      if (code == 550 || code == 551 || code == 553) return OutcomeClass::HardBounce;
      if (code == 552) return OutcomeClass::Soft;
      return OutcomeClass::Policy;
    case SmtpStage::Data:
    case SmtpStage::Dot:
      if (temporary) return OutcomeClass::Soft;
      if (e) {
        // Some servers look at the recipient only once they have the message.
        if (e->subject == 1 || e->subject == 5) return OutcomeClass::HardBounce;
        if (e->subject == 2 && e->detail == 2) return OutcomeClass::Soft;
        if (e->subject == 7) return OutcomeClass::Policy;
      }
      // The recipient was accepted at RCPT, so any other permanent refusal of the data is a
      // refusal of this message (spam filters without a 5.7 code, a broken part, a size
      // limit): sent unchanged it would be refused again, and the address is not at fault.
      return OutcomeClass::MessageFault;
  }
  return OutcomeClass::AccountRetry;
}

const char* outcome_kod(OutcomeClass cls, SmtpStage stage) {
  switch (cls) {
    case OutcomeClass::Delivered:
      return "";
    case OutcomeClass::HardBounce:
      return "smtp_hard";
    case OutcomeClass::Soft:
      return "smtp_soft";
    case OutcomeClass::Policy:
      return "smtp_policy";
    case OutcomeClass::MessageFault:
      return "smtp_message";
    case OutcomeClass::AccountRetry:
    case OutcomeClass::AccountWait:
      return stage == SmtpStage::Auth ? "smtp_login" : "smtp_account";
    case OutcomeClass::Unconfirmed:
      return "smtp_unconfirmed";
  }
  return "smtp_account";
}

SmtpOutcome smtp_outcome(SmtpStage stage, int code, std::string reply) {
  SmtpOutcome o;
  o.stage = stage;
  o.code = code;
  if (code != 0) o.enhanced = enhanced_code_of(reply);
  o.reply = std::move(reply);
  o.cls = classify_smtp(stage, code, o.enhanced);
  o.kod = outcome_kod(o.cls, stage);
  return o;
}

const char* outcome_class_name(OutcomeClass cls) {
  switch (cls) {
    case OutcomeClass::Delivered:
      return "delivered";
    case OutcomeClass::HardBounce:
      return "hard";
    case OutcomeClass::Soft:
      return "soft";
    case OutcomeClass::Policy:
      return "policy";
    case OutcomeClass::MessageFault:
      return "message";
    case OutcomeClass::AccountRetry:
      return "account_retry";
    case OutcomeClass::AccountWait:
      return "account_wait";
    case OutcomeClass::Unconfirmed:
      return "unconfirmed";
  }
  return "account_retry";
}

const char* smtp_stage_name(SmtpStage stage) {
  switch (stage) {
    case SmtpStage::None:
      return "none";
    case SmtpStage::Connect:
      return "connect";
    case SmtpStage::Tls:
      return "tls";
    case SmtpStage::Auth:
      return "auth";
    case SmtpStage::MailFrom:
      return "mail_from";
    case SmtpStage::Rcpt:
      return "rcpt";
    case SmtpStage::Data:
      return "data";
    case SmtpStage::Dot:
      return "dot";
  }
  return "none";
}

}  // namespace pellora
