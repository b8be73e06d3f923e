// Inbox scanning against real Dovecot mailboxes filled through real Postfix: unsubscribe
// requests with their confirmation, delivery-status reports made by Postfix itself, replies,
// the read state of the user's own mail, and mailboxes that fail or hang.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "campaign/pipeline.h"
#include "common/state.h"
#include "common/suppression.h"
#include "core/text.h"
#include "harness/mail/mail_peers.h"
#include "harness/temp_dir.h"
#include "lists/lists.h"
#include "mail/accounts.h"
#include "mail/api.h"
#include "mail/inbox.h"
#include "mail/smtp.h"
#include "storage/db.h"
#include "storage/schema.h"

namespace pellora {
namespace {

using test::MailPeers;

// Shared by all the mailboxes made in SetUp(), so helpers need only a user name to log in.
constexpr const char* kPass = "Haslo-Skrzynki-1";

std::string mail(const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& extra_headers = "") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n" + extra_headers +
         "Date: Sat, 26 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nTresc.\r\n";
}

class MailScanTest : public ::testing::Test {
 protected:
  // Called from SetUp(), not from a constructor, so a derived fixture's override takes effect and
  // may already use its test parameter.
  virtual test::PeerOptions peer_options() const { return {}; }
  // Each step needs the one before: the locations are redirected before the database is made, and
  // the account comes last because it stores the address and ports of running servers in that
  // database.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", db_dir_.file("config").c_str(), 1);
    test::use_locations_in(db_dir_);
    init_db();
    peers_ = std::make_unique<MailPeers>(peer_options());
    for (const char* user : {"nadawca", "kontakt", "kontakt2", "obcy"})
      peers_->add_user(user, kPass);
    peers_->add_user("pelna", kPass, 10);  // a mailbox that is always full
    opts_.ca_file = peers_->ca_file();
    account_id_ = save_account(account("Skrzynka glowna", "nadawca", peers_->imaps_port()));
  }

  // One user serves for both SMTP and IMAP. The IMAP port is a parameter so that a test can build
  // an account whose mailbox cannot be reached while its SMTP side works.
  json account(const std::string& label, const std::string& user, int imap_port) {
    return {{"label", label},
            {"from_name", "Biuro Testowe"},
            {"smtp_host", "127.0.0.1"},
            {"smtp_port", std::to_string(peers_->smtp_starttls_port())},
            {"smtp_user", peers_->address(user)},
            {"smtp_pass", kPass},
            {"imap_host", "127.0.0.1"},
            {"imap_port", std::to_string(imap_port)}};
  }

  long long add_list(const std::string& market) {
    Db conn = db();
    conn.run(
        "INSERT INTO lists(name, market, created) VALUES('Lista', ?1, '2026-12-01T00:00:00+00:00')",
        market);
    return conn.last_insert_id();
  }
  long long add_contact(long long list, const std::string& email, const std::string& token,
                        const std::string& status, bool mailed) {
    Db conn = db();
    conn.run("INSERT INTO contacts(list_id, email, token, status) VALUES(?1, ?2, ?3, ?4)", list,
             email, token, status);
    long long id = conn.last_insert_id();
    if (mailed)
      conn.run(
          "INSERT INTO sent(contact_id, list_id, email, subject, ts, account_id) "
          "VALUES(?1, ?2, ?3, 'Oferta', '2026-12-20T10:00:00+00:00', ?4)",
          id, list, email, account_id_);
    return id;
  }
  json contact(long long id) {
    Db conn = db();
    return *conn.query_one("SELECT status, bounced, replied, fail_kod FROM contacts WHERE id = ?1",
                           id);
  }
  bool suppressed(const std::string& email, bool replies_may_be_mailed = false) {
    Db conn = db();
    return is_suppressed(conn, email, replies_may_be_mailed);
  }
  // The campaign log's texts, newest first.
  std::vector<std::string> log_texts() {
    std::lock_guard<std::mutex> lock(_state_lock);
    std::vector<std::string> out;
    for (const auto& e : STATE.log) out.push_back(e.m);
    return out;
  }
  std::string me() const { return peers_->address("nadawca"); }
  // Delivers one message and waits for it, so that the INBOX holds them in this order.
  void deliver_to_me(const std::string& from_user, const std::string& subject,
                     const std::string& extra = "") {
    size_t before = peers_->message_numbers(me(), kPass).size();
    std::string err = peers_->submit(peers_->address(from_user), kPass, me(),
                                     mail(peers_->address(from_user), me(), subject, extra));
    ASSERT_EQ(err, "") << subject;
    ASSERT_TRUE(peers_->wait_for_messages(me(), kPass, before + 1)) << subject;
  }
  json scan() {
    Reply r = unsub_scan_reply(opts_);
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body);
  }
  // The flag lists of the INBOX, after Dovecot has the scan's session closed.
  std::vector<std::string> my_flags() { return peers_->flags(me(), kPass); }

  test::TempDir db_dir_;
  std::unique_ptr<MailPeers> peers_;
  MailOptions opts_;
  long long account_id_ = 0;
};

TEST_F(MailScanTest, UnsubscribeRequestUnsubscribesTheAddressOnEveryListAndIsConfirmedOnce) {
  std::string kontakt = peers_->address("kontakt");
  long long swedish = add_contact(add_list("SE"), kontakt, "a1b2c3d4e5f6", "sent", true);
  long long same_address_elsewhere =
      add_contact(add_list("DE"), kontakt, "0f0f0f0f0f0f", "pending", true);
  // Reply prefix in front, the whole subject as an encoded word, as mail clients send it.
  deliver_to_me("kontakt", "Re: =?UTF-8?B?" + base64_encode("PELLORA-WYPISZ a1b2c3d4e5f6") + "?=");
  deliver_to_me("kontakt", "PELLORA-WYPISZ ffffffffffff");  // a token nobody has
  deliver_to_me("obcy", "Zaproszenie na spotkanie");        // the user's own, unread mail
  ASSERT_TRUE(peers_->wait_for_messages(me(), kPass, 3));

  EXPECT_EQ(scan(), json({{"ok", true}, {"count", 1}}));
  EXPECT_EQ(contact(swedish)["status"], "unsub");
  // The person asked the sender to stop, not one list: the address leaves every list and no
  // later import brings it back.
  EXPECT_EQ(contact(same_address_elsewhere)["status"], "unsub");
  EXPECT_TRUE(suppressed(kontakt));

  // Both requests are marked read; the user's own message is left unread.
  std::vector<std::string> flags = my_flags();
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_NE(flags[0].find("\\Seen"), std::string::npos);
  EXPECT_NE(flags[1].find("\\Seen"), std::string::npos);
  EXPECT_EQ(flags[2].find("\\Seen"), std::string::npos) << flags[2];

  // One confirmation, in the language of the contact's market, to the stored address.
  ASSERT_TRUE(peers_->wait_for_messages(kontakt, kPass, 1));
  EXPECT_EQ(scan(), json({{"ok", true}, {"count", 0}}));
  ASSERT_EQ(peers_->submit(me(), kPass, kontakt, mail(me(), kontakt, "Kontrolna")), "");
  ASSERT_TRUE(peers_->wait_for_messages(kontakt, kPass, 2));
  std::vector<std::string> theirs = peers_->messages(kontakt, kPass);
  ASSERT_EQ(theirs.size(), 2u);
  EXPECT_NE(theirs[0].find("Subject: Bekraftelse av avregistrering\r\n"), std::string::npos);
  EXPECT_NE(theirs[0].find("From: nadawca@test.example\r\n"), std::string::npos);
  EXPECT_NE(_msg_text(theirs[0]).find("Biuro Testowe"), std::string::npos);
  EXPECT_NE(theirs[1].find("Subject: Kontrolna"), std::string::npos);
}

// Postfix's own RFC 3464 reports: an unknown user (550 5.1.1 from the LMTP delivery) is a hard
// bounce that keeps the address out of every list; a full mailbox (552 5.2.2) is a soft bounce,
// counted apart, that marks nothing.
TEST_F(MailScanTest, HardBounceKeepsTheAddressOutOfEveryListAndAFullMailboxIsASoftBounce) {
  long long list = add_list("GB");
  long long unknown = add_contact(list, peers_->address("nikt"), "111111111111", "pending", true);
  long long full = add_contact(list, peers_->address("pelna"), "222222222222", "pending", true);
  // The same addresses on another list, not written to from there yet.
  long long other = add_list("GB");
  long long unknown_elsewhere =
      add_contact(other, peers_->address("nikt"), "333333333333", "pending", false);
  long long full_elsewhere =
      add_contact(other, peers_->address("pelna"), "444444444444", "pending", false);
  auto cfg = account_as_cfg(*get_account(account_id_));
  // Postfix accepts both, LMTP refuses them, and Postfix reports back to the sender.
  for (const char* who : {"nikt", "pelna"}) {
    SendResult r = send_mail(cfg, peers_->address(who), "Oferta", "Tresc", "Stopka",
                             who[0] == 'n' ? "111111111111" : "222222222222", "PL", opts_);
    ASSERT_TRUE(r.ok) << r.error.value_or("");
  }
  ASSERT_TRUE(peers_->wait_for_messages(me(), kPass, 2));

  ScanResult first = scan_unsubscribes(opts_);
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_EQ(first.bounces, 1);
  EXPECT_EQ(first.soft_bounces, 1);
  EXPECT_EQ(first.replies, 0);
  for (long long id : {unknown, unknown_elsewhere}) {
    json u = contact(id);
    EXPECT_EQ(u["status"], "error") << id;
    EXPECT_NE(u["bounced"], "") << id;
    EXPECT_EQ(u["fail_kod"], "bounced") << id;
  }
  EXPECT_TRUE(suppressed(peers_->address("nikt")));
  for (long long id : {full, full_elsewhere}) {
    json f = contact(id);
    EXPECT_EQ(f["status"], "pending") << id;
    EXPECT_EQ(f["bounced"], "") << id;
    EXPECT_EQ(f["fail_kod"], "") << id;
  }
  EXPECT_FALSE(suppressed(peers_->address("pelna")));
  std::vector<std::string> lines = log_texts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Bounces: 1 addresses marked as undeliverable."),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Soft bounces: 1 (a full mailbox or a passing server fault) - nothing "
                      "marked."),
            lines.end());
  // Reports were read without marking them read.
  for (const std::string& fl : my_flags()) EXPECT_EQ(fl.find("\\Seen"), std::string::npos) << fl;

  // The bounced address stays out of the next list, and out of the other list's campaign.
  Reply imported = utworz_liste_z_csv(
      "Nowa", "GB", "Targi", "email\n" + peers_->address("NIKT") + "\n" + peers_->address("pelna"));
  json added = json::parse(imported.body);
  EXPECT_EQ(added["added"], 1) << imported.body;
  EXPECT_EQ(added["skipped_rows"][0]["reason"], "bounced") << imported.body;
  Settings s = get_settings();
  std::optional<json> next = pick_next_contact(other, "GB", false, &s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["id"], full_elsewhere);

  // A second scan finds the contact already marked and the soft report already counted.
  std::string first_mark = contact(unknown)["bounced"];
  ScanResult second = scan_unsubscribes(opts_);
  EXPECT_EQ(second.bounces, 0);
  EXPECT_EQ(second.soft_bounces, 0);
  EXPECT_EQ(contact(unknown)["bounced"], first_mark);
}

// Out-of-office answers come from the address that was written to and carry In-Reply-To, as
// Gmail's vacation responder and Outlook's automatic replies do; they are no replies. A person's
// reply beside them still counts.
TEST_F(MailScanTest, OutOfOfficeAnswersAreNotRepliesAndAPersonsReplyIs) {
  long long list = add_list("GB");
  long long away = add_contact(list, peers_->address("kontakt"), "555555555555", "sent", true);
  long long person = add_contact(list, peers_->address("kontakt2"), "666666666666", "sent", true);
  const std::string thread =
      "In-Reply-To: <20261226090000.1@test.example>\r\n"
      "References: <20261226090000.1@test.example>\r\n";
  // Gmail: the user's own subject, Auto-Submitted and the thread.
  deliver_to_me(
      "kontakt", "Urlop do 4 stycznia",
      thread + "Auto-Submitted: auto-replied\r\nMessage-ID: <CAFx7Jq0b@mail.gmail.com>\r\n");
  // Outlook in Polish: no Auto-Submitted, the subject and Exchange's own headers tell.
  deliver_to_me("kontakt", "=?utf-8?Q?Automatyczna_odpowied=C5=BA:_Oferta?=",
                thread +
                    "Thread-Topic: Oferta\r\nX-Auto-Response-Suppress: All\r\n"
                    "X-MS-Exchange-Inbox-Rules-Loop: kontakt@test.example\r\n");
  // A person, whose client also puts Exchange's suppression header on the reply.
  deliver_to_me("kontakt2", "RE: Oferta",
                thread + "X-Auto-Response-Suppress: DR, RN, NRN, OOF, AutoReply\r\n");
  ASSERT_TRUE(peers_->wait_for_messages(me(), kPass, 3));

  ScanResult r = scan_unsubscribes(opts_);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.replies, 1);
  EXPECT_EQ(contact(away)["replied"], "");
  EXPECT_FALSE(suppressed(peers_->address("kontakt")));
  EXPECT_NE(contact(person)["replied"], "");
  EXPECT_TRUE(suppressed(peers_->address("kontakt2")));
  EXPECT_FALSE(suppressed(peers_->address("kontakt2"), /*replies_may_be_mailed=*/true));
  std::vector<std::string> lines = log_texts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Replies: 1 new."), lines.end());
}

// Three senders cover the two signs of a reply, a subject prefix and an In-Reply-To header, and
// the condition that the address was mailed before. The third has a reply prefix but no row in
// sent, and is ignored.
TEST_F(MailScanTest, RepliesFromMailedAddressesAreMarkedFromOthersNotAndStayUnread) {
  long long list = add_list("PL");
  long long prefixed = add_contact(list, peers_->address("kontakt"), "333333333333", "sent", true);
  long long threaded = add_contact(list, peers_->address("kontakt2"), "444444444444", "sent", true);
  long long never_mailed =
      add_contact(list, peers_->address("obcy"), "555555555555", "pending", false);
  deliver_to_me("kontakt", "Odp: Oferta");
  deliver_to_me("kontakt2", "Pytanie o oferte", "In-Reply-To: <abc@test.example>\r\n");
  deliver_to_me("obcy", "Re: Oferta");
  ASSERT_TRUE(peers_->wait_for_messages(me(), kPass, 3));

  // The count is of unsubscribed contacts, so the two replies found leave it at 0.
  EXPECT_EQ(scan(), json({{"ok", true}, {"count", 0}}));
  EXPECT_NE(contact(prefixed)["replied"], "");
  EXPECT_NE(contact(threaded)["replied"], "");
  EXPECT_EQ(contact(never_mailed)["replied"], "");
  for (const std::string& fl : my_flags()) EXPECT_EQ(fl.find("\\Seen"), std::string::npos) << fl;
  // Headers decided everything: no message was downloaded whole.
  std::string log = peers_->dovecot_log();
  size_t sessions = 0;
  for (size_t p = log.find("imap(nadawca@test.example)"); p != std::string::npos;
       p = log.find("imap(nadawca@test.example)", p + 1)) {
    std::string line = log.substr(p, log.find('\n', p) - p);
    // Dovecot writes its totals for a session, body_count among them, on the logout line; other
    // lines about the same user have nothing to check.
    if (line.find("Logged out") == std::string::npos) continue;
    ++sessions;
    EXPECT_NE(line.find("body_count=0"), std::string::npos) << line;
  }
  // Without this the loop could find no session at all and the test would pass having checked
  // nothing.
  EXPECT_GE(sessions, 1u);
}

TEST_F(MailScanTest, OneFailingMailboxIsReportedWithItsLabelAndTheOthersAreScanned) {
  long long list = add_list("GB");
  long long c = add_contact(list, peers_->address("kontakt"), "666666666666", "sent", true);
  save_account(account("Martwe", "obcy", test::mail_detail::free_port()));
  // This account points at a free port too. If it were scanned it would fail as well and add a
  // second error to the text, which the check for "; " below would catch.
  json inactive = account("Wylaczone", "kontakt2", test::mail_detail::free_port());
  inactive["active"] = false;
  save_account(inactive);
  // Active but without an IMAP server: it is passed over and must not appear as an error.
  json no_imap = account("", "kontakt", peers_->imaps_port());
  no_imap["imap_host"] = "";
  save_account(no_imap);
  deliver_to_me("kontakt", "PELLORA-WYPISZ 666666666666");
  ASSERT_TRUE(peers_->wait_for_messages(me(), kPass, 1));

  json r = scan();
  EXPECT_EQ(r["ok"], false);
  // The failure of one account does not undo the work on another: the request in the main mailbox
  // is still counted although "ok" is false.
  EXPECT_EQ(r["count"], 1);
  std::string error = r["error"];
  EXPECT_EQ(error.rfind("Martwe: IMAP: ", 0), 0u) << error;
  EXPECT_EQ(error.find("; "), std::string::npos) << error;  // the inactive one was not tried
  EXPECT_EQ(contact(c)["status"], "unsub");
}

TEST_F(MailScanTest, CertificateOfAnUnknownCaFailsTheMailbox) {
  // A copy, so the fixture's own options keep the right CA. The server is unchanged; the client
  // trusts a different CA and must refuse the certificate.
  MailOptions other = opts_;
  other.ca_file = peers_->other_ca_file();
  MailboxScan r = _scan_one_mailbox("127.0.0.1", std::to_string(peers_->imaps_port()), me(), kPass,
                                    Cfg{}, other);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->find("certificate"), std::string::npos) << *r.error;
}

// A server that takes the connection and never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system chooses a free one at bind(); getsockname() then
    // reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // There is no accept() anywhere. The system completes the connection for a listening socket by
    // itself, so the client gets through to it and then waits for an answer to its TLS greeting
    // that does not come.
    listen(fd_, 4);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

TEST_F(MailScanTest, SilentServerEndsTheMailboxAfterTheTimeLimit) {
  SilentServer silent;
  MailOptions quick = opts_;
  // Short, so the test need not sit through the normal limit.
  quick.timeout_s = 2;
  auto t0 = std::chrono::steady_clock::now();
  MailboxScan r =
      _scan_one_mailbox("127.0.0.1", std::to_string(silent.port()), me(), kPass, Cfg{}, quick);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(r.error.has_value());
  EXPECT_LT(took, 10.0);
  // The lower bound shows that the scan really waited: a refused connection would fail at once and
  // still satisfy the upper one. The distance from 2 to 10 seconds leaves room for a slow machine.
  EXPECT_GE(took, 1.5);
}

// Company servers (Exchange among them) often offer GSSAPI or NTLM besides PLAIN; libcurl
// picks those first when it chooses and does not fall back when they fail.
struct Offer {
  const char* what;
  const char* mechanisms;         // Dovecot's own
  const char* extra;              // announced on top
  std::vector<std::string> caps;  // what the greeting must show
};
// Names the case in test listings instead of dumping the record's bytes.
void PrintTo(const Offer& offer, std::ostream* os) { *os << offer.what; }

class PasswordOnlyLoginTest : public MailScanTest, public ::testing::WithParamInterface<Offer> {
 protected:
  // SetUp() calls this before it starts the servers, so each parameter gets servers that announce
  // its own set of mechanisms.
  test::PeerOptions peer_options() const override {
    test::PeerOptions o;
    o.auth_mechanisms = GetParam().mechanisms;
    o.extra_imap_capabilities = GetParam().extra;
    return o;
  }
  // A login by libcurl left to pick its mechanism; returns the result and what the server said.
  std::pair<CURLcode, std::string> libcurl_choice_login(const std::string& password) const {
    CURL* c = curl_easy_init();
    std::string url = "imaps://127.0.0.1:" + std::to_string(peers_->imaps_port()) + "/";
    std::string said;
    // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt() takes
    // variable arguments and would otherwise be passed the closure object itself.
    auto collect = +[](CURL*, curl_infotype type, char* data, size_t size, void* out) {
      // Keeps just the protocol lines received from the server, where the capabilities are
      // announced. What the client sends, the login included, is left out.
      if (type == CURLINFO_HEADER_IN) static_cast<std::string*>(out)->append(data, size);
      return 0;
    };
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, peers_->ca_file().c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, me().c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    // Stops once the connection is made and the login done, so the result code speaks of the login
    // and not of a mailbox command after it.
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    // The debug function is called only in verbose mode; without this the collected text would
    // stay empty.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &said);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return {rc, said};
  }
  std::string imap_port() const { return std::to_string(peers_->imaps_port()); }
};

TEST_P(PasswordOnlyLoginTest, ScanAndConnectionTestLogInAndAWrongPasswordIsRefused) {
  // The server really offers them, and a client that lets libcurl choose cannot log in.
  auto [rc, said] = libcurl_choice_login(kPass);
  for (const std::string& cap : GetParam().caps)
    EXPECT_NE(said.find(cap), std::string::npos) << cap << "\n" << said;
  // The precondition for the rest: if libcurl's own choice could log in here, the successes below
  // would say nothing about how the mail code picks its mechanism.
  EXPECT_NE(rc, CURLE_OK) << said;

  long long c =
      add_contact(add_list("GB"), peers_->address("kontakt"), "777777777777", "sent", true);
  deliver_to_me("kontakt", "PELLORA-WYPISZ 777777777777");
  EXPECT_EQ(scan(), json({{"ok", true}, {"count", 1}}));
  EXPECT_EQ(contact(c)["status"], "unsub");

  // An empty string means that the login worked; otherwise the result is the error text.
  EXPECT_EQ(imap_login_test("127.0.0.1", imap_port(), me(), kPass, opts_), "");
  Reply tested = account_test_reply(account("", "nadawca", peers_->imaps_port()), opts_);
  EXPECT_EQ(json::parse(tested.body), json({{"ok", true},
                                            {"message", "SMTP dziala. IMAP dziala."},
                                            {"message_kod", "smtp_imap_ok"}}))
      << tested.body;

  // Quotes, a backslash and letters outside ASCII (sent as literals) reach the server intact.
  for (const std::string& odd : {std::string("a\"b\\c d"), std::string("Zażółć gęślą")}) {
    // The length in bytes keeps the two users apart: the first password has 7 bytes and gives
    // "znaki7", the second has 12 characters but 19 bytes in UTF-8 and gives "znaki19".
    std::string user = peers_->address("znaki" + std::to_string(odd.size()));
    peers_->add_user("znaki" + std::to_string(odd.size()), odd);
    // The user is added while the servers are running, so the login must be known to work before a
    // refusal can be blamed on the password's characters.
    ASSERT_TRUE(peers_->wait_for_login(user, odd)) << odd;
    EXPECT_EQ(imap_login_test("127.0.0.1", imap_port(), user, odd, opts_), "") << odd;
  }

  std::string refused = imap_login_test("127.0.0.1", imap_port(), me(), "zle-haslo", opts_);
  EXPECT_EQ(refused.rfind("IMAP: Login denied (NO ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Authentication failed"), std::string::npos) << refused;
  // The text may be shown to the user or logged, so it carries the server's answer but not the
  // password that was tried.
  EXPECT_EQ(refused.find("zle-haslo"), std::string::npos) << refused;
  MailboxScan wrong = _scan_one_mailbox("127.0.0.1", imap_port(), me(), "zle-haslo", Cfg{}, opts_);
  // The connection test and the scan must word the same refusal alike.
  EXPECT_EQ(wrong.error.value_or(""), refused);
  EXPECT_EQ(wrong.unsubscribed, 0);
}

// In the first case Dovecot itself offers GSSAPI while NTLM is merely announced on top; in the
// second only the announced NTLM stands beside the password mechanisms. The last argument turns
// each record's name into the test name, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CompanyServers, PasswordOnlyLoginTest,
    ::testing::Values(Offer{"GssapiAndNtlm",
                            "gssapi plain login",
                            "AUTH=NTLM",
                            {"AUTH=GSSAPI", "AUTH=NTLM", "AUTH=PLAIN"}},
                      Offer{"NtlmOnly", "plain login", "AUTH=NTLM", {"AUTH=NTLM", "AUTH=PLAIN"}}),
    [](const ::testing::TestParamInfo<Offer>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace pellora
