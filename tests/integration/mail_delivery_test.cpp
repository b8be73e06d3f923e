// Submission of campaign mail and confirmations through a real Postfix into real Dovecot
// mailboxes, read back over IMAP; and every way a submission must fail without sending.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "core/clock.h"
#include "harness/mail/mail_peers.h"
#include "harness/mail/smtp_faults.h"
#include "harness/temp_dir.h"
#include "mail/accounts.h"
#include "mail/api.h"
#include "mail/connection_reasons.h"
#include "mail/inbox.h"
#include "mail/smtp.h"
#include "storage/schema.h"

namespace pellora {
namespace {

using test::MailPeers;
using test::PeerOptions;

// The part of a delivered message after the trace fields the servers put in front of it.
std::string without_trace(const std::string& raw) {
  // Works from the top down and stops at the first line that is not a trace field, so folded lines
  // further down in the composed message are kept.
  std::string rest = raw;
  for (;;) {
    size_t eol = rest.find("\r\n");
    std::string line = rest.substr(0, eol);
    // A line that begins with a tab or a space continues the field above it. Counting it as trace
    // removes a folded Received field whole; otherwise its second line would end the loop and be
    // left at the top of the result.
    bool trace = line.rfind("Return-Path:", 0) == 0 || line.rfind("Delivered-To:", 0) == 0 ||
                 line.rfind("Received:", 0) == 0 || line.rfind("\t", 0) == 0 ||
                 line.rfind(" ", 0) == 0;
    // The end-of-string test also guards the next step: with no CRLF left, eol + 2 would wrap
    // round to 1 and the loop would cut the text one character at a time.
    if (!trace || eol == std::string::npos) return rest;
    rest = rest.substr(eol + 2);
  }
}

// Lists the header names in the order they stand, once per occurrence. "Subject: a\r\n b\r\nTo:
// x\r\n\r\nText" gives {"Subject", "To"}: the folded line adds nothing and the blank line ends the
// search before the body.
std::vector<std::string> header_names(const std::string& message) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < message.size()) {
    size_t eol = message.find("\r\n", pos);
    std::string line = message.substr(pos, eol - pos);
    // Without this stop the body's own lines would be taken for headers, as each line up to its
    // first colon.
    if (line.empty()) break;
    if (line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
    pos = eol + 2;
  }
  return names;
}

// Tests call start() themselves instead of getting it from SetUp(), because some need other
// PeerOptions before the servers come up. Until then peers_ is null, so cfg() and
// inbox_of_recipient() must not be called earlier.
class MailDeliveryTest : public ::testing::Test {
 protected:
  void start(PeerOptions options = {}) {
    peers_ = std::make_unique<MailPeers>(options);
    peers_->add_user("nadawca", "Haslo-Nadawcy-1");
    peers_->add_user("odbiorca", "Haslo-Odbiorcy-2");
    opts_.ca_file = peers_->ca_file();
    // opts_ keeps a pointer to the fixture's own clock, which lives as long as the test does.
    // Options built by hand in a test need their own clock assignment.
    opts_.clock = &clock_;
    // With the clock fixed as well, composing twice from the same arguments gives the same Date
    // and Message-ID. The tests depend on this when they compare a delivered message with a second
    // call of compose_mail().
    opts_.unique_id = [] { return std::string("0f1e2d3c4b5a69788796a5b4c3d2e1f0"); };
  }
  // The port is text because tests also pass values that are no port number, such as "" and "abc".
  // The sender name has letters outside ASCII on purpose, so header encoding is exercised too.
  // There is no "footer" key, which the confirmation test relies on.
  Cfg cfg(const std::string& port) const {
    return Cfg{{"smtp_host", "127.0.0.1"},
               {"smtp_port", port},
               {"smtp_user", peers_->address("nadawca")},
               {"smtp_pass", "Haslo-Nadawcy-1"},
               {"from_name", "Biuro Ćwikła"},
               {"reply_to", ""}};
  }
  std::string port(int p) const { return std::to_string(p); }
  std::vector<std::string> inbox_of_recipient() const {
    return peers_->messages(peers_->address("odbiorca"), "Haslo-Odbiorcy-2");
  }

  std::unique_ptr<MailPeers> peers_;
  FixedClock clock_{1798279200.0, 3600};  // 2026-12-26 11:00 local, UTC+1
  MailOptions opts_;
};

// The same arguments go through send_mail() and later compose_mail(). The copy read back over
// IMAP, less its trace fields, must equal the composed text byte for byte, so a header rewritten
// or added by a server fails the test.
TEST_F(MailDeliveryTest, StartTlsSubmissionArrivesExactlyAsComposed) {
  start();
  Cfg c = cfg(port(peers_->smtp_starttls_port()));
  std::string to = peers_->address("odbiorca");
  SendResult r =
      send_mail(c, to, "Oferta współpracy", "Dzień dobry,\n\nkrótko o nas.",
                "Biuro Ćwikła sp. z o.o., ul. Polna 1, Kraków", "a1b2c3d4e5f6", "PL", opts_);
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_FALSE(r.error.has_value());
  // Acceptance by the SMTP server comes before delivery to the mailbox, so the inbox is read only
  // after this wait.
  ASSERT_TRUE(peers_->wait_for_messages(to, "Haslo-Odbiorcy-2", 1));

  ComposedMail expected =
      compose_mail(c, to, "Oferta współpracy", "Dzień dobry,\n\nkrótko o nas.",
                   "Biuro Ćwikła sp. z o.o., ul. Polna 1, Kraków", "a1b2c3d4e5f6", "PL", opts_);
  std::vector<std::string> inbox = inbox_of_recipient();
  ASSERT_EQ(inbox.size(), 1u);
  std::string arrived = without_trace(inbox[0]);
  // Nothing was added or changed on the way: not a Date, not a Message-ID, not a header.
  EXPECT_EQ(arrived, expected.data);
  // The comparison above has compose_mail() on both sides and would not notice a change made
  // there. This list fixes the headers and their order independently. Reply-To is expected
  // although the configured reply_to is empty.
  EXPECT_EQ(header_names(arrived),
            (std::vector<std::string>{"Subject", "From", "To", "Reply-To", "List-Unsubscribe",
                                      "Date", "Message-ID", "Content-Type",
                                      "Content-Transfer-Encoding", "MIME-Version"}));
  // The first mechanism of our preference that the server offers.
  EXPECT_NE(peers_->maillog().find("sasl_method=CRAM-MD5"), std::string::npos);
}

TEST_F(MailDeliveryTest, Port465AndAnEmptyPortUseImplicitTls) {
  PeerOptions with_465;
  // Off by default; without it start() is not asked for a listener on port 465, which both rounds
  // of the loop need.
  with_465.implicit_tls_465 = true;
  start(with_465);
  std::string to = peers_->address("odbiorca");
  std::vector<std::string> composed;
  for (const char* p : {"465", ""}) {
    // Gives each message a subject of its own, "Port '465'" and then "Port ''", so that a swapped
    // or doubled delivery shows in the comparison at the end.
    std::string subject = std::string("Port '") + p + "'";
    SendResult r = send_mail(cfg(p), to, subject, "Tresc", "Stopka", "0123456789ab", "GB", opts_);
    EXPECT_TRUE(r.ok) << p << ": " << r.error.value_or("");
    // One at a time: the servers may deliver two queued messages in either order.
    ASSERT_TRUE(peers_->wait_for_messages(to, "Haslo-Odbiorcy-2", composed.size() + 1));
    // Added after the wait, because its size is also the count of messages already expected: the
    // first round waits for 0 + 1 = 1 message and the second for 1 + 1 = 2.
    composed.push_back(
        compose_mail(cfg(p), to, subject, "Tresc", "Stopka", "0123456789ab", "GB", opts_).data);
  }
  ASSERT_TRUE(peers_->wait_for_messages(to, "Haslo-Odbiorcy-2", 2));
  std::vector<std::string> inbox = inbox_of_recipient();
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(without_trace(inbox[0]), composed[0]);
  EXPECT_EQ(without_trace(inbox[1]), composed[1]);
}

TEST_F(MailDeliveryTest, EveryRefusedSubmissionReturnsItsTextAndClassAndSendsNothing) {
  start();
  struct Case {
    const char* what;
    std::string port;
    std::string password;
    std::string subject;
    std::string expected;  // a piece of the error text
    SmtpStage stage;
    OutcomeClass cls;
    int code;
    const char* kod;
  };
  using S = SmtpStage;
  using C = OutcomeClass;
  // Nothing listens here: the port was free a moment ago and nobody was given it.
  const int unused = test::mail_detail::free_port();
  std::vector<Case> cases = {
      {"server without STARTTLS", port(peers_->smtp_no_starttls_port()), "Haslo-Nadawcy-1", "x",
       "STARTTLS", S::Tls, C::AccountWait, 0, "smtp_account"},
      {"wrong password", port(peers_->smtp_starttls_port()), "zle-haslo", "x",
       "535 5.7.8 Error: authentication failed", S::Auth, C::AccountWait, 535, "smtp_login"},
      {"server without AUTH", port(peers_->smtp_no_auth_port()), "Haslo-Nadawcy-1", "x", "AUTH",
       S::Auth, C::AccountWait, 0, "smtp_login"},
      {"certificate from an unknown CA", port(peers_->smtp_untrusted_port()), "Haslo-Nadawcy-1",
       "x", "certificate", S::Tls, C::AccountWait, 0, "smtp_account"},
      {"certificate for another host name", port(peers_->smtp_wrong_name_port()), "Haslo-Nadawcy-1",
       "x", "name", S::Tls, C::AccountWait, 0, "smtp_account"},
      {"port nobody listens on", port(unused), "Haslo-Nadawcy-1", "x", "onnect", S::Connect,
       C::AccountRetry, 0, "smtp_account"},
      {"port that is not a number", "abc", "Haslo-Nadawcy-1", "x", "abc", S::None, C::AccountWait,
       0, "smtp_account"},
      {"header injection", port(peers_->smtp_starttls_port()), "Haslo-Nadawcy-1",
       "Oferta\r\nBcc: ktos@test.example", "naglowka", S::None, C::MessageFault, 0,
       "smtp_line_break"},
  };
  std::string to = peers_->address("odbiorca");
  for (const Case& c : cases) {
    Cfg conf = cfg(c.port);
    conf["smtp_pass"] = c.password;
    SendResult r;
    EXPECT_NO_THROW(
        r = send_mail(conf, to, c.subject, "Tresc", "Stopka", "0123456789ab", "GB", opts_))
        << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    ASSERT_TRUE(r.error.has_value()) << c.what;
    EXPECT_NE(r.error->find(c.expected), std::string::npos) << c.what << ": " << *r.error;
    EXPECT_EQ(r.outcome.reply, *r.error) << c.what;
    EXPECT_EQ(smtp_stage_name(r.outcome.stage), std::string(smtp_stage_name(c.stage))) << c.what;
    EXPECT_EQ(outcome_class_name(r.outcome.cls), std::string(outcome_class_name(c.cls))) << c.what;
    EXPECT_EQ(r.outcome.code, c.code) << c.what;
    EXPECT_EQ(r.outcome.kod, c.kod) << c.what;
  }
  // A last, good message: when it has arrived, everything sent before it would have too.
  SendResult good = send_mail(cfg(port(peers_->smtp_starttls_port())), to, "Kontrolna", "Tresc",
                              "Stopka", "0123456789ab", "GB", opts_);
  ASSERT_TRUE(good.ok) << good.error.value_or("");
  ASSERT_TRUE(peers_->wait_for_messages(to, "Haslo-Odbiorcy-2", 1));
  std::vector<std::string> inbox = inbox_of_recipient();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("Subject: Kontrolna"), std::string::npos);
  EXPECT_EQ(peers_->maillog().find("ktos@test.example"), std::string::npos);
}

// Three entry points, send_mail(), send_unsub_confirmation() and smtp_login_test(), meet the same
// server without AUTH. The returned values are checked first, then Postfix's own record of what
// each session sent.
TEST_F(MailDeliveryTest, ServerWithoutAuthIsLeftBeforeTheEnvelope) {
  start();
  const std::string no_auth =
      "Serwer SMTP nie oferuje logowania (AUTH); bez logowania nic nie zostalo wyslane.";
  std::string to = peers_->address("odbiorca");
  SendResult sent = send_mail(cfg(port(peers_->smtp_no_auth_port())), to, "Bez logowania", "Tresc",
                              "Stopka", "0123456789ab", "GB", opts_);
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.error.value_or(""), no_auth);
  EXPECT_FALSE(send_unsub_confirmation(cfg(port(peers_->smtp_no_auth_port())), to, "PL", opts_));
  SmtpLoginResult login = smtp_login_test("127.0.0.1", peers_->smtp_no_auth_port(),
                                          peers_->address("nadawca"), "Haslo-Nadawcy-1", opts_);
  EXPECT_FALSE(login.ok);
  // Separates a server that offers no login from one that refused the password; with
  // login_rejected set, the user would be told to check the password instead.
  EXPECT_FALSE(login.login_rejected);
  EXPECT_EQ(login.error, no_auth);

  // Postfix logs each session's commands when it ends; wait (bounded) for all three.
  std::vector<std::string> sessions;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The count is 3 because each of the three calls above opens one session. The deadline keeps a
  // missing log entry from hanging the test; the ASSERT below then fails and prints the log.
  while ((sessions = peers_->no_auth_sessions()).size() < 3 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Also fails on more than three sessions, as a repeated connection attempt would leave.
  ASSERT_EQ(sessions.size(), 3u) << peers_->maillog();
  for (const std::string& commands : sessions) {
    EXPECT_NE(commands.find("starttls=1"), std::string::npos) << commands;
    // Postfix's summary names only the commands a session used, with their counts. If "mail=" is
    // absent, no MAIL command was given, so the client left after TLS and before naming a sender
    // or recipient.
    for (const char* envelope : {"mail=", "rcpt=", "data=", "bdat="})
      EXPECT_EQ(commands.find(envelope), std::string::npos) << commands;
  }
}

// Two confirmations differ in market and footer: "SE" without a footer gives Swedish text signed
// with from_name, and "XX", a market without a text of its own here, gives English signed with the
// footer.
TEST_F(MailDeliveryTest, ConfirmationSpeaksTheMarketsLanguageAndSignsWithFooterOrName) {
  start();
  std::string to = peers_->address("odbiorca");
  Cfg account = cfg(port(peers_->smtp_starttls_port()));  // an account's cfg has no footer
  EXPECT_TRUE(send_unsub_confirmation(account, to, "SE", opts_));
  // Waiting for the first before sending the second fixes the order, so inbox[0] is the Swedish
  // one and inbox[1] the English one.
  ASSERT_TRUE(peers_->wait_for_messages(to, "Haslo-Odbiorcy-2", 1));
  Cfg flat = account;
  flat["footer"] = "Firma Testowa, ul. Długa 5";
  EXPECT_TRUE(send_unsub_confirmation(flat, to, "XX", opts_));
  ASSERT_TRUE(peers_->wait_for_messages(to, "Haslo-Odbiorcy-2", 2));
  std::vector<std::string> inbox = inbox_of_recipient();
  ASSERT_EQ(inbox.size(), 2u);
  std::string sv = without_trace(inbox[0]);
  // Unlike campaign mail, a confirmation has no List-Unsubscribe and no Reply-To.
  EXPECT_EQ(header_names(sv),
            (std::vector<std::string>{"Subject", "From", "To", "Date", "Message-ID", "Content-Type",
                                      "Content-Transfer-Encoding", "MIME-Version"}));
  EXPECT_NE(sv.find("Subject: Bekraftelse av avregistrering\r\n"), std::string::npos);
  // The bare address, although from_name is set: in a confirmation the name appears in the
  // signature instead.
  EXPECT_NE(sv.find("From: nadawca@test.example\r\n"), std::string::npos);
  // Long lines: the body went out quoted-printable; read it as a mail client would.
  EXPECT_NE(sv.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  // Compares the decoded text, so soft line breaks and encoded letters of the quoted-printable
  // form do not matter. The last line is from_name, standing in for the absent footer.
  EXPECT_EQ(_msg_text(sv),
            "Din adress har tagits bort fran var lista. Du kommer inte att fa fler meddelanden "
            "fran oss.\r\n\r\nBiuro Ćwikła\r\n");
  std::string en = without_trace(inbox[1]);
  EXPECT_NE(en.find("Subject: Unsubscribe confirmation\r\n"), std::string::npos);
  EXPECT_EQ(_msg_text(en),
            "Your address has been removed from our list. You will not receive any further "
            "messages from us.\r\n\r\nFirma Testowa, ul. Długa 5\r\n");

  Cfg broken = account;
  broken["smtp_pass"] = "zle-haslo";
  // The caller gets only a bool here: a refused login comes back as false, with no error text.
  EXPECT_FALSE(send_unsub_confirmation(broken, to, "PL", opts_));
}

TEST_F(MailDeliveryTest, PlatformTrustStoreIsTakenFromSslCertFile) {
  start();
  MailOptions platform;  // no CA of its own, as in production
  platform.clock = &clock_;
  std::string to = peers_->address("odbiorca");
  // A value inherited from the environment would decide the first attempt, so it is cleared before
  // that attempt is made.
  unsetenv("SSL_CERT_FILE");
  SendResult system_store = send_mail(cfg(port(peers_->smtp_starttls_port())), to, "a", "b", "c",
                                      "0123456789ab", "GB", platform);
  EXPECT_FALSE(system_store.ok);  // the test CA is in no system store
  EXPECT_NE(system_store.error.value_or("").find("certificate"), std::string::npos);
  setenv("SSL_CERT_FILE", peers_->ca_file().c_str(), 1);
  SendResult env_store = send_mail(cfg(port(peers_->smtp_starttls_port())), to, "a", "b", "c",
                                   "0123456789ab", "GB", platform);
  // The variable belongs to the whole process. It is removed before the check so that later tests
  // do not inherit the test CA, whatever the result was.
  unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(env_store.ok) << env_store.error.value_or("");
}

// Postfix refuses three recipients by its access table; each send keeps the reply Postfix gave
// to RCPT, whole, and its class, however libcurl's closing QUIT was answered.
TEST_F(MailDeliveryTest, RecipientRefusalsKeepTheServersWholeReplyAndTheirClass) {
  PeerOptions refusing;
  refusing.recipient_access =
      "gone@test.example 550 5.1.1 User unknown\n"
      "later@test.example 451 4.7.1 Try again later\n"
      "blocked@test.example 554 5.7.1 Refused by the local policy";
  start(refusing);
  struct Case {
    const char* to;
    OutcomeClass cls;
    int code;
    const char* enhanced;
    const char* reply;
    const char* kod;
  };
  const Case cases[] = {
      {"gone@test.example", OutcomeClass::HardBounce, 550, "5.1.1",
       "550 5.1.1 <gone@test.example>: Recipient address rejected: User unknown", "smtp_hard"},
      {"later@test.example", OutcomeClass::Soft, 451, "4.7.1",
       "451 4.7.1 <later@test.example>: Recipient address rejected: Try again later", "smtp_soft"},
      {"blocked@test.example", OutcomeClass::Policy, 554, "5.7.1",
       "554 5.7.1 <blocked@test.example>: Recipient address rejected: Refused by the local policy",
       "smtp_policy"},
  };
  Cfg c = cfg(port(peers_->smtp_starttls_port()));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.to);
    SendResult r = send_mail(c, k.to, "Oferta", "Tresc", "Stopka", "0123456789ab", "GB", opts_);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.value_or(""), k.reply);
    EXPECT_EQ(r.outcome.reply, k.reply);
    EXPECT_EQ(r.outcome.stage, SmtpStage::Rcpt);
    EXPECT_EQ(r.outcome.cls, k.cls) << outcome_class_name(r.outcome.cls);
    EXPECT_EQ(r.outcome.code, k.code);
    EXPECT_EQ(r.outcome.enhanced, k.enhanced);
    EXPECT_EQ(r.outcome.kod, k.kod);
  }
  std::string to = peers_->address("odbiorca");
  SendResult good = send_mail(c, to, "Kontrolna", "Tresc", "Stopka", "0123456789ab", "GB", opts_);
  ASSERT_TRUE(good.ok) << good.error.value_or("");
  EXPECT_EQ(good.outcome.cls, OutcomeClass::Delivered);
  EXPECT_EQ(good.outcome.stage, SmtpStage::Dot);
  EXPECT_EQ(good.outcome.code, 250);
  EXPECT_EQ(good.outcome.reply.rfind("250 2.0.0 Ok: queued as ", 0), 0u) << good.outcome.reply;
  EXPECT_EQ(good.outcome.kod, "");
}

// The engine records an attempt under its Message-ID before it hands the message over: the id
// compose_mail reports is the one the recipient gets.
TEST_F(MailDeliveryTest, ComposedMessageIdIsTheOneThatArrives) {
  start();
  std::string to = peers_->address("odbiorca");
  Cfg c = cfg(port(peers_->smtp_starttls_port()));
  MailOptions random_ids = opts_;
  random_ids.unique_id = nullptr;
  ComposedMail mail =
      compose_mail(c, to, "Oferta", "Tresc", "Stopka", "0123456789ab", "PL", random_ids);
  ASSERT_TRUE(mail.ok);
  ASSERT_EQ(mail.message_id.front(), '<');
  ASSERT_EQ(mail.message_id.back(), '>');
  SendResult r = submit_mail(c, mail, to, random_ids);
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  ASSERT_TRUE(peers_->wait_for_messages(to, "Haslo-Odbiorcy-2", 1));
  std::vector<std::string> inbox = inbox_of_recipient();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("\r\nMessage-ID: " + mail.message_id + "\r\n"), std::string::npos);
}

// Postfix asks a policy service held by the test before it answers the final dot. A client
// that stops waiting, or loses the connection, once the whole message has gone out cannot know
// whether it was accepted: that is "unconfirmed", never a failure to send again. A wait long
// enough gets the answer.
class LateDotTest : public MailDeliveryTest {
 protected:
  void SetUp() override {
    PeerOptions late;
    late.end_of_data_policy = gate_.service();
    start(late);
    to_ = peers_->address("odbiorca");
    cfg_ = cfg(port(peers_->smtp_starttls_port()));
  }
  void TearDown() override { gate_.open(); }
  SendResult send(const Cfg& c, const MailOptions& o, const std::string& subject) {
    return send_mail(c, to_, subject, "Tresc", "Stopka", "0123456789ab", "GB", o);
  }
  test::PolicyGate gate_;
  std::string to_;
  Cfg cfg_;
};

TEST_F(LateDotTest, NoReplyWithinTheDotsWaitIsUnconfirmedAndTheMessageMayStillArrive) {
  MailOptions o = opts_;
  o.dot_timeout_s = 2;
  auto started = std::chrono::steady_clock::now();
  SendResult r = send(cfg_, o, "Pierwsza");
  // Nothing after the dot's wait may hold the caller as long as the other waits (45 s): the
  // QUIT that follows goes to the server that is not answering.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(gate_.requests(), 1u);  // the server had the whole message and was deciding
  EXPECT_EQ(r.outcome.cls, OutcomeClass::Unconfirmed) << outcome_class_name(r.outcome.cls);
  EXPECT_EQ(r.outcome.stage, SmtpStage::Dot);
  EXPECT_EQ(r.outcome.code, 0);
  EXPECT_EQ(r.outcome.kod, "smtp_unconfirmed");
  EXPECT_NE(r.error.value_or("").find("2 s"), std::string::npos) << r.error.value_or("");
  // The server answers after all: the message was delivered although the client had left.
  gate_.open();
  EXPECT_TRUE(peers_->wait_for_messages(to_, "Haslo-Odbiorcy-2", 1));
}

TEST_F(LateDotTest, TheDotsWaitOutlastsEveryOtherWait) {
  MailOptions o = opts_;
  o.timeout_s = 2;       // every other step: any silence of 2 s would end the exchange
  o.dot_timeout_s = 60;  // the dot
  auto sending = std::async(std::launch::async, [&] { return send(cfg_, o, "Cierpliwa"); });
  ASSERT_TRUE(gate_.wait_for_requests(1));
  // Hold the answer until the client has outlived its ordinary wait (bounded polling).
  auto held_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - held_since < std::chrono::seconds(o.timeout_s + 5) &&
         sending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
  }
  ASSERT_NE(sending.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << sending.get().error.value_or("");
  gate_.open();
  SendResult r = sending.get();
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.outcome.cls, OutcomeClass::Delivered);
  EXPECT_EQ(r.outcome.stage, SmtpStage::Dot);
  EXPECT_EQ(r.outcome.code, 250);
  EXPECT_TRUE(peers_->wait_for_messages(to_, "Haslo-Odbiorcy-2", 1));
}

TEST_F(LateDotTest, ConnectionLostAfterTheWholeMessageIsUnconfirmed) {
  test::CutProxy proxy(peers_->smtp_starttls_port());
  Cfg through = cfg_;
  through["smtp_port"] = port(proxy.port());
  MailOptions o = opts_;
  o.dot_timeout_s = 120;  // the cut, not a wait, ends this exchange
  auto started = std::chrono::steady_clock::now();
  auto sending = std::async(std::launch::async, [&] { return send(through, o, "Przerwana"); });
  ASSERT_TRUE(gate_.wait_for_requests(1));
  proxy.cut();
  SendResult r = sending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.outcome.cls, OutcomeClass::Unconfirmed) << r.outcome.reply;
  EXPECT_EQ(r.outcome.stage, SmtpStage::Dot);
  EXPECT_EQ(r.outcome.code, 0);
  EXPECT_FALSE(r.outcome.reply.empty());
}

// The connection test of the accounts page, against the same servers.
class AccountConnectionTest : public MailDeliveryTest {
 protected:
  // The order matters: the configuration and data locations are moved into the temporary directory
  // before init_db() sets up the database, so that it is not created among the user's own data.
  // start() then brings up the servers whose ports body() asks for.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", db_dir_.file("config").c_str(), 1);
    test::use_locations_in(db_dir_);
    init_db();
    start();
  }
  // Returns the parsed reply and leaves the HTTP status in last_status_, where the next call
  // overwrites it.
  json run(const json& body) {
    Reply r = account_test_reply(body, opts_);
    last_status_ = r.status;
    return json::parse(r.body);
  }
  // What the form sends for a working account, without an "id". The spaces around smtp_host are
  // deliberate: the test passes only if they are trimmed. Tests change single fields of the
  // result.
  json body(const std::string& password, const std::string& imap_port) {
    return {{"smtp_host", " 127.0.0.1 "},
            {"smtp_port", port(peers_->smtp_starttls_port())},
            {"smtp_user", peers_->address("nadawca")},
            {"smtp_pass", password},
            {"imap_host", "127.0.0.1"},
            {"imap_port", imap_port}};
  }
  test::TempDir db_dir_;
  int last_status_ = 0;
};

// SMTP is tried before IMAP, and the wording shows how far it got: an error starting with "SMTP: "
// ends at the first stage, while "SMTP dziala, ale IMAP nie: " means that the first one passed.
TEST_F(AccountConnectionTest, ReportsTheFirstFailingStageInItsOwnWords) {
  std::string imap = port(peers_->imaps_port());
  json ok = run(body("Haslo-Nadawcy-1", imap));
  EXPECT_EQ(ok, json({{"ok", true},
                      {"message", "SMTP dziala. IMAP dziala."},
                      {"message_kod", "smtp_imap_ok"}}));

  json no_imap = body("Haslo-Nadawcy-1", imap);
  // Blanks count as no IMAP server. That is still a success, with a message and code of its own.
  no_imap["imap_host"] = "  ";
  json no_imap_reply = run(no_imap);
  EXPECT_EQ(no_imap_reply["message"],
            "SMTP dziala. IMAP nie podany - wypisy nie beda sprawdzane z tego konta.");
  EXPECT_EQ(no_imap_reply["message_kod"], "smtp_ok_no_imap");

  json rejected = run(body("zle-haslo", imap));
  // A failed connection is a valid answer to the question asked, so the status stays 200; 400 is
  // kept for a request that lacks needed data.
  EXPECT_EQ(last_status_, 200);
  EXPECT_EQ(rejected["ok"], false);
  EXPECT_EQ(rejected["error"],
            "SMTP: logowanie odrzucone - sprawdz adres i haslo. Gmail/Outlook/Yahoo wymagaja "
            "hasla aplikacji.");
  EXPECT_EQ(rejected["error_kod"], "smtp_login_rejected");

  json plain = body("Haslo-Nadawcy-1", imap);
  plain["smtp_port"] = port(peers_->smtp_no_starttls_port());
  json plain_reply = run(plain);
  std::string plain_error = plain_reply["error"];
  EXPECT_EQ(plain_error.rfind("SMTP: ", 0), 0u) << plain_error;
  // The page words the refusal itself and puts the server's own part inside it.
  EXPECT_EQ(plain_reply["error_kod"], "smtp_failed");
  EXPECT_EQ("SMTP: " + plain_reply["error_param"]["detail"].get<std::string>(), plain_error);
  EXPECT_NE(plain_error.find("STARTTLS"), std::string::npos) << plain_error;

  // An SMTP listener given as the IMAP port: something answers there, but it does not speak IMAP
  // over TLS, so SMTP passes and the second stage fails.
  json imap_dead = run(body("Haslo-Nadawcy-1", port(peers_->smtp_no_auth_port())));
  EXPECT_EQ(imap_dead["ok"], false);
  EXPECT_EQ(imap_dead["error"].get<std::string>().rfind("SMTP dziala, ale IMAP nie: ", 0), 0u)
      << imap_dead["error"];
  EXPECT_EQ(imap_dead["error_kod"], "imap_failed");
  EXPECT_EQ("SMTP dziala, ale IMAP nie: " + imap_dead["error_param"]["detail"].get<std::string>(),
            imap_dead["error"]);
}

// A reason that is one of our own fixed texts travels with its code so the page can word it;
// a reason in the mail library's or the server's own words has none. The text stays as it was.
TEST_F(AccountConnectionTest, OurOwnReasonsCarryACodeAndPeersWordsNone) {
  struct Case {
    const char* what;
    // Applied to a fresh, working body, so each case fails for its own change alone.
    std::function<void(json&)> change;
    const char* kod;
    const char* detail;  // nullptr: not fixed (the peer's own words)
    const char* detail_kod;
  };
  const std::string imap = port(peers_->imaps_port());
  const Case cases[] = {
      {"smtp host", [](json& b) { b["smtp_host"] = "smtp.example.pl/evil?x"; }, "smtp_failed",
       "Niepoprawna nazwa serwera SMTP.", "conn_smtp_bad_host"},
      {"imap host", [](json& b) { b["imap_host"] = "imap.example.pl/evil?x"; }, "imap_failed",
       "Niepoprawna nazwa serwera IMAP.", "conn_imap_bad_host"},
      {"no starttls", [this](json& b) { b["smtp_port"] = port(peers_->smtp_no_starttls_port()); },
       "smtp_failed", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json b = body("Haslo-Nadawcy-1", imap);
    c.change(b);
    json reply = run(b);
    EXPECT_EQ(reply["error_kod"], c.kod);
    // A null pointer marks a text that is not fixed, and must not be turned into a JSON string for
    // the comparison.
    if (c.detail) {
      EXPECT_EQ(reply["error_param"]["detail"], c.detail);
    }
    if (c.detail_kod) {
      EXPECT_EQ(reply["error_param"]["detail_kod"], c.detail_kod);
    } else {
      // The field must be missing altogether; contains() would also find one that is present with
      // a null value.
      EXPECT_FALSE(reply["error_param"].contains("detail_kod")) << reply.dump();
    }
  }
  // The inner codes name one text each.
  std::set<std::string> codes, texts;
  for (const CodedText& r : CONNECTION_REASONS()) {
    EXPECT_TRUE(codes.insert(r.code).second) << r.code;
    // The texts must differ as well as the codes, because text_code() goes from the text back to
    // its code; two entries with one text could not be told apart.
    EXPECT_TRUE(texts.insert(r.text).second) << r.text;
    EXPECT_EQ(text_code(CONNECTION_REASONS(), r.text), r.code);
  }
}

TEST_F(AccountConnectionTest, SavedAccountIsRetestedWithItsStoredPassword) {
  json saved = body("Haslo-Nadawcy-1", port(peers_->imaps_port()));
  long long id = save_account(saved);
  // A blank password together with an id means "use the stored one". The same blank password
  // without an id, further down, is missing data and is refused with 400.
  json retest = body("", port(peers_->imaps_port()));
  retest["id"] = id;
  EXPECT_EQ(run(retest)["ok"], true);

  json fresh = body("", port(peers_->imaps_port()));
  run(fresh);
  EXPECT_EQ(last_status_, 400);
  json refused = run(fresh);
  EXPECT_EQ(refused["error"], "Podaj serwer SMTP, adres i haslo, zeby przetestowac.");
  EXPECT_EQ(refused["error_kod"], "account_test_missing");
}

// Whether a saved account's own connection passed its last test is kept with it, and forgotten
// when what was tested changes; a test of other settings than the stored ones records nothing.
TEST_F(AccountConnectionTest, PassedTestIsKeptWithTheAccountUntilItsConnectionChanges) {
  const std::string imap = port(peers_->imaps_port());
  // The fallback "?" is given only when the field is absent, so a missing field cannot pass for
  // the empty string that stands for "not tested".
  auto tested_ok = [](long long id) { return get_account(id)->value("tested_ok", "?"); };
  json saved = body("Haslo-Nadawcy-1", imap);
  // Stored without the blanks that body() puts around the host, while the retest below sends them.
  // The result is still recorded, so those blanks do not make it another connection.
  saved["smtp_host"] = "127.0.0.1";
  long long id = save_account(saved);
  EXPECT_EQ(tested_ok(id), "");

  json own = body("", imap);
  own["id"] = id;
  ASSERT_EQ(run(own)["ok"], true);
  const std::string passed = tested_ok(id);
  EXPECT_FALSE(passed.empty());

  // Another password typed into the form: its failure says nothing about the stored one.
  json other = own;
  other["smtp_pass"] = "zle-haslo";
  EXPECT_EQ(run(other)["ok"], false);
  EXPECT_EQ(tested_ok(id), passed);

  // Saving a new label keeps it; a new port, user or password forgets it; `tested` sets it.
  json relabel = saved;
  relabel["id"] = id;
  // A blank password on saving keeps the stored one, so the label is the only real change here.
  relabel["smtp_pass"] = "";
  relabel["label"] = "Biuro";
  save_account(relabel);
  EXPECT_EQ(tested_ok(id), passed);
  json moved = relabel;
  moved["smtp_port"] = port(peers_->smtp_no_starttls_port());
  save_account(moved);
  EXPECT_EQ(tested_ok(id), "");
  // Sets the mark without a test being run: the port saved here is the one without STARTTLS, where
  // a test would fail, as the last step shows.
  moved["tested"] = true;
  save_account(moved);
  EXPECT_FALSE(tested_ok(id).empty());

  // The stored settings failing their test empty it again.
  json failing = body("", imap);
  failing["id"] = id;
  // The same port that was just saved, so the body describes the stored connection and its failure
  // counts. With another port it would be a test of different settings and leave the mark alone.
  failing["smtp_port"] = port(peers_->smtp_no_starttls_port());
  EXPECT_EQ(run(failing)["ok"], false);
  EXPECT_EQ(tested_ok(id), "");
}

}  // namespace
}  // namespace pellora
