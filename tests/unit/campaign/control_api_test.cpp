// The campaign control routes over a real database with the engine's outside parties replaced:
// the start refusals and their order, pause and resume keeping the time that was left, edits of
// the prepared message, skip (also of a message gone stale), send-now and rewriting the body
// (also when the message was replaced meanwhile), and the snapshot keeping every secret inside.
#include "campaign/control_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "campaign/api.h"
#include "campaign/scheduler.h"
#include "campaign/scheduler_internal.h"
#include "harness/campaign_fixture.h"

namespace pellora {
namespace {

constexpr const char* kAlreadyRunning =
    "A campaign is already running. Stop it before starting another.";
constexpr const char* kNoAccount = "No e-mail account configured. Add one in Settings.";
constexpr const char* kNoSuchList = "No such list.";
constexpr const char* kTplEmpty =
    "The template e-mail for this list is empty. Fill it in at step 2.";
constexpr const char* kFooterEmpty =
    "The signature for this list is empty. The law requires sender identification. Fill it in "
    "at step 2.";
constexpr const char* kNoQueue = "No message in the queue.";
constexpr const char* kNotRunning = "The campaign is not running.";

class ControlTest : public test::CampaignTest {
 protected:
  // A list of the given market with a role address, a person's address and another role address.
  long long three_contacts(const std::string& market, long long* first = nullptr,
                           long long* second = nullptr, long long* third = nullptr) {
    long long lid = add_list("Hurtownie", market);
    long long a = add_contact(lid, "biuro@alfa.test", "Hurtownia Alfa", "role");
    long long b = add_contact(lid, "jan.nowak@beta.test", "", "named");
    long long c = add_contact(lid, "info@gamma.test", "Gamma", "role");
    if (first) *first = a;
    if (second) *second = b;
    if (third) *third = c;
    return lid;
  }
  void expect_refused(const Reply& r, const std::string& text, const std::string& what) {
    EXPECT_EQ(r.status, 400) << what;
    json b = body_of(r);
    EXPECT_EQ(b["ok"], false) << what;
    EXPECT_EQ(b["error"], text) << what;
  }
  void expect_nothing_started(const std::string& what) {
    EXPECT_TRUE(_wait_engine_idle(30)) << what;
    RunState s = run();
    EXPECT_FALSE(s.current.has_value()) << what;
    EXPECT_EQ(setting("_active_list"), "") << what;
    EXPECT_EQ(count_lines("Campaign start:"), 0) << what;
    EXPECT_EQ(count_lines("WARNING: campaign"), 0) << what;
  }
};

// Each step removes the reason of the refusal before it, so every refusal is shown to come
// before the next one in the order of the checks.
TEST_F(ControlTest, StartRefusalsComeInTheirOrder) {
  const long long missing = 4242;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.running = true;
  }
  expect_refused(start(missing), kAlreadyRunning, "already running, nothing else there");
  EXPECT_TRUE(run().running);
  reset_state();

  expect_refused(start(missing), kNoAccount, "no account at all");
  add_dead_account("wylaczone@firma.test", "", /*active=*/false);
  expect_refused(start(missing), kNoAccount, "only an inactive account");
  save_account({{"label", "Bez hasla"},
                {"smtp_host", "127.0.0.1"},
                {"smtp_user", "bezhasla@firma.test"},
                {"smtp_pass", ""},
                {"active", true}});
  expect_refused(start(missing), kNoAccount, "an account without a password");
  save_account({{"label", "Bez serwera"},
                {"smtp_host", ""},
                {"smtp_user", "bezserwera@firma.test"},
                {"smtp_pass", "Haslo-1"},
                {"active", true}});
  expect_refused(start(missing), kNoAccount, "an account without a host");
  save_settings({{"smtp_host", "127.0.0.1"}, {"smtp_user", "plaskie@firma.test"}});
  expect_refused(start(missing), kNoAccount, "flat settings without a password");

  // Complete flat settings are enough to pass the account check.
  save_settings({{"smtp_pass", "Haslo-Plaskie-1"}});
  expect_refused(start(missing), kNoSuchList, "flat settings, missing list");
  save_settings({{"smtp_host", ""}});
  add_dead_account("konto@firma.test");
  expect_refused(start(missing), kNoSuchList, "account, missing list");

  long long blank = add_list("Pusta", "GB", "Temat", "  \n\t ", "");
  add_contact(blank, "biuro@alfa.test", "Alfa");
  expect_refused(start(blank), kTplEmpty, "blank body and empty footer");

  // The settings footer that a send falls back to does not count for the start.
  save_settings({{"footer", "Biuro Testowe sp. z o.o., ul. Polna 1, Krakow"}});
  long long no_footer = add_list("Bez stopki", "GB", "Temat", "Tresc", "  \n ");
  add_contact(no_footer, "biuro@alfa.test", "Alfa");
  expect_refused(start(no_footer), kFooterEmpty, "blank own footer, settings footer set");

  long long optin = three_contacts("PL");
  for (std::optional<bool> override : {std::optional<bool>(), std::optional<bool>(false)}) {
    Reply r = start(optin, override);
    EXPECT_EQ(r.status, 400);
    json b = body_of(r);
    EXPECT_EQ(b["ok"], false);
    EXPECT_EQ(b["needs_override"], true);
    EXPECT_NE(b["error"].get<std::string>().find("opt-in"), std::string::npos) << b.dump();
  }
  EXPECT_FALSE(run().running);
  expect_nothing_started("after every refusal");
}

TEST_F(ControlTest, OptInRefusalSpeaksTheInterfaceLanguage) {
  add_dead_account("konto@firma.test");
  long long optin = three_contacts("PL");
  const std::string en =
      "Poland: opt-in market (Prawo komunikacji elektronicznej, art. 398). Sending without "
      "recipient consent breaks the law there. Tick the confirmation to send anyway - role "
      "addresses only.";
  const std::string pl =
      "Polska: rynek opt-in (Prawo komunikacji elektronicznej, art. 398). Wysylka bez zgody "
      "odbiorcy narusza tam prawo. Zaznacz potwierdzenie, zeby wyslac mimo to - tylko na adresy "
      "rolowe.";
  for (const auto& [lang, text] :
       {std::pair<std::string, std::string>{"en", en}, {"pl", pl}, {"de", en}}) {
    save_settings({{"lang", lang}});
    Reply r = start(optin);
    EXPECT_EQ(r.status, 400) << lang;
    json b = body_of(r);
    EXPECT_EQ(b["needs_override"], true) << lang;
    EXPECT_EQ(b["error"], text) << lang;
  }
  expect_nothing_started("opt-in refused");
}

TEST_F(ControlTest, StartPreparesTheFirstMessageAndRemembersTheCampaign) {
  add_dead_account("konto@firma.test");
  long long first = 0;
  long long lid = three_contacts("GB", &first);
  double t0 = clock_.now();
  Reply r = start(lid);
  ASSERT_EQ(r.status, 200) << r.body;
  // The account has no IMAP server: the start goes ahead and says that nobody reads replies.
  EXPECT_EQ(body_of(r), json({{"ok", true},
                              {"warnings", {"Konto wysylki nie ma serwera IMAP - odpowiedzi z "
                                            "prosba o wypisanie i odbicia nie beda odczytywane."}},
                              {"warnings_kod", {"start_no_imap"}}}));
  ASSERT_TRUE(_wait_engine_idle(60));

  RunState s = run();
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(s.list_id, lid);
  EXPECT_FALSE(s.override);
  ASSERT_TRUE(s.current.has_value());
  EXPECT_EQ(s.current->contact_id, first);
  EXPECT_EQ(s.current->company, "Hurtownia Alfa");
  EXPECT_EQ(s.current->email, "biuro@alfa.test");
  EXPECT_EQ(s.current->addr_type, "role");
  EXPECT_EQ(s.current->subject, "Oferta dla Hurtownia Alfa");
  // No key: the filled template.
  EXPECT_EQ(s.current->body, "Dzien dobry, piszemy do Hurtownia Alfa.");
  // The draw at its lower end: interval_min of 5 minutes.
  EXPECT_DOUBLE_EQ(s.next_at, t0 + 300);
  EXPECT_DOUBLE_EQ(s.remaining, 300);
  EXPECT_EQ(setting("_active_list"), std::to_string(lid));
  EXPECT_EQ(setting("_active_override"), "0");
  EXPECT_TRUE(logged("Campaign start: Hurtownie (Wielka Brytania)"));
  EXPECT_TRUE(
      logged("No API key - the plain template was sent without AI personalization. "
             "Enter a key in settings."));
  EXPECT_EQ(status_of(first), "pending");  // preparing reserves nothing

  // A second start while this one runs.
  expect_refused(start(lid), kAlreadyRunning, "second start");
  EXPECT_EQ(count_lines("Campaign start:"), 1);
}

TEST_F(ControlTest, OptInStartWithOverrideWritesToRoleAddressesOnly) {
  add_dead_account("konto@firma.test");
  long long lid = add_list("Hurtownie", "PL");
  add_contact(lid, "jan.nowak@beta.test", "Beta", "named");
  long long role = add_contact(lid, "biuro@alfa.test", "Alfa", "role");
  start_prepared(lid, /*override=*/true);
  RunState s = run();
  EXPECT_TRUE(s.override);
  EXPECT_EQ(s.current->contact_id, role);
  EXPECT_EQ(setting("_active_override"), "1");
  EXPECT_TRUE(
      logged("WARNING: campaign 'Hurtownie' started on an opt-in market (Polska) "
             "overriding the warning. Role addresses only."));
  EXPECT_EQ(count_lines("Campaign start:"), 0);
}

TEST_F(ControlTest, PauseFreezesTheRemainderAndResumeMakesItDueThatLongAfter) {
  add_dead_account("konto@firma.test");
  long long first = 0;
  start_prepared(three_contacts("GB", &first));
  clock_.advance(210);  // 90 of the 300 seconds left
  EXPECT_EQ(body_of(post(api_pause)), json({{"ok", true}}));
  RunState s = run();
  EXPECT_TRUE(s.paused);
  EXPECT_TRUE(s.running);
  EXPECT_DOUBLE_EQ(s.remaining, 90);
  EXPECT_EQ(log_lines().front(), "Paused.");

  // Ten minutes pass; the scheduler looks every so often and neither sends nor counts down.
  SchedulerMemory memory;
  for (int i = 0; i < 10; ++i) {
    clock_.advance(60);
    _scheduler_tick(memory);
  }
  EXPECT_DOUBLE_EQ(run().remaining, 90);
  EXPECT_EQ(status_of(first), "pending");
  EXPECT_EQ(body_of(call(api_state))["run"]["remaining"], 90);

  EXPECT_EQ(body_of(post(api_resume)), json({{"ok", true}}));
  s = run();
  EXPECT_FALSE(s.paused);
  EXPECT_DOUBLE_EQ(s.next_at, clock_.now() + 90);
  EXPECT_EQ(s.current->contact_id, first);
  EXPECT_EQ(log_lines().front(), "Resumed.");
}

TEST_F(ControlTest, PauseAndResumeWithNothingToChangeStillSaySo) {
  EXPECT_EQ(post(api_pause).status, 200);
  EXPECT_FALSE(run().paused);  // nothing runs, so nothing is paused
  EXPECT_EQ(post(api_resume).status, 200);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Resumed.", "Paused."}));

  add_dead_account("konto@firma.test");
  start_prepared(three_contacts("GB"));
  double due = run().next_at;
  clock_.advance(100);
  EXPECT_EQ(post(api_resume).status, 200);  // not paused: the due time stays
  EXPECT_DOUBLE_EQ(run().next_at, due);
}

TEST_F(ControlTest, StopEndsTheCampaignAndForgetsItForAutoResume) {
  add_dead_account("konto@firma.test");
  long long lid = three_contacts("GB");
  start_prepared(lid);
  EXPECT_EQ(post(api_pause).status, 200);
  EXPECT_EQ(body_of(post(api_stop)), json({{"ok", true}}));
  RunState s = run();
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.paused);
  EXPECT_FALSE(s.current.has_value());
  EXPECT_DOUBLE_EQ(s.remaining, 0);
  EXPECT_EQ(s.list_id, lid);  // the last list stays known
  EXPECT_EQ(setting("_active_list"), "");
  EXPECT_EQ(log_lines().front(), "Campaign stopped.");
}

TEST_F(ControlTest, UnreadableBodyIsRefusedBeforeAnythingChanges) {
  add_dead_account("konto@firma.test");
  long long a = 0;
  start_prepared(three_contacts("GB", &a));
  const std::vector<std::pair<const char*, Handler>> routes = {
      {"pause", api_pause},       {"resume", api_resume},     {"stop", api_stop},
      {"skip", api_skip},         {"send now", api_send_now}, {"regenerate", api_regen},
      {"edit", api_edit_current}, {"start", api_start},
  };
  size_t lines = log_lines().size();
  for (const auto& [what, handler] : routes) {
    for (const char* body : {"[1, 2, 3]", "{\"subject\": ", "\"tekst\""}) {
      SCOPED_TRACE(std::string(what) + " with " + body);
      Reply r = call(handler, body);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(body_of(r)["ok"], false);
    }
  }
  ASSERT_TRUE(_wait_engine_idle(60));
  RunState s = run();
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.paused);
  ASSERT_TRUE(s.current.has_value());
  EXPECT_EQ(s.current->contact_id, a);
  EXPECT_EQ(s.current->subject, "Oferta dla Hurtownia Alfa");
  EXPECT_EQ(status_of(a), "pending");
  EXPECT_EQ(setting("_active_list"), std::to_string(run().list_id.value_or(-1)));
  EXPECT_EQ(log_lines().size(), lines);
}

TEST_F(ControlTest, EditReplacesOnlyTheMembersItCarries) {
  add_dead_account("konto@firma.test");
  start_prepared(three_contacts("GB"));
  struct Step {
    json body;
    std::string subject, text;
  };
  const std::string subject0 = "Oferta dla Hurtownia Alfa";
  const std::string body0 = "Dzien dobry, piszemy do Hurtownia Alfa.";
  std::vector<Step> steps = {
      {json::object(), subject0, body0},
      {{{"body", "Poprawiona tresc."}}, subject0, "Poprawiona tresc."},
      {{{"subject", ""}}, "", "Poprawiona tresc."},
      {{{"subject", "Nowy temat"}, {"body", ""}}, "Nowy temat", ""},
      {{{"subject", "Temat"}, {"body", "Tresc"}, {"inne", "x"}}, "Temat", "Tresc"},
  };
  // Editing works the same while paused.
  for (bool paused : {false, true}) {
    if (paused) post(api_pause);
    for (const Step& st : steps) {
      Reply r = post(api_edit_current, st.body);
      EXPECT_EQ(r.status, 200) << st.body.dump();
      std::optional<PreparedMessage> m = current();
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->subject, st.subject) << st.body.dump();
      EXPECT_EQ(m->body, st.text) << st.body.dump();
      EXPECT_EQ(m->email, "biuro@alfa.test");
    }
    post(api_edit_current, {{"subject", subject0}, {"body", body0}});
  }
}

TEST_F(ControlTest, WithoutAPreparedMessageTheMessageRoutesRefuse) {
  struct Case {
    const char* what;
    Handler handler;
    json body;
    const char* error;
  };
  std::vector<Case> cases = {
      {"edit", api_edit_current, {{"subject", "x"}}, kNoQueue},
      {"skip", api_skip, json::object(), kNoQueue},
      {"regenerate", api_regen, json::object(), kNoQueue},
      {"send now", api_send_now, json::object(), kNotRunning},
  };
  // Nothing runs; then a campaign runs whose first message is not prepared yet.
  for (bool running : {false, true}) {
    {
      std::lock_guard<std::mutex> lock(_state_lock);
      STATE.running = running;
      STATE.list_id = 1;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (running ? " (running)" : " (idle)"));
      expect_refused(post(c.handler, c.body), c.error, c.what);
    }
  }
  EXPECT_EQ(ai_calls_, 0);
  EXPECT_EQ(count_lines("Skipped"), 0);
}

TEST_F(ControlTest, SkipMarksTheContactAndPreparesTheNext) {
  add_dead_account("konto@firma.test");
  long long a = 0, b = 0, c = 0;
  long long lid = three_contacts("GB", &a, &b, &c);
  start_prepared(lid);

  EXPECT_EQ(body_of(post(api_skip)), json({{"ok", true}, {"skipped", true}}));
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_EQ(status_of(a), "skipped");
  EXPECT_TRUE(logged("Skipped: Hurtownia Alfa"));
  ASSERT_TRUE(current().has_value());
  EXPECT_EQ(current()->contact_id, b);

  // No company: the address names it.
  EXPECT_EQ(body_of(post(api_skip)), json({{"ok", true}, {"skipped", true}}));
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_EQ(status_of(b), "skipped");
  EXPECT_TRUE(logged("Skipped: jan.nowak@beta.test"));
  EXPECT_EQ(current()->contact_id, c);

  // The last one: the list is exhausted and the campaign ends.
  EXPECT_EQ(post(api_skip).status, 200);
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_EQ(status_of(c), "skipped");
  EXPECT_FALSE(run().running);
  EXPECT_FALSE(current().has_value());
  EXPECT_EQ(log_lines().front(), "List exhausted - no records left to send.");
  EXPECT_EQ(setting("_active_list"), "");
  EXPECT_EQ(count_lines("Skipped: "), 3);
}

TEST_F(ControlTest, SkipOfAStaleMessageLeavesItsContactAndPreparesTheNext) {
  add_dead_account("konto@firma.test");
  long long a = 0, b = 0;
  start_prepared(three_contacts("GB", &a, &b));
  // The contact went out (or failed) while its message stayed prepared.
  for (const char* status : {"sent", "error", "unsub"}) {
    SCOPED_TRACE(status);
    long long stale = current()->contact_id;
    {
      Db conn = db();
      conn.run("UPDATE contacts SET status = ?1 WHERE id = ?2", status, stale);
    }
    EXPECT_EQ(body_of(post(api_skip)), json({{"ok", true}, {"skipped", false}}));
    ASSERT_TRUE(_wait_engine_idle(60));
    EXPECT_EQ(status_of(stale), status);
    EXPECT_EQ(count_lines("Skipped"), 0);
    if (run().running) {
      ASSERT_TRUE(current().has_value());
      EXPECT_NE(current()->contact_id, stale);
    }
  }
  EXPECT_FALSE(run().running);  // three stale skips used up the three contacts
}

TEST_F(ControlTest, SendNowDuringAPauseSendsPreparesTheNextAndStaysPaused) {
  add_dead_account("konto@firma.test");
  long long a = 0, b = 0;
  start_prepared(three_contacts("GB", &a, &b));
  post(api_pause);
  Reply r = post(api_send_now);
  EXPECT_EQ(body_of(r), json({{"ok", true}}));
  ASSERT_TRUE(_wait_engine_idle(60));
  // The stand-in server refuses the message for its content: final for the contact.
  EXPECT_EQ(status_of(a), "error");
  EXPECT_EQ(count_lines("Send error to biuro@alfa.test: "), 1)
      << testing::PrintToString(log_lines());
  RunState s = run();
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.paused);
  ASSERT_TRUE(s.current.has_value());
  EXPECT_EQ(s.current->contact_id, b);
  EXPECT_EQ(status_of(b), "pending");
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sent"), 0);
}

// A start warns only when some account that may send the list's messages has no inbox to read.
TEST_F(ControlTest, StartWarnsOfAnUnreadInboxOnlyForTheAccountsThatSend) {
  struct Case {
    const char* what;
    std::vector<std::string> imap;  // one account each: its IMAP host
    int assigned;                   // index of the list's account, -1 for rotation
    bool warned;
  };
  const std::vector<Case> cases = {
      {"one account with IMAP", {"imap.firma.test"}, -1, false},
      {"rotation over one with and one without", {"imap.firma.test", ""}, -1, true},
      {"assigned to the one with IMAP", {"imap.firma.test", ""}, 0, false},
      {"assigned to the one without", {"imap.firma.test", ""}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM accounts; DELETE FROM contacts; DELETE FROM lists;");
    std::vector<long long> accs;
    for (size_t i = 0; i < c.imap.size(); ++i)
      accs.push_back(add_dead_account("konto" + std::to_string(i) + "@firma.test", c.imap[i]));
    long long lid = three_contacts("GB");
    if (c.assigned >= 0) {
      Db conn = db();
      conn.run("UPDATE lists SET account_id = ?1 WHERE id = ?2", accs[c.assigned], lid);
    }
    Reply r = start(lid);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r)["warnings_kod"].size(), c.warned ? 1u : 0u) << r.body;
    ASSERT_TRUE(_wait_engine_idle(60));
    post(api_stop);
  }
}

// Outside the working hours and with a bounce rate far over the threshold, send-now sends the
// prepared message before its due time: the user is there. The day's allowance used up is
// passed only when the user confirms, and the log says so.
TEST_F(ControlTest, SendNowPassesHoursAndDueTimeButAsksAtTheDailyLimit) {
  long long acc = add_dead_account("konto@firma.test");
  long long old_list = add_list("Stara", "GB");
  for (int i = 0; i < 30; ++i) {
    long long c =
        add_contact(old_list, "stary" + std::to_string(i) + "@k.test", "S", "role", "sent");
    Db conn = db();
    conn.run("UPDATE contacts SET bounced = '2026-12-23T08:00:00+00:00' WHERE id = ?1", c);
    conn.run(
        "INSERT INTO sent(contact_id, list_id, email, subject, ts, account_id) "
        "VALUES(?1, ?2, 'x@k.test', 'Oferta', ?3, ?4)",
        c, old_list, iso_utc(static_cast<int64_t>(clock_.now()) - 60), acc);
  }
  save_settings({{"schedule_on", "1"}, {"work_days", "6"}, {"daily_cap", "1"}});
  long long a = 0, b = 0;
  start_prepared(three_contacts("GB", &a, &b));
  ASSERT_GT(run().next_at, clock_.now());
  Reply asked = post(api_send_now);
  EXPECT_EQ(asked.status, 400);
  json ab = body_of(asked);
  EXPECT_EQ(ab["needs_confirm"], true) << asked.body;
  EXPECT_EQ(ab["error_kod"], "send_now_over_limit");
  EXPECT_EQ(ab["reason_kod"], "hold_budget_all") << asked.body;
  EXPECT_EQ(submits_, 0);
  EXPECT_EQ(status_of(a), "pending");

  EXPECT_EQ(post(api_send_now, {{"confirm", true}}).status, 200);
  ASSERT_TRUE(_wait_engine_idle(60));
  EXPECT_EQ(submits_, 1);
  EXPECT_EQ(status_of(a), "error");
  EXPECT_EQ(count_lines("Send error to biuro@alfa.test: "), 1);
  EXPECT_EQ(count_lines("Send now past the limit ("), 1) << testing::PrintToString(log_lines());
  EXPECT_EQ(count_lines("Send now outside the sending hours ("), 1);
  EXPECT_EQ(current()->contact_id, b);
  EXPECT_EQ(count_lines("Held: "), 0);
  EXPECT_EQ(count_lines("STOPPED: "), 0);
}

// A preparation still writing when the campaign is stopped (and perhaps started again) must not
// put its message into the state afterwards.
TEST_F(ControlTest, PreparationThatEndsAfterAStopPublishesNothing) {
  save_settings({{"api_key", "sk-test-klucz-1234567890"}});
  add_dead_account("konto@firma.test");
  long long a = 0;
  long long lid = three_contacts("GB", &a);
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "stopped and started again" : "stopped");
    int held_call = ai_calls_ + 1;
    auto hold = hold_ai_call(held_call);
    ASSERT_EQ(start(lid).status, 200);
    ASSERT_TRUE(hold->wait_arrived());
    EXPECT_EQ(post(api_stop).status, 200);
    if (restart) {
      ASSERT_EQ(start(lid).status, 200);
      ASSERT_TRUE(wait_until([] { return current().has_value(); }));
    }
    hold->open();
    ASSERT_TRUE(_wait_engine_idle(60));
    ai_hook_ = nullptr;
    RunState s = run();
    EXPECT_EQ(s.running, restart);
    if (restart) {
      ASSERT_TRUE(s.current.has_value());
      EXPECT_EQ(s.current->contact_id, a);
      EXPECT_EQ(s.current->body, "Tekst uslugi numer " + std::to_string(held_call + 1) + ".");
      EXPECT_EQ(post(api_stop).status, 200);
    } else {
      EXPECT_FALSE(s.current.has_value());
      EXPECT_DOUBLE_EQ(s.remaining, 0);
    }
  }
}

class RegenerateTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    save_settings({{"api_key", "sk-test-klucz-1234567890"}});
    add_dead_account("konto@firma.test");
  }
};

TEST_F(RegenerateTest, NewBodyForTheSameContactSubjectKept) {
  long long a = 0;
  start_prepared(three_contacts("GB", &a));
  EXPECT_EQ(current()->body, "Tekst uslugi numer 1.");
  EXPECT_TRUE(logged("AI (anthropic): 21 chars in 0.0s"));
  post(api_edit_current, {{"subject", "Temat poprawiony"}});

  Reply r = post(api_regen);
  ASSERT_EQ(r.status, 200) << r.body;
  json b = body_of(r);
  EXPECT_EQ(b["ok"], true);
  EXPECT_TRUE(b["error"].is_null());
  EXPECT_EQ(b["body"], "Tekst uslugi numer 2.");
  EXPECT_EQ(b["diag"]["ai_called"], true);
  EXPECT_EQ(b["diag"]["outcome"], "OK");
  std::optional<PreparedMessage> m = current();
  EXPECT_EQ(m->contact_id, a);
  EXPECT_EQ(m->subject, "Temat poprawiony");
  EXPECT_EQ(m->body, "Tekst uslugi numer 2.");
  EXPECT_EQ(log_lines().front(), "AI (anthropic): 21 chars in 0.0s [Przepisz]");
  EXPECT_EQ(status_of(a), "pending");

  // A failing service: the filled template, and the reason both in the reply and the log.
  ai_reply_ = [](int) { return AiReply{std::nullopt, std::string("limit zapytan")}; };
  b = body_of(post(api_regen));
  EXPECT_EQ(b["ok"], true);
  EXPECT_EQ(b["error"], "limit zapytan");
  EXPECT_EQ(b["body"], "Dzien dobry, piszemy do Hurtownia Alfa.");
  EXPECT_EQ(current()->body, "Dzien dobry, piszemy do Hurtownia Alfa.");
  EXPECT_EQ(log_lines().front(), "AI: limit zapytan (template used)");
}

// While the service writes, the prepared message is replaced by another contact's (skipped, or
// sent by send-now): the new body belongs to the earlier contact and is dropped.
TEST_F(RegenerateTest, BodyOfAMessageReplacedMeanwhileIsDropped) {
  long long a = 0, b = 0, c = 0;
  start_prepared(three_contacts("GB", &a, &b, &c));
  struct Case {
    const char* what;
    Handler replace;
    long long before, after;
  };
  for (const Case& cs : {Case{"skip", api_skip, a, b}, Case{"send now", api_send_now, b, c}}) {
    SCOPED_TRACE(cs.what);
    ASSERT_EQ(current()->contact_id, cs.before);
    int regen_call = ai_calls_ + 1;
    auto hold = hold_ai_call(regen_call);
    Reply regen;
    std::jthread t([&] { regen = post(api_regen); });
    // Gone before the thread is joined: a failed check below never leaves the call waiting.
    struct OpenAtEnd {
      std::shared_ptr<test::HoldPoint> h;
      ~OpenAtEnd() { h->open(); }
    } open_at_end{hold};
    ASSERT_TRUE(hold->wait_arrived());
    EXPECT_EQ(post(cs.replace).status, 200);
    bool replaced = wait_until([&] {
      std::optional<PreparedMessage> m = current();
      return m && m->contact_id == cs.after;
    });
    hold->open();
    t.join();
    ai_hook_ = nullptr;
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(_wait_engine_idle(60));

    json rb = body_of(regen);
    EXPECT_EQ(rb["ok"], false) << rb.dump();
    EXPECT_EQ(rb["stale"], true) << rb.dump();
    EXPECT_TRUE(rb["error"].is_string() && !rb["error"].get<std::string>().empty()) << rb.dump();
    EXPECT_EQ(rb["body"], "Tekst uslugi numer " + std::to_string(regen_call) + ".");
    EXPECT_TRUE(rb["diag"].is_object());
    std::optional<PreparedMessage> m = current();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->contact_id, cs.after);
    EXPECT_EQ(m->body, "Tekst uslugi numer " + std::to_string(regen_call + 1) + ".");
  }
  EXPECT_EQ(status_of(a), "skipped");
  EXPECT_EQ(status_of(b), "error");
}

TEST_F(ControlTest, SnapshotOfARunningCampaignKeepsEverySecretInside) {
  const std::string key = "sk-klucz-bardzo-tajny-987";
  const std::string flat_pass = "Haslo-Plaskie-Tajne-55";
  const std::string account_pass = "Haslo-Konta-Tajne-77";
  save_settings({{"api_key", key}, {"smtp_pass", flat_pass}});
  save_account({{"label", "Glowne"},
                {"smtp_host", "127.0.0.1"},
                {"smtp_port", std::to_string(test::free_loopback_port())},
                {"smtp_user", "konto@firma.test"},
                {"smtp_pass", account_pass},
                {"active", true}});
  long long a = 0;
  start_prepared(three_contacts("GB", &a));
  // The scheduler keeps the countdown current: 299.3 seconds are left.
  clock_.advance(0.7);
  SchedulerMemory memory;
  _scheduler_tick(memory);

  json s = body_of(call(api_state));
  std::string text = s.dump();
  for (const std::string& secret : {key, flat_pass, account_pass})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  for (const char* k : {"api_key", "smtp_pass"}) EXPECT_FALSE(s["settings"].contains(k)) << k;
  EXPECT_EQ(s["has_key"], true);
  EXPECT_EQ(s["accounts"][0]["has_pass"], true);
  const json& r = s["run"];
  EXPECT_EQ(r["running"], true);
  EXPECT_EQ(r["paused"], false);
  EXPECT_EQ(r["list_id"], run().list_id.value_or(-1));
  EXPECT_EQ(r["remaining"], 299);  // whole seconds, the fraction cut off
  EXPECT_EQ(r["current"]["contact_id"], a);
  EXPECT_EQ(r["current"]["email"], "biuro@alfa.test");
  EXPECT_EQ(r["log"][0]["m"], log_lines().front());
}

}  // namespace
}  // namespace pellora
