// The two guards against sending one message twice, under real concurrency: the scheduler's
// tick and the send-now request racing for the same prepared message, two start requests at
// once, and prepared messages whose contact was reserved, sent, skipped or unsubscribed in the
// meantime. Mail goes through a real Postfix into real Dovecot mailboxes, one per contact, and
// is counted there: every contact's mail must arrive exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "campaign/control_api.h"
#include "campaign/engine_deps_internal.h"
#include "campaign/pipeline_internal.h"
#include "campaign/scheduler.h"
#include "campaign/scheduler_internal.h"
#include "common/state.h"
#include "core/result.h"
#include "harness/db_fixture.h"
#include "harness/mail/mail_peers.h"
#include "harness/stepping_clock.h"
#include "lists/api.h"
#include "mail/inbox.h"
#include "storage/db.h"
#include "storage/settings.h"
#include "writing/body.h"

namespace pellora {
namespace {

constexpr const char* kSender = "nadawca";
constexpr const char* kSenderPass = "Haslo-Nadawcy-1";

std::string local_part(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "firma%02d", i);
  return buf;
}
std::string company(int i) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "Firma %02d", i);
  return buf;
}
std::string password(int i) { return "Haslo-" + local_part(i); }

std::string dup_line(const std::string& address) {
  return "Skipped duplicate send to " + address + " - that message was already sent.";
}
const std::string kAlreadyRunning =
    "A campaign is already running. Stop it before starting another.";

class CampaignRacesTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(_state_lock);
      STATE = RunState{};
    }
    peers_ = std::make_unique<test::MailPeers>();
    peers_->add_user(kSender, kSenderPass);
  }

  void TearDown() override {
    call(api_stop, "{}");
    EXPECT_TRUE(_wait_engine_idle());
    _reset_campaign_deps();
  }

  // A list on a market that needs no consent, `n` contacts with a mailbox each, the template and
  // footer, the flat sending settings on the STARTTLS port, and the engine's outside parties.
  long long make_list(int n, std::function<void(double)> sleep = {}) {
    std::string csv = "email,company\n";
    for (int i = 0; i < n; ++i) {
      peers_->add_user(local_part(i), password(i));
      csv += peers_->address(local_part(i)) + "," + company(i) + "\n";
    }
    Reply created =
        call(api_list_create,
             json{{"name", "Wyscig"}, {"market", "GB"}, {"source", "targi"}, {"csv", csv}}.dump());
    EXPECT_EQ(created.status, 200) << created.body;
    json made = body_of(created);
    EXPECT_EQ(made.value("added", 0), n) << created.body;
    long long id = made.value("id", 0LL);
    Reply tpl = call(api_list_template,
                     json{{"subject_tpl", "Oferta dla {{company}}"},
                          {"body_tpl", "Dzien dobry,\n\nkrotko o nas dla {{company}}."},
                          {"footer", "Biuro Testowe sp. z o.o., ul. Polna 1, Krakow"}}
                         .dump(),
                     {std::to_string(id)});
    EXPECT_EQ(tpl.status, 200) << tpl.body;

    save_settings({{"smtp_host", "127.0.0.1"},
                   {"smtp_port", std::to_string(peers_->smtp_starttls_port())},
                   {"smtp_user", peers_->address(kSender)},
                   {"smtp_pass", kSenderPass},
                   {"from_name", "Biuro Testowe"},
                   // The gates have tests of their own; here nothing may hold a send back.
                   {"daily_cap_on", "0"},
                   {"warmup_on", "0"},
                   {"bounce_guard_on", "0"},
                   {"interval_min", "1"},
                   {"interval_max", "3"}});
    EXPECT_TRUE(peers_->wait_for_login(peers_->address(local_part(n - 1)), password(n - 1)));

    CampaignDeps deps;
    deps.clock = &clock_;
    deps.mail.ca_file = peers_->ca_file();
    deps.mail.clock = &clock_;
    // Without a key the body is the filled template; the service must never be called.
    deps.generation.call_ai = [](const std::string&, const std::string&, const std::string&) {
      ADD_FAILURE() << "the text-generation service was called without a key";
      return Result<AiReply>::Error("no service here");
    };
    deps.generation.fetch_page = [](const std::string& url) {
      ADD_FAILURE() << "a website was read: " << url;
      return PageText{};
    };
    deps.random_unit = [this] {
      std::lock_guard<std::mutex> lock(random_lock_);
      return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    };
    deps.sleep = sleep ? std::move(sleep)
                       : [](double) { ADD_FAILURE() << "the scheduler's sleep was used"; };
    deps.scan = [] { return ScanResult{}; };
    _set_campaign_deps(std::move(deps));
    return id;
  }

  long long contact_id(int i) {
    return db().scalar("SELECT id FROM contacts WHERE email = ?1", peers_->address(local_part(i)));
  }
  std::string status_of(int i) {
    auto row = db().query_one("SELECT status FROM contacts WHERE email = ?1",
                              peers_->address(local_part(i)));
    return row ? (*row)["status"].get<std::string>() : "(none)";
  }

  // The campaign log since the last call, oldest first; the log is emptied (the engine is idle
  // whenever this is called, so nothing is lost between the read and the clearing).
  std::vector<std::string> take_log() {
    std::lock_guard<std::mutex> lock(_state_lock);
    std::vector<std::string> lines;
    for (auto it = STATE.log.rbegin(); it != STATE.log.rend(); ++it) lines.push_back(it->m);
    STATE.log.clear();
    return lines;
  }

  struct RunView {
    bool running = false;
    double next_at = 0;
    std::optional<PreparedMessage> current;
  };
  RunView run_view() {
    std::lock_guard<std::mutex> lock(_state_lock);
    return {STATE.running, STATE.next_at, STATE.current};
  }

  // Waits (bounded) until Postfix has handed every message it accepted to Dovecot, and at least
  // `accepted` messages were accepted. Then the mailboxes hold everything that was ever sent.
  void wait_mail_settled(size_t accepted) {
    static const std::regex taken(R"(postfix/cleanup\[\d+\]: [0-9A-F]+: message-id=)");
    static const std::regex done(R"(postfix/qmgr\[\d+\]: [0-9A-F]+: removed)");
    auto count = [](const std::string& log, const std::regex& re) {
      return static_cast<size_t>(
          std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t in = 0, out = 0;
    while (std::chrono::steady_clock::now() < until) {
      std::string log = peers_->maillog();
      in = count(log, taken);
      out = count(log, done);
      if (in >= accepted && out == in) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "Postfix accepted " << in << " and delivered " << out << " messages, expected "
           << accepted << ":\n"
           << peers_->maillog();
  }

  // Every message in contact i's mailbox.
  std::vector<std::string> mailbox(int i) {
    return peers_->messages(peers_->address(local_part(i)), password(i));
  }

  void race_whole_list(int contacts, long long list, const std::function<void()>& tick);

  std::unique_ptr<test::MailPeers> peers_;
  // 2026-12-21 10:00 local (UTC+1), a Monday.
  test::SteppingClock clock_{1797843600.0, 3600};
  std::mutex random_lock_;
  std::mt19937 random_{20261221};
};

// Runs `a` and `b` on two threads released at the same instant.
void race(const std::function<void()>& a, const std::function<void()>& b) {
  std::barrier go(2);
  std::exception_ptr fa, fb;
  std::thread ta([&] {
    go.arrive_and_wait();
    try {
      a();
    } catch (...) {
      fa = std::current_exception();
    }
  });
  std::thread tb([&] {
    go.arrive_and_wait();
    try {
      b();
    } catch (...) {
      fb = std::current_exception();
    }
  });
  ta.join();
  tb.join();
  if (fa) std::rethrow_exception(fa);
  if (fb) std::rethrow_exception(fb);
}

// The scheduler's own thread with its waits between ticks held by the test: each wait lets one
// tick through when the test says so; when the test ends, the wait throws and the thread ends.
class HeldScheduler {
 public:
  struct Ended {};
  std::function<void(double)> sleep() {
    return [this](double) { wait_for_turn(); };
  }
  void start() {
    thread_ = std::thread([] {
      try {
        scheduler_loop();
      } catch (const Ended&) {
      }
    });
    std::unique_lock<std::mutex> lock(lock_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waits_ > 0; }));
  }
  // Lets one tick run and returns when the loop waits again.
  void tick() {
    std::unique_lock<std::mutex> lock(lock_);
    const long long before = waits_;
    ++turns_;
    changed_.notify_all();
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waits_ > before; }));
  }
  ~HeldScheduler() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void wait_for_turn() {
    std::unique_lock<std::mutex> lock(lock_);
    ++waits_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return ended_ || turns_ > 0; });
    if (ended_) throw Ended{};
    --turns_;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  long long waits_ = 0, turns_ = 0;
  bool ended_ = false;
  std::thread thread_;
};

// Runs the campaign over a list of `contacts` until it ends, every message made due and then
// raced for by `tick` (one scheduler tick) and a send-now request released at the same instant.
// Checks after every round and at the end that each contact's mail went out exactly once.
void CampaignRacesTest::race_whole_list(int contacts, long long list,
                                        const std::function<void()>& tick) {
  ASSERT_EQ(call(api_start, json{{"list_id", list}}.dump()).status, 200);
  ASSERT_TRUE(_wait_engine_idle());

  std::vector<std::string> log = take_log();
  std::set<std::string> sent_so_far;  // addresses named by `Sent:` lines, over all rounds
  std::map<std::string, int> sent_lines;
  int rounds = 0, rounds_with_dup = 0;
  const std::regex sent_re(R"(^Sent: (.*) \(([^)]*)\) \[)");
  for (RunView view = run_view(); view.running; view = run_view()) {
    ASSERT_LT(rounds, contacts) << "every round sends at least the prepared message";
    ++rounds;
    ASSERT_TRUE(view.current.has_value()) << "round " << rounds << ": nothing prepared";
    const std::string address = view.current->email;
    // Due now: the tick sends as the send-now request does.
    clock_.set(view.next_at + 1);
    Reply now;
    race(tick, [&] { now = call(api_send_now, "{}"); });
    ASSERT_TRUE(_wait_engine_idle());
    if (now.status != 200) {
      // Only when the tick sent the last contact and the list ran out before the request looked.
      EXPECT_FALSE(run_view().running) << now.body;
    }

    std::vector<std::string> lines = take_log();
    bool dup = false;
    for (const std::string& line : lines) {
      std::smatch m;
      if (std::regex_search(line, m, sent_re)) {
        sent_lines[m[2]]++;
        sent_so_far.insert(m[2]);
      }
      if (line.rfind("Skipped duplicate send to ", 0) == 0) {
        dup = true;
        // The loser names the message being sent (its line may come before the winner's).
        EXPECT_EQ(line, dup_line(address)) << "round " << rounds;
      }
      EXPECT_EQ(line.rfind("Scheduler error", 0), std::string::npos) << line;
      log.push_back(line);
    }
    // Never a message that nobody sent.
    if (dup) {
      EXPECT_TRUE(sent_so_far.count(address)) << "round " << rounds;
    }
    rounds_with_dup += dup;
    EXPECT_EQ(sent_lines[address], 1) << "round " << rounds << ": " << address;
  }
  // The list ran out (the preparation that finds no pending contact may end the campaign while
  // the last send is still under way, so the line need not come last).
  EXPECT_NE(std::find(log.begin(), log.end(), "List exhausted - no records left to send."),
            log.end());

  // The database: every contact sent once, one history row each.
  auto conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts WHERE status = 'sent'"), contacts);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sent"), contacts);
  EXPECT_EQ(conn.scalar("SELECT COUNT(DISTINCT contact_id) FROM sent"), contacts);
  EXPECT_EQ(sent_lines.size(), static_cast<size_t>(contacts));

  // The mailboxes: exactly one message for each contact, the one written for it.
  wait_mail_settled(contacts);
  for (int i = 0; i < contacts; ++i) {
    std::vector<std::string> box = mailbox(i);
    ASSERT_EQ(box.size(), 1u) << peers_->address(local_part(i));
    EXPECT_NE(box[0].find("Subject: Oferta dla " + company(i)), std::string::npos) << box[0];
    EXPECT_NE(box[0].find("To: " + peers_->address(local_part(i))), std::string::npos) << box[0];
    EXPECT_EQ(sent_lines[peers_->address(local_part(i))], 1);
  }
  // Not a pass mark: how often the loser got as far as the reservation in this run.
  std::printf("%d rounds, %d with a lost reservation\n", rounds, rounds_with_dup);
}

TEST_F(CampaignRacesTest, SchedulerTickAndSendNowNeverSendOneContactTwice) {
  const int kContacts = 16;
  long long list = make_list(kContacts);
  SchedulerMemory memory;
  race_whole_list(kContacts, list, [&] { _scheduler_tick(memory); });
}

// The same race with the scheduler's own thread, as the program runs it: its loop, its reading
// of the engine's parties on every turn, its handling of failures.
TEST_F(CampaignRacesTest, SchedulerThreadAndSendNowNeverSendOneContactTwice) {
  const int kContacts = 12;
  HeldScheduler scheduler;
  long long list = make_list(kContacts, scheduler.sleep());
  scheduler.start();
  race_whole_list(kContacts, list, [&] { scheduler.tick(); });
}

TEST_F(CampaignRacesTest, TwoStartRequestsAtOnceStartOneCampaign) {
  long long list = make_list(3);
  const std::string start = json{{"list_id", list}}.dump();
  for (int round = 1; round <= 12; ++round) {
    Reply a, b;
    race([&] { a = call(api_start, start); }, [&] { b = call(api_start, start); });
    ASSERT_TRUE(_wait_engine_idle());
    EXPECT_EQ((a.status == 200) + (b.status == 200), 1)
        << "round " << round << ": " << a.body << " / " << b.body;
    const Reply& refused = a.status == 200 ? b : a;
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_of(refused).value("error", ""), kAlreadyRunning) << refused.body;

    std::vector<std::string> lines = take_log();
    int starts = 0;
    for (const std::string& line : lines) starts += line.rfind("Campaign start: ", 0) == 0;
    EXPECT_EQ(starts, 1) << "round " << round;
    RunView view = run_view();
    EXPECT_TRUE(view.running);
    ASSERT_TRUE(view.current.has_value()) << "round " << round;
    EXPECT_EQ(view.current->contact_id, contact_id(0));

    ASSERT_EQ(call(api_stop, "{}").status, 200);
    ASSERT_TRUE(_wait_engine_idle());
    take_log();
  }
  // Starting sends nothing.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM sent"), 0);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM contacts WHERE status = 'pending'"), 3);
}

// A prepared message whose contact is no longer `pending` when the send step reaches it: the
// reservation fails, the loser logs dup_skipped, nothing goes out, and the contact keeps the
// status it had.
TEST_F(CampaignRacesTest, PreparedMessageOfAContactNoLongerPendingIsNeverSent) {
  const int kContacts = 6;
  long long list = make_list(kContacts);
  ASSERT_EQ(call(api_start, json{{"list_id", list}}.dump()).status, 200);
  ASSERT_TRUE(_wait_engine_idle());

  // Contact 0 really sent; its message then comes back as a stale prepared message.
  RunView first = run_view();
  ASSERT_TRUE(first.current.has_value());
  ASSERT_EQ(first.current->contact_id, contact_id(0));
  ASSERT_EQ(call(api_send_now, "{}").status, 200);
  ASSERT_TRUE(_wait_engine_idle());
  std::vector<std::string> sent_log = take_log();
  ASSERT_EQ(status_of(0), "sent") << ::testing::PrintToString(sent_log);

  struct Case {
    const char* what;
    int contact;
    const char* status;  // set in the database behind the engine's back; null: left as it is
    bool by_tick;        // the scheduler's tick, else the send-now request
  };
  const std::vector<Case> cases = {
      {"already sent, through the tick", 0, nullptr, true},
      {"already sent, through send-now", 0, nullptr, false},
      {"reserved by another path", 1, "sending", false},
      {"skipped meanwhile", 2, "skipped", true},
      {"unsubscribed meanwhile", 3, "unsub", false},
      {"failed earlier", 4, "error", true},
  };
  SchedulerMemory memory;
  for (const Case& c : cases) {
    if (c.status) {
      std::lock_guard<std::mutex> lock(_db_lock);
      db().run("UPDATE contacts SET status = ?1 WHERE id = ?2", c.status, contact_id(c.contact));
    }
    json row = *db().query_one("SELECT * FROM contacts WHERE id = ?1", contact_id(c.contact));
    PreparedMessage stale{row["id"],
                          row["company"],
                          row["email"],
                          row["addr_type"],
                          "Oferta dla " + company(c.contact),
                          "Dzien dobry"};
    double due;
    {
      std::lock_guard<std::mutex> lock(_state_lock);
      STATE.current = stale;
      due = STATE.next_at;
    }
    clock_.set(due + 1);
    if (c.by_tick)
      _scheduler_tick(memory);
    else
      ASSERT_EQ(call(api_send_now, "{}").status, 200) << c.what;
    ASSERT_TRUE(_wait_engine_idle());

    std::vector<std::string> lines = take_log();
    int dups = 0, sent = 0;
    for (const std::string& line : lines) {
      dups += line == dup_line(stale.email);
      sent += line.rfind("Sent: ", 0) == 0;
    }
    EXPECT_EQ(dups, 1) << c.what;
    EXPECT_EQ(sent, 0) << c.what;
    EXPECT_EQ(status_of(c.contact), c.status ? c.status : "sent") << c.what;
    // The engine goes on with the first contact still pending.
    RunView after = run_view();
    EXPECT_TRUE(after.running) << c.what;
    ASSERT_TRUE(after.current.has_value()) << c.what;
    EXPECT_NE(after.current->contact_id, stale.contact_id) << c.what;
  }

  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM sent"), 1);
  wait_mail_settled(1);
  EXPECT_EQ(mailbox(0).size(), 1u);
  for (int i = 1; i < kContacts; ++i) EXPECT_EQ(mailbox(i).size(), 0u) << local_part(i);
}

// A message that was sent and comes back as the prepared one (a pause taken while the scheduler
// was sending, then a resume) raced by the tick and a send-now request: whoever gets into the
// send step loses the reservation, the other one finds the send step busy or nothing left to send.
TEST_F(CampaignRacesTest, SentMessageRacedAgainByTickAndSendNowIsDroppedEveryTime) {
  const int kContacts = 6;
  long long list = make_list(kContacts);
  ASSERT_EQ(call(api_start, json{{"list_id", list}}.dump()).status, 200);
  ASSERT_TRUE(_wait_engine_idle());
  take_log();

  SchedulerMemory memory;
  std::map<std::string, int> sent_lines;
  const std::regex sent_re(R"(^Sent: (.*) \(([^)]*)\) \[)");
  auto count_sent = [&](const std::vector<std::string>& lines) {
    std::smatch m;
    for (const std::string& line : lines)
      if (std::regex_search(line, m, sent_re)) sent_lines[m[2]]++;
  };
  for (int round = 1; round <= kContacts; ++round) {
    RunView view = run_view();
    if (!view.running) break;
    ASSERT_TRUE(view.current.has_value()) << "round " << round;
    const PreparedMessage sent = *view.current;
    ASSERT_EQ(call(api_send_now, "{}").status, 200);
    ASSERT_TRUE(_wait_engine_idle());
    count_sent(take_log());
    ASSERT_EQ(sent_lines[sent.email], 1) << "round " << round;

    double due;
    {
      std::lock_guard<std::mutex> lock(_state_lock);
      if (!STATE.running) break;
      STATE.current = sent;
      due = STATE.next_at;
    }
    clock_.set(due + 1);
    race([&] { _scheduler_tick(memory); }, [&] { call(api_send_now, "{}"); });
    ASSERT_TRUE(_wait_engine_idle());
    std::vector<std::string> lines = take_log();
    int dups = 0;
    for (const std::string& line : lines) dups += line == dup_line(sent.email);
    EXPECT_GE(dups, 1) << "round " << round;
    EXPECT_LE(dups, 2) << "round " << round;
    count_sent(lines);
    EXPECT_EQ(sent_lines[sent.email], 1) << "round " << round << ": sent again";
  }

  auto conn = db();
  long long sent_contacts = conn.scalar("SELECT COUNT(*) FROM contacts WHERE status = 'sent'");
  EXPECT_GE(sent_contacts, 1);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM sent"), sent_contacts);
  EXPECT_EQ(conn.scalar("SELECT COUNT(DISTINCT contact_id) FROM sent"), sent_contacts);
  wait_mail_settled(static_cast<size_t>(sent_contacts));
  size_t mails = 0;
  for (int i = 0; i < kContacts; ++i) {
    size_t box = mailbox(i).size();
    EXPECT_EQ(box, status_of(i) == "sent" ? 1u : 0u) << local_part(i);
    mails += box;
  }
  EXPECT_EQ(mails, static_cast<size_t>(sent_contacts));
}

// The first guard alone: while another thread is inside the send step, a second send attempt
// returns at once without touching the contact.
TEST_F(CampaignRacesTest, SendAttemptWhileAnotherThreadSendsDoesNothing) {
  long long list = make_list(2);
  ASSERT_EQ(call(api_start, json{{"list_id", list}}.dump()).status, 200);
  ASSERT_TRUE(_wait_engine_idle());
  take_log();

  {
    std::lock_guard<std::mutex> sending(_send_lock);  // "another thread is sending"
    Reply r;
    std::thread request([&] { r = call(api_send_now, "{}"); });
    request.join();
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(_wait_engine_idle());
  }
  for (const std::string& line : take_log()) {
    EXPECT_EQ(line.rfind("Sent: ", 0), std::string::npos) << line;
    EXPECT_EQ(line.rfind("Skipped duplicate", 0), std::string::npos) << line;
  }
  EXPECT_EQ(status_of(0), "pending");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM sent"), 0);

  // With the send step free again the same message goes out, once.
  RunView view = run_view();
  ASSERT_TRUE(view.current.has_value());
  EXPECT_EQ(view.current->contact_id, contact_id(0));
  ASSERT_EQ(call(api_send_now, "{}").status, 200);
  ASSERT_TRUE(_wait_engine_idle());
  EXPECT_EQ(status_of(0), "sent");
  wait_mail_settled(1);
  EXPECT_EQ(mailbox(0).size(), 1u);
  EXPECT_EQ(mailbox(1).size(), 0u);
}

}  // namespace
}  // namespace pellora
