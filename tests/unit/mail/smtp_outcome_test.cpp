// The class of every kind of SMTP result, from replies as Postfix, Exchange / Office 365 and
// Gmail word them; the parsing of reply and enhanced codes; and how what one exchange left
// behind becomes its outcome.
#include "mail/smtp_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/smtp_internal.h"

namespace pellora {
namespace {

using C = OutcomeClass;
using S = SmtpStage;

struct ReplyCase {
  const char* server;
  S stage;
  const char* reply;  // as one line: a multi-line reply joined as the client joins it
  C expected;
};

// One row per kind of reply; the comment says what the server meant.
const ReplyCase kReplies[] = {
    // Accepted.
    {"Postfix", S::Dot, "250 2.0.0 Ok: queued as 4Q7Zk02xYdz9sWb", C::Delivered},
    {"Exchange", S::Dot,
     "250 2.6.0 <0f1e@mail.example> [InternalId=1234, Hostname=AM0PR01MB1234.eurprd01.prod."
     "outlook.com] Queued mail for delivery",
     C::Delivered},
    {"Gmail", S::Dot, "250 2.0.0 OK  1735987200 a640c23a62f3a-ab2c1234abcsi123456766b.12 - gsmtp",
     C::Delivered},

    // The recipient does not exist: bounced for good.
    {"Postfix", S::Rcpt,
     "550 5.1.1 <x@y.example>: Recipient address rejected: User unknown in virtual mailbox table",
     C::HardBounce},
    {"Postfix", S::Rcpt,
     "550 5.1.1 <x@y.example>: Recipient address rejected: User unknown in local recipient table",
     C::HardBounce},
    {"Exchange", S::Rcpt,
     "550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup",
     C::HardBounce},
    // Exchange Online's directory-based blocking: unknown in the tenant, worded as 5.4.1.
    {"Exchange", S::Rcpt,
     "550 5.4.1 Recipient address rejected: Access denied. AS(201806281) [DB5EUR01FT012.eop-"
     "EUR01.prod.protection.outlook.com]",
     C::HardBounce},
    {"Gmail", S::Rcpt,
     "550 5.1.1 The email account that you tried to reach does not exist. Please try "
     "double-checking the recipient's email address for typos or unnecessary spaces. For more "
     "information, go to https://support.google.com/mail/?p=NoSuchUser "
     "a640c23a62f3a-ab2c1234abcsi123456766b.12 - gsmtp",
     C::HardBounce},
    {"Gmail", S::Rcpt,
     "550 5.2.1 The email account that you tried to reach is disabled. "
     "https://support.google.com/mail/?p=DisabledUser - gsmtp",
     C::HardBounce},
    {"old sendmail", S::Rcpt, "550 <x@y.example>... User unknown", C::HardBounce},
    {"old sendmail", S::Rcpt, "553 sorry, that domain isn't in my list of allowed rcpthosts",
     C::HardBounce},
    {"Postfix", S::Rcpt, "501 5.1.3 Bad recipient address syntax", C::HardBounce},
    // A server that checks the recipient only once it has the message.
    {"Exchange", S::Dot, "550 5.1.1 User unknown", C::HardBounce},
    {"Postfix", S::Data, "554 5.5.1 Error: no valid recipients", C::HardBounce},

    // Temporary refusals of this recipient: tried again later.
    {"Postfix", S::Rcpt,
     "450 4.2.0 <x@y.example>: Recipient address rejected: Greylisted, see "
     "http://postgrey.schweikert.ch/help/y.example.html",
     C::Soft},
    {"Postfix", S::Rcpt, "451 4.7.1 <x@y.example>: Recipient address rejected: Try again later",
     C::Soft},
    {"Postfix", S::Rcpt,
     "450 4.1.1 <x@y.example>: Recipient address rejected: unverified address: connect to "
     "mx.y.example[192.0.2.1]:25: Connection timed out",
     C::Soft},
    {"Gmail", S::Rcpt,
     "452 4.2.2 The email account that you tried to reach is over quota. Please direct the "
     "recipient to https://support.google.com/mail/?p=OverQuotaTemp - gsmtp",
     C::Soft},
    {"Gmail", S::Rcpt,
     "450 4.2.1 The user you are trying to contact is receiving mail at a rate that prevents "
     "additional messages from being delivered. Please resend your message at a later time. "
     "https://support.google.com/mail/?p=ReceivingRate - gsmtp",
     C::Soft},
    {"Gmail", S::Rcpt,
     "552 5.2.2 The email account that you tried to reach is over quota and inactive. "
     "https://support.google.com/mail/?p=OverQuotaPerm - gsmtp",
     C::Soft},
    {"Exchange", S::Rcpt, "452 4.5.3 Too many recipients", C::Soft},
    {"old server", S::Rcpt, "552 Requested mail action aborted: exceeded storage allocation",
     C::Soft},
    {"Postfix", S::Dot, "451 4.7.1 Service unavailable - try again later", C::Soft},
    {"Exchange", S::Dot, "452 4.2.2 STOREDRV.Deliver; mailbox full", C::Soft},

    // Refused for this recipient by policy.
    {"Postfix", S::Rcpt, "554 5.7.1 <x@y.example>: Relay access denied", C::Policy},
    {"Postfix", S::Rcpt,
     "554 5.7.1 Service unavailable; Client host [198.51.100.7] blocked using zen.spamhaus.org; "
     "https://www.spamhaus.org/query/ip/198.51.100.7",
     C::Policy},
    {"Postfix", S::Rcpt,
     "553 5.7.1 <s@y.example>: Sender address rejected: not owned by user s2@y.example", C::Policy},
    {"Exchange", S::Rcpt,
     "550 5.7.1 Service unavailable; Client host [198.51.100.7] blocked using Spamhaus. To "
     "request removal from this list see https://www.spamhaus.org/query/lookup/ (AS3130)",
     C::Policy},
    {"Exchange", S::Rcpt,
     "550 5.7.708 Service unavailable. Access denied, traffic not accepted from this IP.",
     C::Policy},
    {"Exchange", S::Dot, "550 5.7.1 Message rejected as spam by Content Filtering.", C::Policy},
    {"Exchange", S::Dot, "554 5.7.1 Your message was rejected as spam", C::Policy},
    {"Gmail", S::Dot,
     "550 5.7.26 This mail is unauthenticated, which poses a security risk to the sender and "
     "Gmail users, and has been blocked. The sender must authenticate with at least one of SPF "
     "or DKIM. https://support.google.com/mail/answer/81126#authentication - gsmtp",
     C::Policy},
    {"Gmail", S::Dot,
     "550 5.7.1 [198.51.100.7] Our system has detected an unusual rate of unsolicited mail "
     "originating from your IP address. To protect our users from spam, mail sent from your IP "
     "address has been blocked. - gsmtp",
     C::Policy},
    {"Postfix", S::Rcpt, "554 Service unavailable", C::Policy},

    // Faults of the message itself.
    {"Gmail", S::Dot,
     "552 5.2.3 Your message exceeded Google's message size limits. "
     "https://support.google.com/mail/?p=MaxSizeError - gsmtp",
     C::MessageFault},
    {"Postfix", S::Dot, "552 5.3.4 Message size exceeds fixed limit", C::MessageFault},
    // Postfix refuses an announced SIZE already at MAIL FROM.
    {"Postfix", S::MailFrom, "552 5.3.4 Message size exceeds fixed limit", C::MessageFault},
    {"Exchange", S::Dot,
     "554 5.6.211 Invalid MIME Content: Single text value size (32004) exceeded allowed "
     "maximum (32000) for the 'Subject' property",
     C::MessageFault},
    {"Postfix", S::Dot, "554 5.6.0 Error: malformed MIME header", C::MessageFault},
    {"amavis", S::Dot, "554 5.6.0 Message content rejected", C::MessageFault},
    {"old server", S::Dot, "554 Transaction failed", C::MessageFault},

    // The account cannot send now: it tries again by itself.
    {"Postfix", S::Connect, "421 4.7.0 mx.y.example Error: too many connections from 198.51.100.7",
     C::AccountRetry},
    {"Postfix postscreen", S::Connect, "421 4.3.2 All server ports are busy", C::AccountRetry},
    {"Gmail", S::Connect, "421 4.7.0 Try again later, closing connection. (EHLO) - gsmtp",
     C::AccountRetry},
    {"Gmail", S::Dot,
     "421 4.7.28 [198.51.100.7] Our system has detected an unusual rate of unsolicited mail "
     "originating from your IP address. To protect our users from spam, mail sent from your IP "
     "address has been temporarily rate limited. - gsmtp",
     C::AccountRetry},
    {"Exchange", S::Rcpt, "452 4.7.0 Too many messages, try again later", C::AccountRetry},
    {"Exchange", S::Rcpt,
     "451 4.7.500 Server busy. Please try again later from [198.51.100.7]. (S77714)",
     C::AccountRetry},
    {"Postfix", S::Dot, "451 4.3.0 Error: queue file write error", C::AccountRetry},
    {"Postfix", S::MailFrom, "452 4.3.1 Insufficient system storage", C::AccountRetry},
    {"Postfix", S::Rcpt, "452 4.3.1 Insufficient system storage", C::AccountRetry},
    {"Postfix", S::Rcpt, "450 4.1.8 <s@y.example>: Sender address rejected: Domain not found",
     C::AccountRetry},
    {"Gmail", S::Auth, "454 4.7.0 Too many login attempts, please try again later. - gsmtp",
     C::AccountRetry},
    {"Postfix", S::Tls, "454 4.7.0 TLS not available due to local problem", C::AccountRetry},
    {"Exchange", S::Auth, "421 4.4.2 Connection dropped due to SocketError", C::AccountRetry},

    // The account cannot send until the user acts.
    {"Postfix", S::Auth, "535 5.7.8 Error: authentication failed: authentication failure",
     C::AccountWait},
    {"Gmail", S::Auth,
     "535 5.7.8 Username and Password not accepted. For more information, go to "
     "https://support.google.com/mail/?p=BadCredentials - gsmtp",
     C::AccountWait},
    {"Gmail", S::Auth,
     "534 5.7.9 Application-specific password required. For more information, go to "
     "https://support.google.com/mail/?p=InvalidSecondFactor - gsmtp",
     C::AccountWait},
    {"Exchange", S::Auth,
     "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the "
     "Tenant.",
     C::AccountWait},
    {"Exchange", S::Auth, "535 5.7.3 Authentication unsuccessful", C::AccountWait},
    {"Exchange", S::Auth, "432 4.7.12 A password transition is needed", C::AccountWait},
    {"Gmail", S::MailFrom, "530 5.7.0 Authentication Required. - gsmtp", C::AccountWait},
    {"Exchange", S::MailFrom,
     "550 5.7.60 SMTP; Client does not have permissions to send as this sender", C::AccountWait},
    {"Exchange", S::MailFrom,
     "530 5.7.57 Client not authenticated to send mail. Error: 535 5.7.139 Authentication "
     "unsuccessful",
     C::AccountWait},
    {"Postfix", S::MailFrom, "553 5.7.1 <s@y.example>: Sender address rejected: Access denied",
     C::AccountWait},
    {"Postfix", S::Rcpt, "553 5.1.8 <s@y.example>: Sender address rejected: Domain not found",
     C::AccountWait},
    {"Gmail", S::MailFrom,
     "550 5.4.5 Daily user sending limit exceeded. For more information on Gmail sending "
     "limits go to https://support.google.com/a/answer/166852 - gsmtp",
     C::AccountWait},
    {"Postfix", S::Connect, "554 5.7.1 mx.y.example ESMTP not accepting connections",
     C::AccountWait},
    {"Postfix postscreen", S::Connect, "550 5.3.2 Service currently unavailable", C::AccountWait},
};

TEST(ClassifySmtp, RealRepliesOfEveryClass) {
  for (const ReplyCase& c : kReplies) {
    SCOPED_TRACE(std::string(c.server) + " at " + smtp_stage_name(c.stage) + ": " + c.reply);
    int code = reply_code_of(c.reply);
    ASSERT_NE(code, 0);
    SmtpOutcome o = smtp_outcome(c.stage, code, c.reply);
    EXPECT_EQ(outcome_class_name(o.cls), std::string(outcome_class_name(c.expected)));
    EXPECT_EQ(o.cls, classify_smtp(c.stage, code, enhanced_code_of(c.reply)));
    EXPECT_EQ(o.reply, c.reply);
    EXPECT_EQ(o.code, code);
    EXPECT_EQ(o.stage, c.stage);
  }
}

TEST(ClassifySmtp, NoReplyIsAnAccountFaultBeforeTheDotAndUnconfirmedAfterIt) {
  const struct {
    S stage;
    C expected;
  } cases[] = {
      {S::Connect, C::AccountRetry},  {S::Tls, C::AccountRetry},  {S::Auth, C::AccountRetry},
      {S::MailFrom, C::AccountRetry}, {S::Rcpt, C::AccountRetry}, {S::Data, C::AccountRetry},
      {S::Dot, C::Unconfirmed},       {S::None, C::AccountWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(smtp_stage_name(c.stage));
    EXPECT_EQ(classify_smtp(c.stage, 0, ""), c.expected);
  }
  // A reply that is no answer to the dot (nothing but 2xx accepts a message) proves nothing
  // either way; neither does a 2xx that ended the exchange anywhere else.
  EXPECT_EQ(classify_smtp(S::Dot, 354, ""), C::Unconfirmed);
  EXPECT_EQ(classify_smtp(S::Rcpt, 250, "2.1.5"), C::AccountRetry);
}

TEST(ClassifySmtp, AnEnhancedCodeOfAnotherClassIsIgnored) {
  // "550 4.2.2" contradicts itself: the basic code decides, and 550 at RCPT is a hard refusal.
  EXPECT_EQ(classify_smtp(S::Rcpt, 550, "4.2.2"), C::HardBounce);
  EXPECT_EQ(classify_smtp(S::Rcpt, 450, "5.1.1"), C::Soft);
  EXPECT_EQ(classify_smtp(S::Rcpt, 550, "not a code"), C::HardBounce);
}

TEST(OutcomeKod, NamesTheClassAndTheLoginApart) {
  const struct {
    C cls;
    S stage;
    const char* kod;
  } cases[] = {
      {C::Delivered, S::Dot, ""},
      {C::HardBounce, S::Rcpt, "smtp_hard"},
      {C::Soft, S::Rcpt, "smtp_soft"},
      {C::Policy, S::Rcpt, "smtp_policy"},
      {C::MessageFault, S::Dot, "smtp_message"},
      {C::AccountRetry, S::Connect, "smtp_account"},
      {C::AccountWait, S::MailFrom, "smtp_account"},
      {C::AccountWait, S::Auth, "smtp_login"},
      {C::AccountRetry, S::Auth, "smtp_login"},
      {C::Unconfirmed, S::Dot, "smtp_unconfirmed"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_kod(c.cls, c.stage), std::string(c.kod));
}

TEST(EnhancedCodeOf, TakesTheCodeAfterTheReplyCodeOnlyWhenItsClassAgrees) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"550 5.1.1 <a@b>: Recipient address rejected: User unknown", "5.1.1"},
      {"550-5.1.1 The email account that you tried to reach does not exist.", "5.1.1"},
      {"550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found", "5.1.10"},
      {"550 5.7.708 Service unavailable.", "5.7.708"},
      {"451 4.7.500 Server busy.", "4.7.500"},
      {"250 2.0.0 Ok: queued as 4Q7Zk02xYdz9sWb", "2.0.0"},
      {"552 5.3.4", "5.3.4"},
      {"550 #5.1.0 Address rejected", "5.1.0"},
      {"550  5.1.1 two spaces", "5.1.1"},
      {"550 4.1.1 class digit disagrees", ""},
      {"451 5.7.1 class digit disagrees", ""},
      {"550 User unknown", ""},
      {"550 5.1 too short", ""},
      {"550 5.1.1234 detail too long", ""},
      {"550 5.1.1a not a code", ""},
      {"550 3.1.1 no such class", ""},
      {"550", ""},
      {"Login denied", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(enhanced_code_of(c.line), c.expected) << c.line;
}

TEST(ReplyCodeOf, ReadsThreeDigitsFollowedByASeparator) {
  const struct {
    const char* line;
    int expected;
  } cases[] = {
      {"550 5.1.1 x", 550},   {"550-5.1.1 x", 550},
      {"221", 221},           {"354 go ahead", 354},
      {"5500 x", 0},          {"55 x", 0},
      {"650 not a class", 0}, {"150 x", 0},
      {"Login denied", 0},    {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_code_of(c.line), c.expected) << c.line;
}

TEST(JoinReplyLines, JoinsAMultiLineReplyIntoTheServersOneSentence) {
  const struct {
    std::vector<std::string> lines;
    const char* expected;
  } cases[] = {
      {{"550-5.1.1 The email account that you tried to reach does not exist. Please try",
        "550-5.1.1 double-checking the recipient's email address for typos or",
        "550-5.1.1 unnecessary spaces. For more information, go to",
        "550 5.1.1  https://support.google.com/mail/?p=NoSuchUser a640c23a62f3a.12 - gsmtp"},
       "550 5.1.1 The email account that you tried to reach does not exist. Please try "
       "double-checking the recipient's email address for typos or unnecessary spaces. For more "
       "information, go to https://support.google.com/mail/?p=NoSuchUser a640c23a62f3a.12 - "
       "gsmtp"},
      {{"550 5.1.1 <a@b>: Recipient address rejected: User unknown"},
       "550 5.1.1 <a@b>: Recipient address rejected: User unknown"},
      // Lines without an enhanced code keep everything after the reply code.
      {{"554-mx.example", "554 Transaction failed"}, "554 mx.example Transaction failed"},
      {{"421-4.7.0 first", "421-", "421 4.7.0 last"}, "421 4.7.0 first last"},
      // Control characters would break a log line; invalid UTF-8 would break JSON.
      {{"550 5.1.1 a\tb\x01"
        "c"},
       "550 5.1.1 a b c"},
      {{"550 5.1.1 \xff\xfe bad"}, "550 5.1.1 ?? bad"},
      {{"550 5.1.1 Użytkownik nieznany"}, "550 5.1.1 Użytkownik nieznany"},
  };
  for (const auto& c : cases) EXPECT_EQ(_join_reply_lines(c.lines), c.expected);

  // A hostile server's endless reply is cut, at a character boundary.
  std::string huge = "550 5.1.1 " + std::string(3000, 'x');
  EXPECT_EQ(_join_reply_lines({huge}).size(), 2000u);
  std::string wide = "550 5.1.1 x";
  while (wide.size() < 2100) wide += "ż";  // two bytes each, each starting at an odd offset
  std::string cut = _join_reply_lines({wide});
  EXPECT_LE(cut.size(), 2000u);
  EXPECT_GE(cut.size(), 1999u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "ż");
}

ExchangeTrace traced(S stage, int code = 0, std::string reply = "", S reply_stage = S::None) {
  ExchangeTrace t;
  t.stage = stage;
  t.authenticated = stage >= S::MailFrom;
  t.reply_code = code;
  t.reply = std::move(reply);
  t.reply_stage = reply_stage == S::None ? stage : reply_stage;
  return t;
}

TEST(SmtpOutcomeOf, TheReplyThatEndedTheExchangeDecidesElseWhatLibcurlSaw) {
  const std::string rcpt_refusal = "550 5.1.1 <a@b>: Recipient address rejected: User unknown";
  ExchangeTrace no_auth = traced(S::Auth);
  no_auth.stopped_unauthenticated = true;
  ExchangeTrace dot_silent = traced(S::Dot, 354, "354 End data with <CR><LF>.<CR><LF>", S::Data);
  ExchangeTrace dot_waited = dot_silent;
  dot_waited.timed_out = true;
  dot_waited.waited_s = 600;
  ExchangeTrace rcpt_waited = traced(S::Rcpt, 250, "250 2.1.0 Ok", S::MailFrom);
  rcpt_waited.timed_out = true;
  rcpt_waited.waited_s = 45;
  const struct {
    const char* what;
    ExchangeTrace trace;
    CURLcode rc;
    const char* curl_text;
    S stage;
    C cls;
    int code;
    std::string reply;  // "" : curl's text
  } cases[] = {
      {"accepted", traced(S::Dot, 250, "250 2.0.0 Ok: queued as X"), CURLE_OK, "", S::Dot,
       C::Delivered, 250, "250 2.0.0 Ok: queued as X"},
      // The QUIT after an accepted dot went wrong: the message is still the server's.
      {"accepted, QUIT lost", traced(S::Dot, 250, "250 2.0.0 Ok: queued as X"), CURLE_RECV_ERROR,
       "Connection died", S::Dot, C::Delivered, 250, "250 2.0.0 Ok: queued as X"},
      {"recipient refused", traced(S::Rcpt, 550, rcpt_refusal), CURLE_SEND_ERROR,
       "RCPT failed: 550", S::Rcpt, C::HardBounce, 550, rcpt_refusal},
      {"login refused", traced(S::Auth, 535, "535 5.7.8 Error: authentication failed"),
       CURLE_LOGIN_DENIED, "Login denied", S::Auth, C::AccountWait, 535,
       "535 5.7.8 Error: authentication failed"},
      {"no AUTH offered", no_auth, CURLE_ABORTED_BY_CALLBACK,
       "operation aborted by pre-request "
       "callback",
       S::Auth, C::AccountWait, 0,
       "Serwer SMTP nie oferuje logowania (AUTH); bez logowania nic nie zostalo wyslane."},
      {"connection refused", traced(S::Connect), CURLE_COULDNT_CONNECT,
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", S::Connect,
       C::AccountRetry, 0, ""},
      {"certificate refused", traced(S::Connect), CURLE_PEER_FAILED_VERIFICATION,
       "SSL certificate problem: unable to get local issuer certificate", S::Tls, C::AccountWait, 0,
       ""},
      {"no STARTTLS", traced(S::Connect, 250, "250 CHUNKING"), CURLE_USE_SSL_FAILED,
       "STARTTLS not supported.", S::Tls, C::AccountWait, 0, ""},
      {"STARTTLS refused for now",
       traced(S::Tls, 454, "454 4.7.0 TLS not available due to local problem"),
       CURLE_USE_SSL_FAILED, "STARTTLS denied, code 454", S::Tls, C::AccountRetry, 454,
       "454 4.7.0 TLS not available due to local problem"},
      {"handshake broke off", traced(S::Tls, 220, "220 2.0.0 Ready to start TLS"),
       CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer", S::Tls,
       C::AccountRetry, 0, ""},
      {"cut before the dot", traced(S::Data, 354, "354 go ahead"), CURLE_SEND_ERROR,
       "Failed sending data to the peer", S::Data, C::AccountRetry, 0, ""},
      {"cut after the whole message", dot_silent, CURLE_RECV_ERROR,
       "response reading failed (errno: 104)", S::Dot, C::Unconfirmed, 0, ""},
      {"no reply to the dot in time", dot_waited, CURLE_ABORTED_BY_CALLBACK, "Callback aborted",
       S::Dot, C::Unconfirmed, 0,
       "Serwer SMTP nie odpowiedzial na koniec wiadomosci w ciagu 600 s; wiadomosc mogla "
       "zostac przyjeta."},
      {"no reply to RCPT in time", rcpt_waited, CURLE_ABORTED_BY_CALLBACK, "Callback aborted",
       S::Rcpt, C::AccountRetry, 0, "Serwer SMTP nie odpowiedzial w ciagu 45 s."},
      {"dot refused", traced(S::Dot, 554, "554 5.7.1 Message rejected as spam"),
       CURLE_WEIRD_SERVER_REPLY, "", S::Dot, C::Policy, 554, "554 5.7.1 Message rejected as spam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmtpOutcome o = _smtp_outcome_of(c.trace, c.rc, c.curl_text);
    EXPECT_EQ(smtp_stage_name(o.stage), std::string(smtp_stage_name(c.stage)));
    EXPECT_EQ(outcome_class_name(o.cls), std::string(outcome_class_name(c.cls)));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.reply, c.reply.empty() ? std::string(c.curl_text) : c.reply);
    EXPECT_EQ(o.kod, outcome_kod(o.cls, o.stage));
  }
}

TEST(SmtpOutcomeOf, ALoginTestSucceedsWithTheLoginAndFailsWithoutOne) {
  ExchangeTrace logged_in = traced(S::Auth, 235, "235 2.7.0 Authentication successful");
  logged_in.authenticated = true;
  EXPECT_EQ(_smtp_outcome_of(logged_in, CURLE_OK, "", true).cls, C::Delivered);
  // libcurl reports success for a server that offers no AUTH: nobody logged in.
  SmtpOutcome no_login =
      _smtp_outcome_of(traced(S::Connect, 250, "250 CHUNKING"), CURLE_OK, "", true);
  EXPECT_EQ(no_login.cls, C::AccountWait);
  EXPECT_EQ(no_login.stage, S::Auth);
  EXPECT_EQ(no_login.kod, "smtp_login");
}

}  // namespace
}  // namespace pellora
