// Settling unconfirmed attempts against real Dovecot mailboxes: one account whose server files a
// copy of everything it submits in a folder marked \Sent (Postfix's sender_bcc_maps, Dovecot's
// LMTP filing by address detail), one whose sent-mail folder is empty, one whose folder has only
// its Polish name, and accounts that cannot be looked at. What the IMAP clients sent is read back
// from Dovecot's own record of the sessions.
#include "campaign/sent_confirm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "campaign/sent_confirm_internal.h"
#include "common/state.h"
#include "core/clock.h"
#include "harness/mail/mail_peers.h"
#include "harness/temp_dir.h"
#include "mail/accounts.h"
#include "mail/connection_reasons.h"
#include "mail/smtp.h"
#include "storage/db.h"
#include "storage/schema.h"

namespace pellora {
namespace {

using test::MailPeers;

constexpr const char* kPass = "Haslo-Kopii-7";
constexpr const char* kCopies = "Kopie";                 // marked \Sent; no well-known name
constexpr const char* kPolish = "Elementy wys&AUI-ane";  // "Elementy wysłane", unmarked

test::PeerOptions peer_options() {
  test::PeerOptions o;
  o.sent_copies = {{"kopie", kCopies}};
  o.special_use_sent = kCopies;
  o.imap_rawlog = true;
  return o;
}

class SentConfirmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", db_dir_.file("config").c_str(), 1);
    test::use_locations_in(db_dir_);
    init_db();
    peers_ = std::make_unique<MailPeers>(peer_options());
    for (const char* user : {"kopie", "bez", "polski", "pusty", "odbiorca"})
      peers_->add_user(user, kPass);
    ASSERT_TRUE(peers_->wait_for_login(peers_->address("polski"), kPass));
    opts_.ca_file = peers_->ca_file();
    opts_.timeout_s = 10;
    copies_ = add_account("Z kopiami", "kopie", kPass);
    without_ = add_account("Bez kopii", "bez", kPass);
    polish_ = add_account("Polskie", "polski", kPass);
    ASSERT_EQ(peers_->create_folder(peers_->address("bez"), kPass, "Sent"), "");
    ASSERT_EQ(peers_->create_folder(peers_->address("polski"), kPass, kPolish), "");
    Db conn = db();
    conn.run(
        "INSERT INTO lists(name, market, created) VALUES('Lista', 'PL', "
        "'2026-12-01T00:00:00+00:00')");
    list_ = conn.last_insert_id();
  }

  long long add_account(const std::string& label, const std::string& user,
                        const std::string& password) {
    return save_account({{"label", label},
                         {"from_name", "Biuro"},
                         {"smtp_host", "127.0.0.1"},
                         {"smtp_port", std::to_string(peers_->smtp_starttls_port())},
                         {"smtp_user", peers_->address(user)},
                         {"smtp_pass", password},
                         {"imap_host", "127.0.0.1"},
                         {"imap_port", std::to_string(peers_->imaps_port())}});
  }

  // Sends a real message from the account with a Message-ID of our choosing and returns it.
  std::string send_from(long long account, const std::string& left) {
    MailOptions o = opts_;
    o.unique_id = [left] { return left; };
    SendResult r = send_mail(account_as_cfg(*get_account(account)), peers_->address("odbiorca"),
                             "Oferta", "Tresc", "Stopka", "abcdefabcdef", "PL", o);
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    return "<" + left + "@test.example>";
  }
  // Sends from the account that keeps copies and waits until the server filed its copy.
  std::string send_with_copy(const std::string& left) {
    long before = peers_->folder_size(peers_->address("kopie"), kPass, kCopies);
    std::string id = send_from(copies_, left);
    EXPECT_TRUE(peers_->wait_for_folder(peers_->address("kopie"), kPass, kCopies,
                                        std::max(before, 0L) + 1));
    return id;
  }
  // A mail client's own copy in a folder (the server keeps none by itself).
  void append_copy(const std::string& user, const std::string& folder, const std::string& id) {
    std::string raw = "From: " + peers_->address(user) + "\r\nTo: " + peers_->address("odbiorca") +
                      "\r\nSubject: Oferta\r\nMessage-ID: " + id +
                      "\r\nDate: Sat, 26 Dec 2026 10:00:00 +0000\r\n\r\nTresc\r\n";
    ASSERT_EQ(peers_->append(peers_->address(user), kPass, folder, raw), "");
  }

  long long add_contact(const std::string& email, const std::string& status,
                        const std::string& fail_kod) {
    Db conn = db();
    conn.run(
        "INSERT INTO contacts(list_id, email, token, status, fail_reason, fail_kod) "
        "VALUES(?1, ?2, 'abcdefabcdef', ?3, ?4, ?5)",
        list_, email, status, fail_kod.empty() ? "" : "Brak potwierdzenia serwera.", fail_kod);
    return conn.last_insert_id();
  }
  // A history row of the account, handed over `age_s` seconds before the clock's moment.
  long long add_sent(long long account, long long contact, const std::string& delivery,
                     const std::string& message_id, double age_s) {
    Db conn = db();
    std::string email =
        json_text(*conn.query_one("SELECT email FROM contacts WHERE id = ?1", contact), "email");
    conn.run(
        "INSERT INTO sent(contact_id, list_id, email, subject, body, ts, account_id, message_id, "
        "delivery) VALUES(?1, ?2, ?3, 'Oferta', 'Tresc', ?4, ?5, ?6, ?7)",
        contact, list_, email, iso_utc(static_cast<int64_t>(clock_.now() - age_s)), account,
        message_id, delivery);
    return conn.last_insert_id();
  }
  // An attempt never confirmed, with its contact as the engine leaves it after a kill.
  struct Pair {
    long long contact, sent;
  };
  Pair unconfirmed(long long account, const std::string& email, const std::string& message_id,
                   double age_s = 1200, const std::string& status = "error") {
    long long c = add_contact(email, status, status == "error" ? "unconfirmed" : "");
    return Pair{c, add_sent(account, c, "unconfirmed", message_id, age_s)};
  }
  long long delivered(long long account, const std::string& email, const std::string& message_id,
                      double age_s = 3600) {
    long long c = add_contact(email, "sent", "");
    return add_sent(account, c, "delivered", message_id, age_s);
  }

  std::optional<json> sent_row(long long id) {
    Db conn = db();
    return conn.query_one("SELECT delivery, sent_check FROM sent WHERE id = ?1", id);
  }
  json contact(long long id) {
    Db conn = db();
    return *conn.query_one(
        "SELECT status, fail_reason, fail_kod, retry_at FROM contacts WHERE id = ?1", id);
  }
  std::string keeps_copies(long long account) {
    Db conn = db();
    return json_text(*conn.query_one("SELECT keeps_copies FROM accounts WHERE id = ?1", account),
                     "keeps_copies");
  }
  void deactivate(std::initializer_list<long long> accounts) {
    Db conn = db();
    for (long long a : accounts) conn.run("UPDATE accounts SET active = 0 WHERE id = ?1", a);
  }
  SentConfirmResult pass() { return _confirm_unconfirmed_attempts(opts_, clock_, memory_); }
  std::vector<LogEntry> log_lines(const std::string& kod) {
    std::vector<LogEntry> out;
    std::lock_guard<std::mutex> lock(_state_lock);
    for (const LogEntry& e : STATE.log)
      if (e.kod == kod) out.push_back(e);
    return out;
  }
  // The IMAP sessions Dovecot has seen ended for a user.
  size_t sessions_of(const std::string& user) {
    std::string log = peers_->dovecot_log();
    std::string who = "imap(" + peers_->address(user) + ")";
    size_t n = 0;
    for (size_t p = log.find(who); p != std::string::npos; p = log.find(who, p + 1)) {
      size_t eol = log.find('\n', p);
      if (log.substr(p, eol - p).find("Logged out") != std::string::npos) ++n;
    }
    return n;
  }
  // Polls (bounded) until Dovecot's record of the client's commands holds `text`.
  bool client_sent(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (peers_->imap_client_commands().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  test::TempDir db_dir_;
  std::unique_ptr<MailPeers> peers_;
  MailOptions opts_;
  FixedClock clock_{static_cast<double>(std::time(nullptr)), 3600};
  SentConfirmMemory memory_;
  long long copies_ = 0, without_ = 0, polish_ = 0, list_ = 0;
};

TEST_F(SentConfirmTest, AnAttemptFoundInTheSentFolderIsDeliveredAndItsContactSent) {
  deactivate({without_, polish_});
  std::string first = send_with_copy("potwierdz-1");
  std::string second = send_with_copy("potwierdz-2");
  Pair after_kill = unconfirmed(copies_, "a@klient.pl", first);
  // Not yet turned to an error by a start: the contact is still marked as being sent.
  Pair before_start = unconfirmed(copies_, "b@klient.pl", second, 1200, "sending");

  SentConfirmResult r = pass();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.confirmed, 2);
  EXPECT_EQ(r.not_sent, 0);
  EXPECT_EQ(r.still_unconfirmed, 0);
  for (const Pair& p : {after_kill, before_start}) {
    EXPECT_EQ(*sent_row(p.sent), json({{"delivery", "delivered"}, {"sent_check", "found"}}));
    EXPECT_EQ(contact(p.contact),
              json({{"status", "sent"}, {"fail_reason", ""}, {"fail_kod", ""}, {"retry_at", ""}}));
  }
  EXPECT_NE(keeps_copies(copies_), "");
  std::vector<LogEntry> lines = log_lines("attempt_confirmed");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].param, json({{"email", "b@klient.pl"}}));
  EXPECT_EQ(lines[0].m, "Confirmed the message to b@klient.pl (found in the sent-mail folder).");
  // The folder was opened read-only and asked with the server's own marks.
  EXPECT_TRUE(client_sent("LIST \"\" \"*\" RETURN (SPECIAL-USE)"));
  EXPECT_TRUE(client_sent("EXAMINE \"Kopie\""));
  EXPECT_TRUE(client_sent("UID SEARCH HEADER Message-ID \"" + first + "\""));
  EXPECT_EQ(peers_->imap_client_commands().find("SELECT"), std::string::npos);
  EXPECT_EQ(peers_->folder_size(peers_->address("kopie"), kPass, kCopies), 2);
}

TEST_F(SentConfirmTest, OnAnAccountThatKeepsCopiesAMissingAttemptWasNotSentAndGoesBackToTheQueue) {
  deactivate({without_, polish_});
  // Never handed over before the first found message: it cannot be told whether copies were
  // kept then.
  Pair before_any = unconfirmed(copies_, "wczesny@klient.pl", "<nigdy-0@test.example>", 7200);
  long long found = delivered(copies_, "d@klient.pl", send_with_copy("dostarczona-1"));
  Pair lost = unconfirmed(copies_, "e@klient.pl", "<nigdy-1@test.example>");
  // Its send may still be waiting for the server's reply: never taken back.
  Pair in_flight = unconfirmed(copies_, "f@klient.pl", "<nigdy-2@test.example>", 1200, "sending");
  // A contact with a delivered message besides the lost attempt is not mailed again.
  long long twice = add_contact("t@klient.pl", "error", "unconfirmed");
  long long twice_delivered = add_sent(copies_, twice, "delivered", send_with_copy("dwa-1"), 1800);
  long long twice_lost = add_sent(copies_, twice, "unconfirmed", "<nigdy-4@test.example>", 1200);

  SentConfirmResult r = pass();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.confirmed, 0);
  EXPECT_EQ(r.not_sent, 2);
  EXPECT_EQ(r.still_unconfirmed, 2);
  EXPECT_EQ(*sent_row(found), json({{"delivery", "delivered"}, {"sent_check", "found"}}));
  EXPECT_NE(keeps_copies(copies_), "");
  EXPECT_FALSE(sent_row(lost.sent));
  EXPECT_EQ(contact(lost.contact),
            json({{"status", "pending"}, {"fail_reason", ""}, {"fail_kod", ""}, {"retry_at", ""}}));
  EXPECT_EQ(*sent_row(before_any.sent),
            json({{"delivery", "unconfirmed"}, {"sent_check", "absent"}}));
  EXPECT_EQ(contact(before_any.contact)["status"], "error");
  EXPECT_EQ(contact(before_any.contact)["fail_kod"], "unconfirmed");
  EXPECT_EQ(*sent_row(in_flight.sent), json({{"delivery", "unconfirmed"}, {"sent_check", ""}}));
  EXPECT_EQ(contact(in_flight.contact)["status"], "sending");
  EXPECT_FALSE(sent_row(twice_lost));
  EXPECT_EQ(*sent_row(twice_delivered), json({{"delivery", "delivered"}, {"sent_check", "found"}}));
  EXPECT_EQ(contact(twice)["status"], "error");
  std::vector<LogEntry> lines = log_lines("attempt_not_sent");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].param, json({{"email", "e@klient.pl"}}));
  EXPECT_EQ(lines[1].m,
            "The message to e@klient.pl was not sent (not in the sent-mail folder) - it goes back "
            "to the queue.");
}

TEST_F(SentConfirmTest, OnAnAccountWithoutCopiesAMissingAttemptStaysUnconfirmedAndIsNotAskedAgain) {
  deactivate({copies_, polish_});
  // Really sent, but this server keeps no copy of what it is given.
  long long looked = delivered(without_, "g@klient.pl", send_from(without_, "bez-kopii-1"));
  Pair attempt = unconfirmed(without_, "h@klient.pl", send_from(without_, "bez-kopii-2"));

  SentConfirmResult r = pass();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.confirmed + r.not_sent, 0);
  EXPECT_EQ(r.still_unconfirmed, 1);
  EXPECT_EQ(*sent_row(looked), json({{"delivery", "delivered"}, {"sent_check", "absent"}}));
  EXPECT_EQ(keeps_copies(without_), "");
  EXPECT_EQ(*sent_row(attempt.sent), json({{"delivery", "unconfirmed"}, {"sent_check", "absent"}}));
  EXPECT_EQ(contact(attempt.contact)["status"], "error");
  EXPECT_EQ(contact(attempt.contact)["fail_kod"], "unconfirmed");
  EXPECT_TRUE(client_sent("EXAMINE \"Sent\""));

  // Looked at once: later passes, a day later too, do not log in for it again. A session of
  // the test's own after them ends last, so Dovecot has logged theirs by the time it shows.
  auto sessions_reach = [&](size_t n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sessions_of("bez") < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return sessions_of("bez");
  };
  size_t after_first = sessions_reach(2);  // the folder made in SetUp, and the pass
  EXPECT_EQ(after_first, 2u);
  clock_.advance(86400);
  EXPECT_EQ(pass().still_unconfirmed, 1);
  EXPECT_EQ(pass().still_unconfirmed, 1);
  ASSERT_GE(peers_->folder_size(peers_->address("bez"), kPass, "Sent"), 0);
  EXPECT_EQ(sessions_reach(after_first + 1), after_first + 1);
  EXPECT_EQ(*sent_row(attempt.sent), json({{"delivery", "unconfirmed"}, {"sent_check", "absent"}}));
}

TEST_F(SentConfirmTest, AnAttemptLookedAtBeforeCopiesWereShownIsSettledOnceAnEarlierOneIsFound) {
  deactivate({without_, polish_});
  // The earlier attempt is still too young to be looked at when the later one is first looked
  // for; nothing before the later one was found yet, so its absence cannot mean "not sent".
  Pair earlier = unconfirmed(copies_, "o@klient.pl", send_with_copy("wczesniejsza-1"), 300);
  Pair later = unconfirmed(copies_, "p@klient.pl", "<nigdy-3@test.example>", 1200);
  SentConfirmResult r = pass();
  EXPECT_EQ(r.confirmed + r.not_sent, 0);
  EXPECT_EQ(*sent_row(later.sent), json({{"delivery", "unconfirmed"}, {"sent_check", "absent"}}));

  clock_.advance(SENT_CHECK_AFTER_S);
  r = pass();
  EXPECT_EQ(r.confirmed, 1);
  EXPECT_EQ(*sent_row(earlier.sent), json({{"delivery", "delivered"}, {"sent_check", "found"}}));
  // Found, the earlier one shows that copies were kept before the later one went out.
  r = pass();
  EXPECT_EQ(r.not_sent, 1);
  EXPECT_EQ(r.still_unconfirmed, 0);
  EXPECT_FALSE(sent_row(later.sent));
  EXPECT_EQ(contact(later.contact)["status"], "pending");
  // Settled for good: a further pass has nothing to do.
  r = pass();
  EXPECT_EQ(r.confirmed + r.not_sent, 0);
}

TEST_F(SentConfirmTest, AnAttemptYoungerThanTenMinutesIsNotLookedAt) {
  deactivate({without_, polish_});
  std::string id = send_with_copy("mloda-1");
  Pair young = unconfirmed(copies_, "i@klient.pl", id, SENT_CHECK_AFTER_S - 1);

  SentConfirmResult r = pass();
  EXPECT_EQ(r.confirmed, 0);
  EXPECT_EQ(r.still_unconfirmed, 1);
  EXPECT_EQ(*sent_row(young.sent), json({{"delivery", "unconfirmed"}, {"sent_check", ""}}));
  EXPECT_EQ(peers_->imap_client_commands().find(id), std::string::npos);

  clock_.advance(1);
  r = pass();
  EXPECT_EQ(r.confirmed, 1);
  EXPECT_EQ(*sent_row(young.sent), json({{"delivery", "delivered"}, {"sent_check", "found"}}));
  EXPECT_EQ(contact(young.contact)["status"], "sent");
}

TEST_F(SentConfirmTest, AHostileMessageIdFromTheDatabaseIsNeverSentToTheServer) {
  deactivate({without_, polish_});
  std::string good = send_with_copy("dobra-1");
  const std::vector<std::string> hostile = {
      "<x@y>\r\np1 DELETE \"Kopie\"",    "<zly\"@y> OR ALL",
      "<zaz\xC3\xB3\xC5\x82\xC4\x87@y>", "<back\\slash@y>",
      "<x@y>\np2 DELETE INBOX",
  };
  std::vector<Pair> rows;
  for (size_t i = 0; i < hostile.size(); ++i)
    rows.push_back(unconfirmed(copies_, "h" + std::to_string(i) + "@klient.pl", hostile[i]));
  Pair fine = unconfirmed(copies_, "ok@klient.pl", good);

  SentConfirmResult r = pass();
  EXPECT_EQ(r.confirmed, 1);
  EXPECT_EQ(r.still_unconfirmed, static_cast<long long>(hostile.size()));
  EXPECT_EQ(*sent_row(fine.sent), json({{"delivery", "delivered"}, {"sent_check", "found"}}));
  for (const Pair& p : rows) {
    EXPECT_EQ(*sent_row(p.sent), json({{"delivery", "unconfirmed"}, {"sent_check", ""}}));
    EXPECT_EQ(contact(p.contact)["status"], "error");
  }
  EXPECT_EQ(peers_->folder_size(peers_->address("kopie"), kPass, kCopies), 1);
  ASSERT_TRUE(client_sent(good));
  ASSERT_TRUE(client_sent("STATUS \"Kopie\""));
  std::string seen = peers_->imap_client_commands();
  for (const char* fragment : {"DELETE", "zly", "zaz", "back", "OR ALL"})
    EXPECT_EQ(seen.find(fragment), std::string::npos) << fragment << " in:\n" << seen;

  // Alone, they give no reason to log in at all.
  size_t before = sessions_of("kopie");
  clock_.advance(86400);
  EXPECT_EQ(pass().confirmed, 0);
  EXPECT_EQ(peers_->imap_client_commands(), seen) << "nothing new reached the server";
  EXPECT_EQ(sessions_of("kopie"), before);
}

TEST_F(SentConfirmTest, TheServersSentMarkIsFollowedAndAKnownNameServesWhereThereIsNone) {
  deactivate({without_});
  // The marked folder has a name nobody would guess; an unmarked "Sent" beside it is not it.
  ASSERT_EQ(peers_->create_folder(peers_->address("kopie"), kPass, "Sent"), "");
  std::string in_marked = send_with_copy("oznaczony-1");
  append_copy("kopie", "Sent", "<tylko-w-sent@test.example>");
  // Before the other one, so that nothing found earlier lets its absence mean "not sent".
  Pair decoy = unconfirmed(copies_, "k@klient.pl", "<tylko-w-sent@test.example>");
  Pair marked = unconfirmed(copies_, "j@klient.pl", in_marked);
  // No folder marked, but one with its Polish name, whose copies the mail client puts there.
  append_copy("polski", kPolish, "<polska-kopia@test.example>");
  Pair polish = unconfirmed(polish_, "l@klient.pl", "<polska-kopia@test.example>");

  SentConfirmResult r = pass();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.confirmed, 2);
  EXPECT_EQ(*sent_row(marked.sent), json({{"delivery", "delivered"}, {"sent_check", "found"}}));
  EXPECT_EQ(*sent_row(polish.sent), json({{"delivery", "delivered"}, {"sent_check", "found"}}));
  EXPECT_EQ(contact(polish.contact)["status"], "sent");
  // Only the marked folder was searched, so the copy beside it does not count.
  EXPECT_EQ(*sent_row(decoy.sent), json({{"delivery", "unconfirmed"}, {"sent_check", "absent"}}));
  EXPECT_TRUE(client_sent("EXAMINE \"Elementy wys&AUI-ane\""));
  EXPECT_EQ(peers_->imap_client_commands().find("EXAMINE \"Sent\""), std::string::npos);
}

TEST_F(SentConfirmTest, AnAccountThatCannotBeLookedAtLeavesItsAttemptsAndWaitsBeforeTryingAgain) {
  deactivate({copies_, without_, polish_});
  long long wrong = add_account("Zle haslo", "kopie", "niepoprawne");
  long long empty = add_account("Bez folderu", "pusty", kPass);
  Pair refused = unconfirmed(wrong, "m@klient.pl", "<zle-haslo@test.example>");
  Pair nowhere = unconfirmed(empty, "n@klient.pl", "<bez-folderu@test.example>");

  SentConfirmResult r = pass();
  EXPECT_EQ(r.confirmed + r.not_sent, 0);
  EXPECT_EQ(r.still_unconfirmed, 2);
  EXPECT_NE(r.error.find("Zle haslo: IMAP: Login denied"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(std::string("Bez folderu: ") + kImapNoSentFolder), std::string::npos)
      << r.error;
  for (const Pair& p : {refused, nowhere}) {
    EXPECT_EQ(*sent_row(p.sent), json({{"delivery", "unconfirmed"}, {"sent_check", ""}}));
    EXPECT_EQ(contact(p.contact)["fail_kod"], "unconfirmed");
  }
  EXPECT_FALSE(memory_.account_due(wrong, clock_.now() + SENT_CHECK_RETRY_S - 1));
  EXPECT_FALSE(memory_.account_due(empty, clock_.now() + SENT_CHECK_RETRY_S - 1));
  // The next pass within the wait leaves them alone and says nothing new.
  EXPECT_EQ(pass().error, "");
  clock_.advance(SENT_CHECK_RETRY_S);
  EXPECT_NE(pass().error, "");
}

}  // namespace
}  // namespace pellora
