// The campaign engine on a fresh database: the run state cleared, the engine's outside parties
// replaced (a clock that stands still until the test moves it, a fixed random draw, a sleep that
// only records and moves the clock, a counting inbox scan, a stand-in of the writing service),
// and small helpers to build lists, contacts and accounts and to read the run state and the log.
// The clock is moved only while no engine work runs (after _wait_engine_idle).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "campaign/control_api.h"
#include "campaign/engine_deps_internal.h"
#include "campaign/limits.h"
#include "campaign/pipeline_internal.h"
#include "common/state.h"
#include "core/clock.h"
#include "harness/db_fixture.h"
#include "harness/free_port.h"
#include "mail/accounts.h"
#include "mail/smtp.h"
#include "storage/db.h"
#include "storage/settings.h"

namespace pellora::test {

// Seconds since the epoch of a local wall-clock moment at the given UTC offset.
inline double local_moment(int y, int mo, int d, int h, int mi, int s, long offset) {
  return static_cast<double>(unix_from_utc(y, mo, d, h, mi, s) - offset);
}

// Thrown by the recording sleep to end a scheduler loop after the ticks a test asked for.
struct LoopEnd {};

// A gate a stand-in can wait at until the test opens it (bounded, so a fault cannot hang).
class HoldPoint {
 public:
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(m_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }
  bool wait_arrived(double seconds = 30) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return arrived_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};

// Answers of the account's server for the stand-in.
inline SendResult refused_send(const std::string& reply = "554 5.6.0 Message content rejected",
                               OutcomeClass cls = OutcomeClass::MessageFault,
                               SmtpStage stage = SmtpStage::Dot) {
  SendResult r;
  r.ok = false;
  r.error = reply;
  r.outcome.cls = cls;
  r.outcome.stage = stage;
  r.outcome.reply = reply;
  r.outcome.code = std::atoi(reply.c_str());
  return r;
}
inline SendResult delivered_send() {
  SendResult r;
  r.ok = true;
  r.outcome.cls = OutcomeClass::Delivered;
  r.outcome.stage = SmtpStage::Dot;
  r.outcome.code = 250;
  r.outcome.reply = "250 2.0.0 Ok: queued";
  return r;
}

class CampaignTest : public DbTest {
 protected:
  // Wednesday 2026-12-23 10:00:00 local time at UTC+1.
  static constexpr long kOffset = 3600;

  void SetUp() override {
    DbTest::SetUp();
    invalidate_settings();
    reset_state();
    {
      std::lock_guard<std::mutex> lock(_rotation_lock);
      _rotation = -1;
    }
    save_settings({{"lang", "en"}});
    install_deps();
  }

  void TearDown() override {
    for (const auto& hold : holds_) hold->open();  // a failed check leaves no call waiting
    EXPECT_TRUE(_wait_engine_idle(60));
    _reset_campaign_deps();
    reset_state();
  }

  static void reset_state() {
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE = RunState{};
  }

  // Installs the replaced parties; a test changes members (mail_, ai_reply_, ...) and calls it
  // again before the engine uses them.
  void install_deps() {
    CampaignDeps d;
    d.clock = &clock_;
    d.mail = mail_;
    d.mail.clock = &clock_;
    d.generation.call_ai = [this](const std::string&, const std::string&,
                                  const std::string& prompt) -> Result<AiReply> {
      int n = ++ai_calls_;
      if (auto hook = ai_hook_) hook(n, prompt);
      return ai_reply_(n);
    };
    d.generation.fetch_page = [](const std::string&) {
      return PageText{std::nullopt, std::string("strona niedostepna w testach")};
    };
    d.generation.seconds_now = [] { return 0.0; };
    d.random_unit = [this] { return random_value_; };
    d.sleep = [this](double seconds) {
      sleeps_.push_back(seconds);
      clock_.advance(seconds);
      int n = static_cast<int>(sleeps_.size());
      // A loop that swallowed the end of its sleep would never return: fail loudly instead.
      if (n > sleep_limit_ + 100) {
        std::fprintf(stderr, "the scheduler loop does not end when its sleep throws\n");
        std::abort();
      }
      if (n >= sleep_limit_) throw LoopEnd{};
    };
    d.confirm_sent = [this] { ++confirms_; };
    d.submit = [this](const Cfg& cfg, const ComposedMail& mail, const std::string& to,
                      const MailOptions& options) {
      ++submits_;
      if (!smtp_) return submit_mail(cfg, mail, to, options);
      return smtp_(to, mail);
    };
    d.scan = [this] {
      ++scans_;
      if (scan_throws_) throw std::runtime_error(*scan_throws_);
      return scan_result_;
    };
    _set_campaign_deps(std::move(d));
  }

  // --- building the data -------------------------------------------------------------------

  long long add_list(const std::string& name, const std::string& market,
                     const std::string& subject = "Oferta dla {{firma}}",
                     const std::string& body = "Dzien dobry, piszemy do {{firma}}.",
                     const std::string& footer = "Biuro Testowe sp. z o.o., ul. Polna 1, Krakow") {
    Db conn = db();
    conn.run(
        "INSERT INTO lists(name, market, subject_tpl, body_tpl, footer, created) "
        "VALUES(?1, ?2, ?3, ?4, ?5, '2026-12-01T00:00:00+00:00')",
        name, market, subject, body, footer);
    return conn.last_insert_id();
  }

  long long add_contact(long long list, const std::string& email, const std::string& company,
                        const std::string& addr_type = "role",
                        const std::string& status = "pending") {
    Db conn = db();
    conn.run(
        "INSERT INTO contacts(list_id, email, company, addr_type, status, token) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
        list, email, company, addr_type, status, "tok" + std::to_string(++tokens_));
    return conn.last_insert_id();
  }

  // An account whose SMTP port nobody listens on: every send fails at once.
  long long add_dead_account(const std::string& user, const std::string& imap_host = "",
                             bool active = true) {
    return save_account({{"label", "Konto " + user},
                         {"from_name", "Biuro Testowe"},
                         {"smtp_host", "127.0.0.1"},
                         {"smtp_port", std::to_string(free_loopback_port())},
                         {"smtp_user", user},
                         {"smtp_pass", "Haslo-Konta-1"},
                         {"imap_host", imap_host},
                         {"imap_port", "993"},
                         {"active", active}});
  }

  void exec(const std::string& sql) {
    Db conn = db();
    conn.exec(sql);
  }

  // --- reading -------------------------------------------------------------------------------

  static RunState run() {
    std::lock_guard<std::mutex> lock(_state_lock);
    return STATE;
  }
  static std::optional<PreparedMessage> current() { return run().current; }

  // The campaign log, newest first.
  static std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(_state_lock);
    for (const LogEntry& e : STATE.log) out.push_back(e.m);
    return out;
  }
  static int count_lines(const std::string& prefix) {
    int n = 0;
    for (const std::string& m : log_lines())
      if (m.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  static bool logged(const std::string& line) {
    for (const std::string& m : log_lines())
      if (m == line) return true;
    return false;
  }
  static void clear_log() {
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.log.clear();
  }

  std::string status_of(long long contact_id) {
    Db conn = db();
    auto row = conn.query_one("SELECT status FROM contacts WHERE id = ?1", contact_id);
    return row ? (*row)["status"].get<std::string>() : std::string("(none)");
  }
  static std::string setting(const std::string& key) { return get_settings()[key]; }

  // Makes the writing service's n-th call wait until the returned hold is opened (at the latest
  // when the test ends). Set while no engine work runs.
  std::shared_ptr<HoldPoint> hold_ai_call(int n) {
    auto hold = std::make_shared<HoldPoint>();
    holds_.push_back(hold);
    ai_hook_ = [hold, n](int call, const std::string&) {
      if (call == n) hold->arrive_and_wait();
    };
    return hold;
  }

  // Polls (bounded) until `done` holds.
  static bool wait_until(const std::function<bool()>& done, double seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // --- control routes ------------------------------------------------------------------------

  static Reply post(const Handler& h, const json& body = json::object()) {
    return call(h, body.dump());
  }
  static Reply start(long long list_id, std::optional<bool> override = std::nullopt) {
    json body = {{"list_id", list_id}};
    if (override) body["override"] = *override;
    return post(api_start, body);
  }
  // Starts and waits for the first prepared message.
  void start_prepared(long long list_id, bool override = false) {
    Reply r = start(list_id, override);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(_wait_engine_idle(60));
    ASSERT_TRUE(current().has_value()) << "no message was prepared";
  }
  // Moves the clock to the moment the prepared message is due.
  void make_due() { clock_.set(run().next_at); }

  FixedClock clock_{local_moment(2026, 12, 23, 10, 0, 0, kOffset), kOffset};
  MailOptions mail_;
  double random_value_ = 0.0;  // the interval at its lower bound
  std::atomic<int> ai_calls_{0};
  // The writing service's answer to its n-th call.
  std::function<AiReply(int)> ai_reply_ = [](int n) {
    return AiReply{"Tekst uslugi numer " + std::to_string(n) + ".", std::nullopt};
  };
  std::function<void(int, const std::string&)> ai_hook_;
  std::vector<std::shared_ptr<HoldPoint>> holds_;
  std::vector<double> sleeps_;
  int sleep_limit_ = 1000000;
  // The account's server as the engine meets it: by default it refuses every message for its
  // content, a refusal that is final for the contact; a test sets its own answer, or nullptr
  // for a real connection (to the accounts' ports, where nobody listens).
  std::function<SendResult(const std::string& to, const ComposedMail& mail)> smtp_ =
      [](const std::string&, const ComposedMail&) { return refused_send(); };
  std::atomic<int> submits_{0};
  std::atomic<int> confirms_{0};
  std::atomic<int> scans_{0};
  ScanResult scan_result_;
  std::optional<std::string> scan_throws_;
  int tokens_ = 0;
};

}  // namespace pellora::test
