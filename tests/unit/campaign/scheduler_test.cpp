// The scheduler as tables over a fixed local clock and a real database: the working-hours
// window, holds and their throttled log lines, the automatic pause, the bounce guard, the daily
// budget, the periodic inbox scan, the loop's own pacing and failures, and resuming at start-up.
// The account's server is the fixture's stand-in, which refuses every message for its content:
// each attempt shows up as the contact's `error` and a send_error line.
#include "campaign/scheduler.h"

#include <gtest/gtest.h>

#include "campaign/scheduler_internal.h"
#include "harness/campaign_fixture.h"

namespace pellora {
namespace {

using test::local_moment;

constexpr const char* kOutside917 = "poza godzinami roboczymi (09-17)";
constexpr const char* kNotAWorkingDay = "poza dniami roboczymi";

std::string held(const std::string& reason) {
  return "Held: " + reason + ". It will resume automatically.";
}
constexpr const char* kResumedWindow = "Resumed - back inside the sending window.";
constexpr const char* kBudgetResumed = "Daily budget renewed - the campaign continues.";

class SchedulerTest : public test::CampaignTest {
 protected:
  void tick() { _scheduler_tick(memory_); }
  void at(int y, int mo, int d, int h, int mi, int s = 0) {
    clock_.set(local_moment(y, mo, d, h, mi, s, kOffset));
  }
  // A list of `n` role addresses a0@k.test, a1@k.test, ... (companies K0, K1, ...).
  long long list_of(int n, const std::string& market = "GB",
                    std::vector<long long>* ids = nullptr) {
    long long lid = add_list("Lista " + std::to_string(++lists_), market);
    for (int i = 0; i < n; ++i) {
      long long id = add_contact(lid, "biuro" + std::to_string(i) + "@k.test",
                                 "K" + std::to_string(i), "role");
      if (ids) ids->push_back(id);
    }
    return lid;
  }
  std::vector<std::string> lines_in_order() {
    std::vector<std::string> l = log_lines();
    return {l.rbegin(), l.rend()};
  }
  static size_t index_of(const std::vector<std::string>& oldest_first, const std::string& prefix) {
    for (size_t i = 0; i < oldest_first.size(); ++i)
      if (oldest_first[i].rfind(prefix, 0) == 0) return i;
    return std::string::npos;
  }

  SchedulerMemory memory_;
  int lists_ = 0;
};

TEST_F(SchedulerTest, WorkingHoursWindow) {
  struct Case {
    const char* days;
    const char* start;
    const char* end;
    int day, hour, minute;  // December 2026: the 23rd is a Wednesday
    const char* reason;     // nullptr: inside
  };
  const std::vector<Case> cases = {
      {"12345", "9", "17", 23, 16, 59, nullptr},
      {"12345", "9", "17", 23, 17, 0, kOutside917},
      {"12345", "9", "17", 23, 9, 0, nullptr},
      {"12345", "9", "17", 23, 8, 59, kOutside917},
      {"12345", "7", "15", 23, 15, 0, "poza godzinami roboczymi (07-15)"},
      // Across midnight: 22 to 5 inside, 6 to 21 outside.
      {"12345", "22", "6", 23, 22, 0, nullptr},
      {"12345", "22", "6", 23, 23, 59, nullptr},
      {"12345", "22", "6", 24, 0, 0, nullptr},
      {"12345", "22", "6", 23, 5, 59, nullptr},
      {"12345", "22", "6", 23, 6, 0, "poza godzinami roboczymi (22-06)"},
      {"12345", "22", "6", 23, 12, 0, "poza godzinami roboczymi (22-06)"},
      {"12345", "22", "6", 23, 21, 59, "poza godzinami roboczymi (22-06)"},
      // Start equal to end: the whole working day.
      {"12345", "8", "8", 23, 0, 0, nullptr},
      {"12345", "8", "8", 23, 12, 0, nullptr},
      {"12345", "8", "8", 23, 23, 59, nullptr},
      // Only Saturday and Sunday.
      {"67", "9", "17", 26, 12, 0, nullptr},
      {"67", "9", "17", 27, 10, 0, nullptr},
      {"67", "9", "17", 28, 12, 0, kNotAWorkingDay},
      {"67", "9", "17", 25, 12, 0, kNotAWorkingDay},
      {"67", "9", "17", 26, 20, 0, kOutside917},
      // The day is checked before the hour; empty days are Monday to Friday.
      {"12345", "9", "17", 26, 20, 0, kNotAWorkingDay},
      {"", "9", "17", 26, 12, 0, kNotAWorkingDay},
      {"", "9", "17", 28, 12, 0, nullptr},
      // Hours that are not numbers: both fall back to 9 and 17.
      {"12345", "x", "17", 23, 8, 0, kOutside917},
      {"12345", "7", "y", 23, 8, 0, kOutside917},
      {"12345", "", "", 23, 17, 0, kOutside917},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.days) + " " + c.start + "-" + c.end + " on the " +
                 std::to_string(c.day) + " at " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute));
    Settings s = DEFAULT_SETTINGS();
    s["schedule_on"] = "1";
    s["work_days"] = c.days;
    s["work_start"] = c.start;
    s["work_end"] = c.end;
    FixedClock clock(local_moment(2026, 12, c.day, c.hour, c.minute, 0, kOffset), kOffset);
    Gate g = within_schedule(s, clock);
    EXPECT_EQ(g.allowed, c.reason == nullptr);
    EXPECT_EQ(g.reason, c.reason ? c.reason : "");
    // Each reason has one code, and the hours travel beside it for the page.
    const std::string want_code = !c.reason                                  ? ""
                                  : std::string(c.reason) == kNotAWorkingDay ? "hold_weekday"
                                                                             : "hold_hours";
    EXPECT_EQ(g.code, want_code);
    if (want_code == "hold_hours") {
      // The parts fill the Polish text exactly.
      EXPECT_EQ("poza godzinami roboczymi (" + g.params.value("start", "?") + "-" +
                    g.params.value("end", "?") + ")",
                g.reason);
    }
  }
}

TEST_F(SchedulerTest, WindowIsTheMachinesLocalTimeAndOffWhenScheduleIsOff) {
  Settings s = DEFAULT_SETTINGS();
  s["schedule_on"] = "1";
  // One moment, Wednesday 16:30 UTC, seen from three time zones.
  double moment = static_cast<double>(unix_from_utc(2026, 12, 23, 16, 30, 0));
  EXPECT_TRUE(within_schedule(s, FixedClock(moment, 0)).allowed);
  EXPECT_EQ(within_schedule(s, FixedClock(moment, 3600)).reason, kOutside917);
  EXPECT_TRUE(within_schedule(s, FixedClock(moment, -5 * 3600)).allowed);
  // Friday 23:30 UTC is already Saturday at UTC+1.
  double friday = static_cast<double>(unix_from_utc(2026, 12, 25, 23, 30, 0));
  EXPECT_EQ(within_schedule(s, FixedClock(friday, 3600)).reason, kNotAWorkingDay);

  s["schedule_on"] = "0";
  Gate g = within_schedule(s, FixedClock(local_moment(2026, 12, 27, 3, 0, 0, 3600), 3600));
  EXPECT_TRUE(g.allowed);
  EXPECT_EQ(g.reason, "");
}

// A message due at 16:59 goes; the next one waits from 17:00 over the weekend and goes at
// Monday 09:00, at the first tick inside the window.
TEST_F(SchedulerTest, MessageHeldFromFiveUntilNineOnTheNextWorkingDay) {
  save_settings({{"schedule_on", "1"}, {"work_start", "9"}, {"work_end", "17"}});
  add_dead_account("konto@firma.test");
  std::vector<long long> ids;
  at(2026, 12, 25, 16, 54);  // Friday
  start_prepared(list_of(3, "GB", &ids));
  at(2026, 12, 25, 16, 59, 30);
  tick();
  EXPECT_EQ(status_of(ids[0]), "error");  // attempted at 16:59
  ASSERT_TRUE(current().has_value());
  ASSERT_EQ(current()->contact_id, ids[1]);
  double due = run().next_at;
  EXPECT_DOUBLE_EQ(due, local_moment(2026, 12, 25, 17, 4, 30, kOffset));
  EXPECT_EQ(count_lines("Held: "), 0);

  at(2026, 12, 25, 17, 0);
  tick();
  EXPECT_EQ(log_lines().front(), held(kOutside917));
  EXPECT_DOUBLE_EQ(run().remaining, 270);
  at(2026, 12, 25, 17, 4, 30);
  tick();
  EXPECT_DOUBLE_EQ(run().remaining, 0);
  at(2026, 12, 25, 20, 0);  // Friday evening
  tick();
  at(2026, 12, 26, 12, 0);  // Saturday
  tick();
  at(2026, 12, 28, 8, 59, 59);  // Monday, a second before nine
  tick();
  EXPECT_EQ(status_of(ids[1]), "pending");
  EXPECT_EQ(current()->contact_id, ids[1]);
  EXPECT_DOUBLE_EQ(run().next_at, due);  // a hold does not move the due time
  // Saturday's line names the day; the others the hours.
  EXPECT_EQ(count_lines(held(kOutside917)), 3);
  EXPECT_EQ(count_lines(held(kNotAWorkingDay)), 1);
  EXPECT_EQ(count_lines(kResumedWindow), 0);

  at(2026, 12, 28, 9, 0);
  tick();
  EXPECT_EQ(status_of(ids[1]), "error");
  ASSERT_TRUE(current().has_value());
  EXPECT_EQ(current()->contact_id, ids[2]);
  std::vector<std::string> lines = lines_in_order();
  size_t resumed = index_of(lines, kResumedWindow);
  size_t attempt = index_of(lines, "Send error to biuro1@k.test: ");
  ASSERT_NE(resumed, std::string::npos);
  ASSERT_NE(attempt, std::string::npos);
  EXPECT_LT(resumed, attempt);
  EXPECT_EQ(count_lines(kResumedWindow), 1);
}

// Ticks every ten seconds from 08:35 to 09:00: a line at the start of the hold, one after more
// than 600 seconds, one after more than 1200, and one when the window opens.
TEST_F(SchedulerTest, TwentyFiveMinuteHoldLogsThreeTimesAndResumesOnce) {
  save_settings({{"schedule_on", "1"}});
  add_dead_account("konto@firma.test");
  std::vector<long long> ids;
  at(2026, 12, 23, 8, 35);
  start_prepared(list_of(2, "GB", &ids));
  const double due = run().next_at;  // 08:40, inside the hold
  const double open = local_moment(2026, 12, 23, 9, 0, 0, kOffset);
  std::vector<double> held_at;
  while (clock_.now() <= open) {
    size_t before = static_cast<size_t>(count_lines("Held: "));
    tick();
    if (static_cast<size_t>(count_lines("Held: ")) > before) held_at.push_back(clock_.now());
    if (clock_.now() < open) {
      EXPECT_EQ(status_of(ids[0]), "pending");
      EXPECT_DOUBLE_EQ(run().next_at, due);
    }
    clock_.advance(10);
  }
  const double start = local_moment(2026, 12, 23, 8, 35, 0, kOffset);
  EXPECT_EQ(held_at, (std::vector<double>{start, start + 610, start + 1220}));
  EXPECT_EQ(count_lines(held(kOutside917)), 3);
  EXPECT_EQ(count_lines(kResumedWindow), 1);
  EXPECT_EQ(status_of(ids[0]), "error");  // sent at 09:00, the first tick inside
  // Inside the window nothing more is said about it.
  for (int i = 0; i < 5; ++i) {
    tick();
    clock_.advance(10);
  }
  EXPECT_EQ(count_lines(kResumedWindow), 1);
  EXPECT_EQ(count_lines("Held: "), 3);
}

TEST_F(SchedulerTest, AutomaticPauseAfterEveryNthAttempt) {
  add_dead_account("konto@firma.test");
  struct Case {
    const char* pause_after;
    const char* pause_minutes;
    const char* via;  // per attempt: t = the scheduler sends, n = send-now
    std::vector<double> waits;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"3",
       "20",
       "ttntnt",
       {300, 300, 1200, 300, 300, 1200},
       "Automatic pause after 3 mails: 20 min."},
      {"1", "0", "tt", {60, 60}, "Automatic pause after 1 mails: 1 min."},
      {"2", "x", "tt", {300, 1800}, "Automatic pause after 2 mails: 30 min."},
      {"abc", "20", "ttt", {300, 300, 300}, nullptr},
      {"0", "20", "tt", {300, 300}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pause_after ") + c.pause_after + ", pause_minutes " +
                 c.pause_minutes);
    save_settings({{"pause_after", c.pause_after}, {"pause_minutes", c.pause_minutes}});
    clear_log();
    std::vector<long long> ids;
    start_prepared(list_of(static_cast<int>(c.waits.size()) + 1, "GB", &ids));
    for (size_t i = 0; i < c.waits.size(); ++i) {
      SCOPED_TRACE("attempt " + std::to_string(i + 1));
      make_due();
      if (c.via[i] == 't') {
        tick();
      } else {
        EXPECT_EQ(post(api_send_now).status, 200);
        ASSERT_TRUE(_wait_engine_idle(60));
      }
      EXPECT_EQ(status_of(ids[i]), "error");
      RunState s = run();
      EXPECT_TRUE(s.running);
      EXPECT_FALSE(s.paused);
      ASSERT_TRUE(s.current.has_value());
      EXPECT_EQ(s.current->contact_id, ids[i + 1]);
      EXPECT_DOUBLE_EQ(s.next_at - clock_.now(), c.waits[i]);
      EXPECT_DOUBLE_EQ(s.remaining, c.waits[i]);
    }
    int pauses = 0;
    for (double w : c.waits) pauses += w != 300 ? 1 : 0;
    if (c.line) {
      EXPECT_EQ(count_lines(c.line), pauses);
    }
    EXPECT_EQ(count_lines("Automatic pause"), c.line ? pauses : 0);
    EXPECT_EQ(post(api_stop).status, 200);
  }
}

TEST_F(SchedulerTest, BounceGuardStopsTheCampaignBeforeAnyHold) {
  long long acc = add_dead_account("konto@firma.test");
  // Twenty earlier sends of the account today, ten of them bounced: 50 %, and the day's
  // allowance is used up as well; and the tick falls outside the working hours.
  long long old_list = add_list("Stara", "GB");
  for (int i = 0; i < 20; ++i) {
    long long c =
        add_contact(old_list, "stary" + std::to_string(i) + "@k.test", "S", "role", "sent");
    Db conn = db();
    if (i % 2 == 0)
      conn.run("UPDATE contacts SET bounced = '2026-12-23T08:00:00+00:00' WHERE id = ?1", c);
    conn.run(
        "INSERT INTO sent(contact_id, list_id, email, subject, ts, account_id) "
        "VALUES(?1, ?2, 'x@k.test', 'Oferta', ?3, ?4)",
        c, old_list, iso_utc(static_cast<int64_t>(clock_.now()) - 1800), acc);
  }
  save_settings({{"schedule_on", "1"}, {"work_start", "12"}, {"work_end", "17"}});
  std::vector<long long> ids;
  long long lid = list_of(2, "GB", &ids);
  start_prepared(lid);
  ASSERT_EQ(setting("_active_list"), std::to_string(lid));
  make_due();
  tick();
  RunState s = run();
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.current.has_value());
  EXPECT_EQ(setting("_active_list"), "");
  EXPECT_EQ(log_lines().front(),
            "STOPPED: odbicia 50% z ostatnich 20 wiadomosci (prog 8%). Check the list and address "
            "quality before continuing.");
  EXPECT_EQ(count_lines("Held: "), 0);
  EXPECT_EQ(count_lines("Send error"), 0);
  EXPECT_EQ(status_of(ids[0]), "pending");
  // Stopped, the scheduler has nothing more to say.
  size_t lines = log_lines().size();
  clock_.advance(5);
  tick();
  EXPECT_EQ(log_lines().size(), lines);
}

TEST_F(SchedulerTest, DailyBudgetHoldsUntilMidnightAndSaysWhenItIsRenewed) {
  save_settings({{"daily_cap", "2"}, {"warmup_on", "0"}});
  struct Case {
    const char* what;
    bool flat;      // the flat settings send (no account at all)
    bool assigned;  // the list names its account
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"flat settings", true, false, "dzienny limit wyczerpany (2/2)"},
      {"rotation", false, false, "dzienny limit wyczerpany na wszystkich kontach (2)"},
      {"assigned account", false, true, "dzienny limit konta wyczerpany (2/2)"},
  };
  long long acc = 0;
  int day = 23;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.flat) {
      save_settings({{"smtp_host", "127.0.0.1"},
                     {"smtp_port", std::to_string(test::free_loopback_port())},
                     {"smtp_user", "plaskie@firma.test"},
                     {"smtp_pass", "Haslo-Plaskie-1"}});
    } else if (acc == 0) {
      save_settings({{"smtp_host", ""}, {"smtp_user", ""}});
      acc = add_dead_account("konto@firma.test");
    }
    clear_log();
    at(2026, 12, day, 10, 0);
    // Two sends earlier today use up the day.
    for (int i = 0; i < 2; ++i) {
      Db conn = db();
      conn.run(
          "INSERT INTO sent(contact_id, email, subject, ts, account_id) "
          "VALUES(0, 'x@k.test', 'Oferta', ?1, ?2)",
          iso_utc(static_cast<int64_t>(clock_.now()) - 600), c.flat ? 0 : acc);
    }
    std::vector<long long> ids;
    long long lid = list_of(2, "GB", &ids);
    if (c.assigned) {
      Db conn = db();
      conn.run("UPDATE lists SET account_id = ?1 WHERE id = ?2", acc, lid);
    }
    start_prepared(lid);

    tick();  // 10:00, the message due at 10:05
    EXPECT_EQ(log_lines().front(), held(c.reason));
    EXPECT_DOUBLE_EQ(run().remaining, 300);
    at(2026, 12, day, 10, 5);
    tick();
    EXPECT_DOUBLE_EQ(run().remaining, 0);
    at(2026, 12, day, 10, 10);  // 600 seconds after the first line: not yet again
    tick();
    EXPECT_EQ(count_lines("Held: "), 1);
    at(2026, 12, day, 10, 10, 1);
    tick();
    at(2026, 12, day, 23, 59, 59);
    tick();
    EXPECT_EQ(count_lines(held(c.reason)), 3);
    EXPECT_EQ(status_of(ids[0]), "pending");
    EXPECT_EQ(count_lines(kBudgetResumed), 0);

    at(2026, 12, day + 1, 0, 0);  // a new local day
    tick();
    EXPECT_EQ(count_lines(kBudgetResumed), 1);
    EXPECT_EQ(status_of(ids[0]), "error");  // the message that fell due goes at once
    std::vector<std::string> lines = lines_in_order();
    EXPECT_LT(index_of(lines, kBudgetResumed), index_of(lines, "Send error to biuro0@k.test"));
    tick();
    EXPECT_EQ(count_lines(kBudgetResumed), 1);
    EXPECT_EQ(post(api_stop).status, 200);
    day += 2;
  }
}

TEST_F(SchedulerTest, InboxScanIntervalAndTheFirstScanOnTheFirstTick) {
  save_settings({{"imap_host", "imap.firma.test"}});
  struct Case {
    const char* interval;
    std::vector<double> ticks;  // seconds after the first tick
    std::vector<int> scans;     // scans so far after each tick
  };
  const std::vector<Case> cases = {
      {"0", {0, 30, 60, 61, 100, 121, 122}, {1, 1, 1, 2, 2, 2, 3}},
      {"-5", {0, 60, 61}, {1, 1, 2}},
      {"2", {0, 120, 121, 241, 242}, {1, 1, 2, 2, 3}},
      {"abc", {0, 600, 900, 901}, {1, 1, 1, 2}},
      {"", {0, 900, 901}, {1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("unsub_interval '") + c.interval + "'");
    save_settings({{"unsub_interval", c.interval}});
    SchedulerMemory fresh;
    scans_ = 0;
    confirms_ = 0;
    double t0 = clock_.now();
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      clock_.set(t0 + c.ticks[i]);
      _scheduler_tick(fresh);
      EXPECT_EQ(scans_, c.scans[i]) << "tick at +" << c.ticks[i];
      // The sent-mail folders are looked at with every scan.
      EXPECT_EQ(confirms_, c.scans[i]) << "tick at +" << c.ticks[i];
    }
    clock_.advance(3600);
  }
  EXPECT_TRUE(log_lines().empty());  // nothing unsubscribed, nothing to say
}

TEST_F(SchedulerTest, ScanRunsOnlyWhereThereIsAnImapServer) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int scans;
  };
  const std::vector<Case> cases = {
      {"nothing set", [] {}, 0},
      {"an inactive account with a server",
       [this] { add_dead_account("wylaczone@firma.test", "imap.firma.test", false); }, 0},
      {"an active account without a server", [this] { add_dead_account("konto@firma.test"); }, 0},
      {"an active account with a server",
       [this] { add_dead_account("skrzynka@firma.test", "imap.firma.test"); }, 1},
      {"also the flat server",
       [] {
         save_settings({{"imap_host", "imap.firma.test"}});
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    SchedulerMemory fresh;
    scans_ = 0;
    _scheduler_tick(fresh);
    EXPECT_EQ(scans_, c.scans);
  }
}

TEST_F(SchedulerTest, UnsubscribesOfAScanAreLoggedItsErrorIsNot) {
  save_settings({{"imap_host", "imap.firma.test"}, {"unsub_interval", "1"}});
  struct Case {
    long long count;
    std::optional<std::string> error;
    const char* line;
  };
  const std::vector<Case> cases = {
      {3, std::nullopt, "Unsubscribed 3 address(es) at the recipient's request."},
      {1, std::string("skrzynka druga: odmowa logowania"),
       "Unsubscribed 1 address(es) at the recipient's request."},
      {0, std::string("skrzynka pierwsza: odmowa logowania"), nullptr},
      {0, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    clear_log();
    scan_result_ = ScanResult{c.count, c.error};
    clock_.advance(61);
    tick();
    std::vector<std::string> lines = log_lines();
    EXPECT_EQ(lines.size(), c.line ? 1u : 0u) << testing::PrintToString(lines);
    if (c.line && !lines.empty()) {
      EXPECT_EQ(lines.front(), c.line);
    }
  }
}

// --- the loop itself ---------------------------------------------------------------------------

class SchedulerLoopTest : public SchedulerTest {
 protected:
  // Runs the loop until the recording sleep has been called `sleeps` more times.
  void run_loop(int sleeps) {
    sleep_limit_ = static_cast<int>(sleeps_.size()) + sleeps;
    try {
      scheduler_loop();
      ADD_FAILURE() << "the scheduler loop returned";
    } catch (const test::LoopEnd&) {
    }
  }
};

TEST_F(SchedulerLoopTest, SleepsOneSecondPerTickAndScansOnTheFirst) {
  save_settings({{"imap_host", "imap.firma.test"}, {"unsub_interval", "0"}});
  run_loop(3);
  EXPECT_EQ(sleeps_, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(scans_, 1);  // the tick one second after the start; the second is too early
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SchedulerLoopTest, FailureOfATickIsLoggedAndWaitsThreeSecondsMore) {
  save_settings({{"imap_host", "imap.firma.test"}});
  scan_throws_ = "skrzynka nie odpowiada";
  run_loop(4);
  // First tick: the scan fails, the loop waits three more seconds and goes on; the next ticks
  // do not scan again so soon.
  EXPECT_EQ(sleeps_, (std::vector<double>{1, 3, 1, 1}));
  EXPECT_EQ(scans_, 1);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Scheduler error: skrzynka nie odpowiada"}));
}

TEST_F(SchedulerLoopTest, MessageGoesWhenItsTimeComesAndTheCountdownRunsMeanwhile) {
  add_dead_account("konto@firma.test");
  std::vector<long long> ids;
  start_prepared(list_of(2, "GB", &ids));
  const double due = run().next_at;  // 300 seconds from now
  run_loop(299);                     // 298 ticks, the last at 298 seconds
  EXPECT_EQ(status_of(ids[0]), "pending");
  EXPECT_DOUBLE_EQ(run().remaining, due - (clock_.now() - 1));
  run_loop(2);  // the tick at 300 seconds
  EXPECT_EQ(status_of(ids[0]), "error");
  ASSERT_TRUE(current().has_value());
  EXPECT_EQ(current()->contact_id, ids[1]);
  EXPECT_DOUBLE_EQ(run().next_at, due + 300);
}

// --- resuming at start-up ----------------------------------------------------------------------

TEST_F(SchedulerTest, AutoResumeAtStartUp) {
  struct Case {
    const char* what;
    const char* auto_resume;
    const char* market;
    std::vector<const char*> statuses;
    const char* active;  // "LID" stands for the list's id
    const char* stored_override;
    bool resumes;
    const char* active_after;  // "LID" as above
    const char* line;          // nullptr: nothing logged
  };
  const std::vector<Case> cases = {
      {"pending and interrupted contacts left",
       "1",
       "GB",
       {"sent", "sending", "pending"},
       "LID",
       "1",
       true,
       "LID",
       "Campaign 'Hurtownie' resumed automatically (2 records to send)."},
      {"opt-in market, even with the stored override",
       "1",
       "PL",
       {"pending"},
       "LID",
       "1",
       false,
       "",
       "Campaign 'Hurtownie' on an opt-in market (Polska) was NOT resumed automatically. It needs "
       "consent confirmation again - start it manually and tick the declaration."},
      {"auto_resume off", "0", "GB", {"pending"}, "LID", "0", false, "LID", nullptr},
      {"nothing left to send",
       "1",
       "GB",
       {"sent", "error", "skipped"},
       "LID",
       "0",
       false,
       "",
       nullptr},
      {"list gone", "1", "GB", {"pending"}, "987654", "0", false, "", nullptr},
      {"not a list id", "1", "GB", {"pending"}, "abc", "0", false, "abc", nullptr},
      {"no campaign", "1", "GB", {"pending"}, "", "0", false, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_state();
    long long lid = add_list("Hurtownie", c.market);
    long long pending = 0;
    for (const char* st : c.statuses) {
      long long id = add_contact(lid, "biuro" + std::string(st) + "@k.test", "K", "role", st);
      if (std::string(st) == "pending") pending = id;
    }
    auto lid_or = [&](const char* v) {
      return std::string(v) == "LID" ? std::to_string(lid) : std::string(v);
    };
    save_settings({{"auto_resume", c.auto_resume},
                   {"_active_list", lid_or(c.active)},
                   {"_active_override", c.stored_override}});
    auto_resume_if_needed();
    ASSERT_TRUE(_wait_engine_idle(60));
    RunState s = run();
    EXPECT_EQ(s.running, c.resumes);
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(setting("_active_list"), lid_or(c.active_after));
    std::vector<std::string> lines = log_lines();
    if (c.line) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.line);  // the first thing said
    } else {
      EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
    }
    if (c.resumes) {
      EXPECT_EQ(s.list_id, lid);
      EXPECT_TRUE(s.override);
      ASSERT_TRUE(s.current.has_value());
      EXPECT_EQ(s.current->contact_id, pending);
    } else {
      EXPECT_FALSE(s.current.has_value());
    }
    stop_campaign();
  }
}

}  // namespace
}  // namespace pellora
