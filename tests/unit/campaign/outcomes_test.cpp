// What the send step makes of each class of SMTP outcome, over a real database and the
// fixture's stand-in of the account's server: the contact's status, failure class and reason,
// the history row of the attempt, the hold of the campaign and its log line; the attempt that
// is in the history before the hand-over; retries with their waits; holds that end by
// themselves or by the user's resume; and the repair at start-up of sends cut short.
#include <gtest/gtest.h>

#include "campaign/failed_api.h"
#include "lists/delivery_journal_internal.h"
#include "lists/history.h"
#include "lists/api.h"
#include "storage/db_internal.h"
#include "campaign/pipeline.h"
#include "campaign/scheduler.h"
#include "campaign/scheduler_internal.h"
#include "harness/campaign_fixture.h"

namespace pellora {
namespace {

using test::delivered_send;
using test::local_moment;
using test::refused_send;

class OutcomeTest : public test::CampaignTest {
 protected:
  void tick() { _scheduler_tick(memory_); }

  long long list_of(int n, std::vector<long long>* ids) {
    long long lid = add_list("Lista", "GB");
    for (int i = 0; i < n; ++i)
      ids->push_back(add_contact(lid, "biuro" + std::to_string(i) + "@k.test",
                                 "K" + std::to_string(i), "role"));
    return lid;
  }

  json contact(long long id) {
    Db conn = db();
    return *conn.query_one(
        "SELECT status, fail_kod, fail_reason, tries, retry_at, bounced FROM contacts "
        "WHERE id = ?1",
        id);
  }
  std::vector<json> sent_rows() {
    Db conn = db();
    return conn.query("SELECT contact_id, delivery, message_id FROM sent ORDER BY id");
  }
  // Makes the prepared message due and runs one tick.
  void send_due() {
    make_due();
    tick();
    ASSERT_TRUE(_wait_engine_idle(60));
  }

  SchedulerMemory memory_;
};

TEST_F(OutcomeTest, EachClassDecidesTheContactTheHistoryAndTheHold) {
  struct Case {
    const char* what;
    SendResult answer;
    const char* status;    // the contact's afterwards
    const char* fail_kod;  // its failure class
    const char* delivery;  // the attempt's row, "" when none is left
    const char* hold;      // the campaign's hold, "" for none
    const char* log;       // the start of the newest send line
    bool bounced;
  };
  const std::string hard = "550 5.1.1 <biuro0@k.test>: Recipient address rejected: User unknown";
  const std::vector<Case> cases = {
      {"delivered", delivered_send(), "sent", "", "delivered", "", "Sent: ", false},
      {"hard refusal", refused_send(hard, OutcomeClass::HardBounce, SmtpStage::Rcpt), "error",
       "smtp_hard", "refused", "", "Address biuro0@k.test refused for good: 550 5.1.1", true},
      {"temporary refusal",
       refused_send("451 4.7.1 <biuro0@k.test>: Recipient address rejected: try later",
                    OutcomeClass::Soft, SmtpStage::Rcpt),
       "pending", "", "", "", "biuro0@k.test refused for now: 451 4.7.1", false},
      {"policy refusal of one",
       refused_send("554 5.7.1 <biuro0@k.test>: Relay access denied", OutcomeClass::Policy,
                    SmtpStage::Rcpt),
       "error", "smtp_policy", "", "", "Send error to biuro0@k.test: 554 5.7.1", false},
      {"message too big", refused_send("552 5.2.3 Message size exceeds fixed maximum"), "error",
       "smtp_message", "", "", "Send error to biuro0@k.test: 552 5.2.3", false},
      {"no confirmation of the final dot",
       refused_send("Timeout was reached", OutcomeClass::Unconfirmed, SmtpStage::Dot), "error",
       "unconfirmed", "unconfirmed", "", "The message to biuro0@k.test was handed over", false},
      {"connection refused",
       refused_send("Couldn't connect to server", OutcomeClass::AccountRetry, SmtpStage::Connect),
       "pending", "", "", "account", "Sending from account Konto k@firma.test held: ", false},
      {"login refused",
       refused_send("535 5.7.8 Error: authentication failed", OutcomeClass::AccountWait,
                    SmtpStage::Auth),
       "pending", "", "", "account_wait", "Sending from account Konto k@firma.test held: 535",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(
        "DELETE FROM sent; DELETE FROM contacts; DELETE FROM lists; DELETE FROM accounts; "
        "DELETE FROM suppressed;");
    reset_state();
    add_dead_account("k@firma.test");
    smtp_ = [&](const std::string&, const ComposedMail&) { return c.answer; };
    install_deps();
    std::vector<long long> ids;
    start_prepared(list_of(2, &ids));
    send_due();
    json row = contact(ids[0]);
    EXPECT_EQ(row["status"], c.status) << row.dump();
    EXPECT_EQ(row["fail_kod"], c.fail_kod) << row.dump();
    EXPECT_EQ(json_text(row, "bounced").empty(), !c.bounced) << row.dump();
    std::vector<json> rows = sent_rows();
    if (*c.delivery) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0]["delivery"], c.delivery);
      EXPECT_EQ(rows[0]["contact_id"], ids[0]);
    } else {
      EXPECT_TRUE(rows.empty()) << testing::PrintToString(rows);
    }
    std::optional<Hold> hold = run().hold;
    EXPECT_EQ(hold ? hold->kind : std::string(), c.hold);
    if (hold && std::string(c.hold) != "account_wait") {
      ASSERT_TRUE(hold->until.has_value());
      EXPECT_GT(*hold->until, clock_.now());
    }
    // The server's own words reach the contact's reason (or the hold, when the contact was not
    // at fault and goes back untouched) and the log.
    if (*c.hold) {
      EXPECT_EQ(row["fail_reason"], "");
    } else if (std::string(c.status) != "sent") {
      EXPECT_EQ(row["fail_reason"], c.answer.outcome.reply);
      if (hold) {
        EXPECT_EQ(hold->reason, c.answer.outcome.reply);
      }
    }
    ASSERT_FALSE(log_lines().empty());
    EXPECT_EQ(log_lines()[0].rfind(c.log, 0), 0u) << testing::PrintToString(log_lines());
    // A held campaign keeps the message for the same contact; otherwise the next is prepared.
    ASSERT_TRUE(current().has_value());
    EXPECT_EQ(current()->contact_id, *c.hold ? ids[0] : ids[1]);
  }
}

// A recipient refused for good at RCPT is kept out of every other list too.
TEST_F(OutcomeTest, HardRefusalKeepsTheAddressOutOfEveryList) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string&, const ComposedMail&) {
    return refused_send("550 5.1.1 <biuro0@k.test>: Recipient address rejected: User unknown",
                        OutcomeClass::HardBounce, SmtpStage::Rcpt);
  };
  install_deps();
  std::vector<long long> ids;
  start_prepared(list_of(1, &ids));
  long long other = add_list("Inna", "GB");
  long long twin = add_contact(other, "biuro0@k.test", "K0 inna", "role");
  send_due();
  EXPECT_EQ(contact(ids[0])["fail_kod"], "smtp_hard");
  EXPECT_NE(json_text(contact(twin), "bounced"), "");
  post(api_stop);
  EXPECT_EQ(start(other).status, 200);
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_FALSE(run().running);  // nothing on the other list may be written to
  EXPECT_TRUE(logged("List exhausted - no records left to send."));
}

// Sending a message opens no new database connection once the send step's own are open: each
// new one would parse the whole schema again, for every message.
TEST_F(OutcomeTest, SendStepKeepsItsConnections) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string&, const ComposedMail&) { return delivered_send(); };
  install_deps();
  std::vector<long long> ids;
  start_prepared(list_of(3, &ids));
  make_due();
  ASSERT_EQ(do_send(), SendEnd::Consumed);  // opens what the step keeps
  prepare_next();
  ASSERT_EQ(current()->contact_id, ids[1]);
  const long long before = _db_connections_opened();
  ASSERT_EQ(do_send(), SendEnd::Consumed);
  EXPECT_EQ(_db_connections_opened() - before, 0);
  EXPECT_EQ(contact(ids[1])["status"], "sent");
}

// The history holds the attempt, with the Message-ID the message carries, before the server
// has seen a byte of it.
TEST_F(OutcomeTest, AttemptIsInTheHistoryBeforeTheHandOver) {
  add_dead_account("k@firma.test");
  std::vector<json> seen;
  std::string message_id;
  smtp_ = [&](const std::string&, const ComposedMail& mail) {
    message_id = mail.message_id;
    seen = sent_rows();
    return delivered_send();
  };
  install_deps();
  std::vector<long long> ids;
  start_prepared(list_of(1, &ids));
  send_due();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["delivery"], "unconfirmed");
  EXPECT_EQ(seen[0]["message_id"], message_id);
  EXPECT_NE(message_id.find('@'), std::string::npos);
  EXPECT_EQ(sent_rows()[0]["delivery"], "delivered");
}

// A history that refuses the attempt's row means nothing is handed over: the contact stays in
// the queue and the campaign holds instead of sending a message it cannot account for.
TEST_F(OutcomeTest, RefusedHistoryWriteSendsNothingAndHolds) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string&, const ComposedMail&) { return delivered_send(); };
  install_deps();
  std::vector<long long> ids;
  start_prepared(list_of(1, &ids));
  exec(
      "CREATE TRIGGER no_sent BEFORE INSERT ON sent BEGIN SELECT RAISE(ABORT, 'dysk pelny'); "
      "END");
  send_due();
  EXPECT_EQ(submits_, 0);
  EXPECT_EQ(contact(ids[0])["status"], "pending");
  std::optional<Hold> hold = run().hold;
  ASSERT_TRUE(hold.has_value());
  EXPECT_EQ(hold->kind, "storage");
  EXPECT_NE(hold->reason.find("dysk pelny"), std::string::npos);
  // Once the history takes it again, the held message goes.
  exec("DROP TRIGGER no_sent");
  clock_.set(*hold->until);
  tick();
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_EQ(submits_, 1);
  EXPECT_EQ(contact(ids[0])["status"], "sent");
}

// A delivered message whose record cannot be written stays out of reach of a second send and
// reaches the history at the next start: the journal beside the database carries it there.
TEST_F(OutcomeTest, DeliveredMessageWhoseRecordFailsReachesTheHistoryAtTheNextStart) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string&, const ComposedMail&) { return delivered_send(); };
  install_deps();
  _set_delivery_sleep([](std::chrono::milliseconds) {});
  std::vector<long long> ids;
  start_prepared(list_of(2, &ids));
  // The attempt goes in; marking it delivered does not.
  exec(
      "CREATE TRIGGER no_mark BEFORE UPDATE OF delivery ON sent BEGIN SELECT RAISE(ABORT, "
      "'plik zajety'); END");
  send_due();
  _set_delivery_sleep(nullptr);
  EXPECT_EQ(contact(ids[0])["status"], "sending");  // reserved: nothing sends it again
  EXPECT_EQ(sent_rows()[0]["delivery"], "unconfirmed");
  ASSERT_EQ(count_lines("Could not record the message to biuro0@k.test ("), 1)
      << testing::PrintToString(log_lines());
  EXPECT_NE(log_lines()[1].find("plik zajety"), std::string::npos) << log_lines()[1];
  exec("DROP TRIGGER no_mark");
  // The next start.
  EXPECT_EQ(replay_delivery_journal().applied, 1);
  recover_stuck_sending();
  EXPECT_EQ(contact(ids[0])["status"], "sent");
  ASSERT_EQ(sent_rows().size(), 1u);
  EXPECT_EQ(sent_rows()[0]["delivery"], "delivered");
}

// Temporary refusals: the contact waits, longer each time, while the others go on; when only
// waiting contacts are left the campaign holds until the first is due instead of ending; the
// fourth refusal is final, with the server's reason.
TEST_F(OutcomeTest, TemporaryRefusalsRetryWithGrowingWaitsThenFail) {
  add_dead_account("k@firma.test");
  const std::string greylisted = "450 4.2.0 <biuro0@k.test>: Recipient address rejected: Greylisted";
  smtp_ = [&](const std::string& to, const ComposedMail&) {
    return to == "biuro0@k.test" ? refused_send(greylisted, OutcomeClass::Soft, SmtpStage::Rcpt)
                                 : delivered_send();
  };
  install_deps();
  save_settings({{"interval_min", "1"}, {"interval_max", "1"}});
  std::vector<long long> ids;
  start_prepared(list_of(2, &ids));
  send_due();  // biuro0 refused for now
  json row = contact(ids[0]);
  EXPECT_EQ(row["tries"], 1);
  std::optional<int64_t> first_retry = parse_iso_utc(json_text(row, "retry_at"));
  ASSERT_TRUE(first_retry.has_value()) << row.dump();
  EXPECT_NEAR(static_cast<double>(*first_retry) - clock_.now(), 5 * 60, 1);
  ASSERT_EQ(current()->contact_id, ids[1]);  // the next contact does not wait
  send_due();
  EXPECT_EQ(contact(ids[1])["status"], "sent");
  // Only the waiting contact is left: held until its time, not "list exhausted".
  EXPECT_TRUE(run().running);
  EXPECT_FALSE(current().has_value());
  ASSERT_TRUE(run().hold.has_value());
  EXPECT_EQ(run().hold->kind, "retry");
  EXPECT_DOUBLE_EQ(*run().hold->until, static_cast<double>(*first_retry));
  tick();
  EXPECT_FALSE(current().has_value());  // not yet due
  const double waits[] = {5 * 60, 15 * 60, 45 * 60};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    clock_.set(*run().hold->until);
    tick();  // the retry is due: prepared again
    ASSERT_TRUE(_wait_engine_idle(60));
    ASSERT_TRUE(current().has_value());
    ASSERT_EQ(current()->contact_id, ids[0]);
    send_due();
    if (n < 3) {
      row = contact(ids[0]);
      EXPECT_EQ(row["tries"], n + 1);
      EXPECT_NEAR(static_cast<double>(*parse_iso_utc(json_text(row, "retry_at"))) - clock_.now(),
                  waits[n], 1);
    }
  }
  row = contact(ids[0]);
  EXPECT_EQ(row["status"], "error");
  EXPECT_EQ(row["fail_kod"], "smtp_soft_final");
  EXPECT_EQ(row["fail_reason"], greylisted);
  EXPECT_EQ(row["tries"], 4);  // the final refusal counts too
  EXPECT_EQ(submits_, 5);
  EXPECT_FALSE(run().running);  // now the list is exhausted
}

// An outage holds the campaign with a growing back-off and the same message; nothing is sent
// during the hold, and the contact has used none of its tries when it finally goes.
TEST_F(OutcomeTest, AccountOutageHoldsWithGrowingBackOffAndSendsTheSameMessageAfter) {
  add_dead_account("k@firma.test");
  int outage = 3;
  smtp_ = [&](const std::string&, const ComposedMail&) {
    if (outage-- > 0)
      return refused_send("Couldn't connect to server", OutcomeClass::AccountRetry,
                          SmtpStage::Connect);
    return delivered_send();
  };
  install_deps();
  std::vector<long long> ids;
  start_prepared(list_of(2, &ids));
  send_due();
  const double waits[] = {60, 120, 240};
  for (double wait : waits) {
    SCOPED_TRACE(wait);
    std::optional<Hold> hold = run().hold;
    ASSERT_TRUE(hold && hold->kind == "account");
    EXPECT_DOUBLE_EQ(*hold->until - clock_.now(), wait);
    int before = submits_;
    clock_.advance(wait - 1);
    tick();
    EXPECT_EQ(submits_, before);  // still held
    clock_.advance(1);
    tick();
    ASSERT_TRUE(_wait_engine_idle(60));
    EXPECT_EQ(submits_, before + 1);
  }
  json row = contact(ids[0]);
  EXPECT_EQ(row["status"], "sent");
  EXPECT_EQ(row["tries"], 0);
  EXPECT_FALSE(run().hold.has_value());
}

// A refused login waits for the user: no time ends it, the user's resume does.
TEST_F(OutcomeTest, RefusedLoginWaitsForTheUsersResume) {
  add_dead_account("k@firma.test");
  bool fixed = false;
  smtp_ = [&](const std::string&, const ComposedMail&) {
    return fixed ? delivered_send()
                 : refused_send("535 5.7.8 Error: authentication failed", OutcomeClass::AccountWait,
                                SmtpStage::Auth);
  };
  install_deps();
  std::vector<long long> ids;
  start_prepared(list_of(1, &ids));
  send_due();
  clock_.advance(24 * 3600);
  tick();
  EXPECT_EQ(submits_, 1);
  ASSERT_TRUE(run().hold.has_value());
  EXPECT_EQ(run().hold->kind, "account_wait");
  json snap = run_snapshot();
  EXPECT_EQ(snap["hold"]["kind"], "account_wait");
  EXPECT_TRUE(snap["hold"]["until"].is_null());
  fixed = true;
  post(api_resume);
  EXPECT_FALSE(run().hold.has_value());
  tick();
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_EQ(contact(ids[0])["status"], "sent");
}

// The same policy refusal for recipient after recipient is the account's: the campaign waits
// for the user and the recipients refused before are back in the queue, untouched.
TEST_F(OutcomeTest, SamePolicyRefusalOnThreeRecipientsInARowHoldsTheAccount) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string& to, const ComposedMail&) {
    return refused_send("554 5.7.1 <" + to + ">: Sender blocked by policy",
                        OutcomeClass::Policy, SmtpStage::Rcpt);
  };
  install_deps();
  std::vector<long long> ids;
  start_prepared(list_of(4, &ids));
  send_due();
  send_due();
  EXPECT_EQ(contact(ids[0])["fail_kod"], "smtp_policy");
  EXPECT_EQ(contact(ids[1])["fail_kod"], "smtp_policy");
  send_due();
  for (int i = 0; i < 3; ++i) {
    json row = contact(ids[i]);
    EXPECT_EQ(row["status"], "pending") << i;
    EXPECT_EQ(row["fail_kod"], "") << i;
  }
  ASSERT_TRUE(run().hold.has_value());
  EXPECT_EQ(run().hold->kind, "account_wait");
  EXPECT_EQ(current()->contact_id, ids[2]);
}

// A message whose contact data breaks a header is never handed over and says why.
TEST_F(OutcomeTest, LineBreakInTheContactsDataIsAFaultToCorrect) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string&, const ComposedMail&) { return delivered_send(); };
  install_deps();
  long long lid = add_list("Lista", "GB", "Oferta dla {{firma}}");
  long long id = add_contact(lid, "biuro@k.test", "Firma\r\nBcc: ktos@zly.test", "role");
  start_prepared(lid);
  send_due();
  EXPECT_EQ(submits_, 0);
  json row = contact(id);
  EXPECT_EQ(row["status"], "error");
  EXPECT_EQ(row["fail_kod"], "smtp_line_break");
  EXPECT_TRUE(sent_rows().empty());
  // Trying it again corrects the data: the line break becomes a space, and the message goes.
  EXPECT_EQ(body_of(call(api_list_retry_failed, "{}", {std::to_string(lid)}))["count"], 1);
  {
    Db conn = db();
    EXPECT_EQ(conn.query_one("SELECT company FROM contacts WHERE id = ?1", id).value()["company"],
              "Firma Bcc: ktos@zly.test");
  }
  start_prepared(lid);
  send_due();
  EXPECT_EQ(submits_, 1);
  EXPECT_EQ(contact(id)["status"], "sent");
}

// Sends cut short by an abrupt end: the one whose attempt is in the history may have gone and
// waits for the user; the one that never reached the hand-over goes back to the queue.
TEST_F(OutcomeTest, StartUpRepairsSendsCutShort) {
  long long lid = add_list("Lista", "GB");
  long long handed = add_contact(lid, "a@k.test", "A", "role", "sending");
  long long before = add_contact(lid, "b@k.test", "B", "role", "sending");
  long long done = add_contact(lid, "c@k.test", "C", "role", "sent");
  exec("INSERT INTO sent(contact_id, list_id, email, ts, delivery, message_id) VALUES (" +
       std::to_string(handed) + ", " + std::to_string(lid) +
       ", 'a@k.test', '2026-12-23T08:00:00+00:00', 'unconfirmed', '<x@k.test>')");
  recover_stuck_sending();
  EXPECT_EQ(contact(handed)["status"], "error");
  EXPECT_EQ(contact(handed)["fail_kod"], "unconfirmed");
  EXPECT_EQ(contact(before)["status"], "pending");
  EXPECT_EQ(contact(done)["status"], "sent");
  EXPECT_TRUE(logged("1 message(s) interrupted at the previous shutdown while being handed over "
                     "are marked not confirmed. The program looks for them in the sent-mail "
                     "folder; they are not sent again without your decision."))
      << testing::PrintToString(log_lines());
  EXPECT_TRUE(logged("1 contact(s) interrupted at the previous shutdown before the hand-over go "
                     "back to the queue."));
}

// The daily-limit and working-hours holds say when they end.
TEST_F(OutcomeTest, GateHoldsSayWhenTheyEnd) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string&, const ComposedMail&) { return delivered_send(); };
  install_deps();
  // Wednesday 10:00 at UTC+1.
  save_settings({{"daily_cap", "1"}, {"warmup_on", "0"}});
  std::vector<long long> ids;
  start_prepared(list_of(3, &ids));
  send_due();
  make_due();
  tick();
  json snap = run_snapshot();
  ASSERT_TRUE(snap["hold"].is_object()) << snap.dump();
  EXPECT_EQ(snap["hold"]["kind"], "daily_limit");
  // Local midnight at UTC+1 is 23:00 UTC.
  EXPECT_EQ(snap["hold"]["until"], "2026-12-23T23:00:00+00:00");
  save_settings({{"daily_cap", "50"},
                 {"schedule_on", "1"},
                 {"work_start", "11"},
                 {"work_end", "12"},
                 {"work_days", "12345"}});
  tick();
  snap = run_snapshot();
  EXPECT_EQ(snap["hold"]["kind"], "hours");
  EXPECT_EQ(snap["hold"]["reason_kod"], "hold_hours");
  EXPECT_EQ(snap["hold"]["until"], "2026-12-23T10:00:00+00:00");  // 11:00 local
  // At 12:00 on a Friday the window opens again on Monday at 11:00.
  clock_.set(local_moment(2026, 12, 25, 12, 0, 0, kOffset));
  tick();
  EXPECT_EQ(run_snapshot()["hold"]["until"], "2026-12-28T10:00:00+00:00");
  clock_.set(local_moment(2026, 12, 28, 11, 0, 0, kOffset));
  tick();
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_TRUE(run_snapshot()["hold"].is_null());
  EXPECT_EQ(contact(ids[1])["status"], "sent");
}

// "No API key" is said once per run of a campaign, not before every message.
TEST_F(OutcomeTest, MissingKeyIsLoggedOncePerRun) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string&, const ComposedMail&) { return delivered_send(); };
  install_deps();
  std::vector<long long> ids;
  long long lid = list_of(3, &ids);
  start_prepared(lid);
  send_due();
  send_due();
  const std::string no_key =
      "No API key - the plain template was sent without AI personalization. Enter a key in "
      "settings.";
  int n = 0;
  for (const std::string& l : log_lines()) n += l == no_key;
  EXPECT_EQ(n, 1);
  post(api_stop);
  start_prepared(lid);
  n = 0;
  for (const std::string& l : log_lines()) n += l == no_key;
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

// The failed contacts by reason, and putting them back: everything but the hard bounces, all
// at once or one reason at a time.
TEST_F(OutcomeTest, FailedContactsAreListedByReasonAndComeBackOnTheUsersWord) {
  long long lid = add_list("Lista", "GB");
  auto failed = [&](const std::string& email, const std::string& kod, const std::string& reason,
                    const std::string& bounced = "") {
    long long id = add_contact(lid, email, "F", "role", "error");
    Db conn = db();
    conn.run("UPDATE contacts SET fail_kod = ?2, fail_reason = ?3, bounced = ?4, tries = 4 "
             "WHERE id = ?1",
             id, kod, reason, bounced);
    return id;
  };
  long long soft1 = failed("a@k.test", "smtp_soft_final", "452 4.2.2 Mailbox full");
  long long soft2 = failed("b@k.test", "smtp_soft_final", "452 4.2.2 Mailbox full");
  long long unconf = failed("c@k.test", "unconfirmed", "Timeout was reached");
  long long hard = failed("d@k.test", "smtp_hard", "550 5.1.1 User unknown",
                          "2026-12-23T08:00:00+00:00");
  long long other_list = add_list("Inna", "GB");
  add_contact(other_list, "e@k.test", "E", "role", "error");

  const std::string l = std::to_string(lid);
  json b = body_of(call(api_list_failed, "", {l}));
  EXPECT_EQ(b["total"], 3);
  EXPECT_EQ(b["bounced"], 1);
  ASSERT_EQ(b["reasons"].size(), 2u) << b.dump();
  EXPECT_EQ(b["reasons"][0]["fail_kod"], "smtp_soft_final");
  EXPECT_EQ(b["reasons"][0]["count"], 2);
  EXPECT_EQ(b["reasons"][0]["reason"], "452 4.2.2 Mailbox full");
  EXPECT_EQ(b["contacts"].size(), 3u);

  EXPECT_EQ(body_of(call(api_list_retry_failed, json({{"fail_kod", "unconfirmed"}}).dump(), {l}))
                ["count"],
            1);
  EXPECT_EQ(status_of(unconf), "pending");
  EXPECT_EQ(status_of(soft1), "error");

  EXPECT_EQ(body_of(call(api_list_retry_failed, "{}", {l}))["count"], 2);
  for (long long id : {soft1, soft2}) {
    Db conn = db();
    json row = *conn.query_one("SELECT status, tries, fail_kod FROM contacts WHERE id = ?1", id);
    EXPECT_EQ(row["status"], "pending");
    EXPECT_EQ(row["tries"], 0);
    EXPECT_EQ(row["fail_kod"], "");
  }
  EXPECT_EQ(status_of(hard), "error");  // never written to again
  EXPECT_TRUE(logged("2 failed contacts of list 'Lista' put back to be sent."));

  EXPECT_EQ(call(api_list_retry_failed, "{}", {"999"}).status, 400);
  EXPECT_EQ(call(api_list_failed, "", {"999"}).status, 400);
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

// Every message that may have gone out is in the history, the report and the export, each with
// what is known of its delivery.
TEST_F(OutcomeTest, HistoryReportAndExportTellDeliveredUnconfirmedAndRefusedApart) {
  add_dead_account("k@firma.test");
  smtp_ = [&](const std::string& to, const ComposedMail&) {
    if (to == "biuro1@k.test")
      return refused_send("Timeout was reached", OutcomeClass::Unconfirmed, SmtpStage::Dot);
    if (to == "biuro2@k.test")
      return refused_send("550 5.1.1 <biuro2@k.test>: User unknown", OutcomeClass::HardBounce,
                          SmtpStage::Rcpt);
    return delivered_send();
  };
  install_deps();
  std::vector<long long> ids;
  long long lid = list_of(4, &ids);
  start_prepared(lid);
  for (int i = 0; i < 3; ++i) send_due();

  json sent = body_of(call(api_sent_list));
  ASSERT_EQ(sent["sent"].size(), 3u) << sent.dump();
  EXPECT_EQ(sent["sent"][0]["delivery"], "delivered");
  EXPECT_EQ(sent["sent"][1]["delivery"], "unconfirmed");
  EXPECT_EQ(sent["sent"][2]["delivery"], "refused");

  std::string report = report_csv("", "");
  EXPECT_NE(report.find("biuro0@k.test;"), std::string::npos);
  for (const char* state : {";delivered\r\n", ";unconfirmed\r\n", ";refused\r\n"})
    EXPECT_NE(report.find(state), std::string::npos) << state << report;

  std::string exported = export_list_csv(lid);
  EXPECT_NE(exported.find("biuro0@k.test,,,,role,sent,,,delivered\r\n"), std::string::npos)
      << exported;
  EXPECT_NE(exported.find("biuro1@k.test,,,,role,error,,,unconfirmed\r\n"), std::string::npos);
  EXPECT_NE(exported.find("biuro2@k.test,,,,role,error,,,refused\r\n"), std::string::npos);
  EXPECT_NE(exported.find("biuro3@k.test,,,,role,pending,,,\r\n"), std::string::npos);
}

}  // namespace
}  // namespace pellora
