#include "campaign/scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "campaign/daily_api.h"
#include "campaign/engine_deps.h"
#include "campaign/pipeline.h"
#include "campaign/scheduler_internal.h"
#include "common/messages.h"
#include "common/state.h"
#include "compliance/markets.h"
#include "core/disk_log.h"
#include "core/http.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "storage/db.h"

namespace pellora {

namespace {

// A whole-number setting; nullopt when it is not a number.
std::optional<long long> whole_setting(const Settings& s, const char* key) {
  return setting_whole(setting_text(s, key));
}

// Refreshes the countdown of a running, unpaused campaign.
void refresh_remaining(double next_at, double now) {
  std::lock_guard<std::mutex> lock(_state_lock);
  if (STATE.running && !STATE.paused) STATE.remaining = std::max(0.0, next_at - now);
}

// The automatic scan reads the flat mailbox and every active account's own; it is wanted when
// any of them names an IMAP server.
bool inbox_scan_wanted(const Settings& s) {
  if (!trim(setting_text(s, "imap_host")).empty()) return true;
  return db().scalar(
             "SELECT 1 FROM accounts WHERE active = 1 AND TRIM(COALESCE(imap_host, '')) "
             "<> '' LIMIT 1") != 0;
}

// The codes of a gate's reason for the log line that names it, so the page words it too.
json reason_codes(const Gate& gate) {
  if (gate.code.empty()) return json::object();
  json out = {{"reason_kod", gate.code}};
  if (!gate.params.empty()) out["reason_param"] = gate.params;
  return out;
}

// One hold (budget or schedule): logged on entry and then at most every 600 seconds.
void note_hold(bool& held, double& last_note, double now, const Gate& gate) {
  if (!held || now - last_note > 600.0) {
    log_t_coded("held", {gate.reason}, reason_codes(gate));
    last_note = now;
  }
  held = true;
}

// The daily-limit or working-hours hold as the snapshot shows it.
void publish_gate_hold(const char* kind, const Gate& gate, std::optional<double> until) {
  std::lock_guard<std::mutex> lock(_state_lock);
  if (!STATE.running) return;
  STATE.hold = Hold{kind, gate.reason, gate.code, gate.params, until};
}

void clear_gate_hold() {
  std::lock_guard<std::mutex> lock(_state_lock);
  if (STATE.hold && (STATE.hold->kind == "daily_limit" || STATE.hold->kind == "hours"))
    STATE.hold.reset();
}

}  // namespace

namespace {

struct Window {
  std::string days;
  long long start = 9, end = 17;
};

Window window_of(const Settings& settings) {
  Window w;
  w.days = setting_text(settings, "work_days");
  if (w.days.empty()) w.days = "12345";
  std::string s_text = trim(setting_text(settings, "work_start"));
  std::string e_text = trim(setting_text(settings, "work_end"));
  std::optional<long long> s = s_text.empty() ? std::optional<long long>(9) : parse_int(s_text);
  std::optional<long long> e = e_text.empty() ? std::optional<long long>(17) : parse_int(e_text);
  if (s && e) {
    w.start = *s;
    w.end = *e;
  }
  return w;
}

bool day_inside(const Window& w, int weekday) {
  return w.days.find(static_cast<char>('0' + weekday)) != std::string::npos;
}

bool hour_inside(const Window& w, long long hour) {
  return w.start == w.end  ? true
         : w.start < w.end ? (w.start <= hour && hour < w.end)
                           : (hour >= w.start || hour < w.end);
}

}  // namespace

Gate within_schedule(const Settings& settings, const Clock& clock) {
  if (setting_text(settings, "schedule_on") != "1") return {};
  LocalTime t = clock.local_now();
  const Window w = window_of(settings);
  if (!day_inside(w, t.weekday))
    return {false, "poza dniami roboczymi", "hold_weekday", json::object()};
  if (hour_inside(w, t.hour)) return {};
  char reason[96];
  std::snprintf(reason, sizeof reason, "poza godzinami roboczymi (%02lld-%02lld)", w.start, w.end);
  char from[24], to[24];
  std::snprintf(from, sizeof from, "%02lld", w.start);
  std::snprintf(to, sizeof to, "%02lld", w.end);
  return {false, reason, "hold_hours", {{"start", from}, {"end", to}}};
}

std::optional<double> schedule_opens_at(const Settings& settings, const Clock& clock) {
  if (setting_text(settings, "schedule_on") != "1") return std::nullopt;
  const Window w = window_of(settings);
  const double now = clock.now();
  LocalTime t = clock.local_now();
  // The window opens on a full hour: walk the coming hours (a fortnight at most covers any
  // set of days) and take the first one inside.
  double hour_start = now - t.minute * 60.0 - t.second - (now - std::floor(now));
  for (int h = 1; h <= 24 * 15; ++h) {
    double at = hour_start + h * 3600.0;
    LocalTime lt = clock.local(static_cast<int64_t>(at));
    // A change of the UTC offset moves local hours off the full hour: realign.
    at -= lt.minute * 60.0 + lt.second;
    lt = clock.local(static_cast<int64_t>(at));
    if (day_inside(w, lt.weekday) && hour_inside(w, lt.hour)) return at;
  }
  return std::nullopt;  // no working day at all
}

double next_local_midnight(const Clock& clock) {
  // Tomorrow's calendar date, found at noon so that no change of the offset can move it.
  LocalTime t = clock.local_now();
  LocalTime tomorrow = utc_fields(unix_from_utc(t.year, t.month, t.day, 12, 0, 0) + 86400);
  return static_cast<double>(local_midnight(clock, tomorrow.year, tomorrow.month, tomorrow.day));
}

void maybe_auto_pause(const Settings& settings) {
  long long n = whole_setting(settings, "pause_after").value_or(0);
  if (n <= 0) return;
  long long minutes = std::max(1LL, whole_setting(settings, "pause_minutes").value_or(30));
  double now = campaign_deps()->clock->now();
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    if (++STATE._since_pause < n) return;
    STATE._since_pause = 0;
    STATE.next_at = now + static_cast<double>(minutes) * 60.0;
    STATE.remaining = static_cast<double>(minutes) * 60.0;
  }
  log_t("auto_pause", n, minutes);
}

void stop_campaign(std::optional<std::string_view> key) {
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.running = false;
    STATE.paused = false;
    STATE.current.reset();
    STATE.remaining = 0.0;
    STATE.hold.reset();
    STATE.forget_faults();
    ++STATE._run_id;
  }
  save_settings({{"_active_list", ""}});
  if (key) log_t(*key);
}

void auto_resume_if_needed() {
  try {
    Settings s = get_settings();
    if (setting_text(s, "auto_resume") != "1") return;
    std::optional<long long> list_id = parse_int(trim(setting_text(s, "_active_list")));
    if (!list_id) return;
    std::optional<json> list = get_list_dict(*list_id);
    if (!list) {
      save_settings({{"_active_list", ""}});
      return;
    }
    long long left = db().scalar(
        "SELECT COUNT(*) FROM contacts WHERE list_id = ?1 AND status IN ('pending', 'sending')",
        *list_id);
    if (left == 0) {
      save_settings({{"_active_list", ""}});
      return;
    }
    const bool override = setting_text(s, "_active_override") == "1";
    const Market& market = market_of(json_text(*list, "market"));
    if (market.status == "stop") {
      // Consent on an opt-in market is given for one start, by the user, never carried over.
      save_settings({{"_active_list", ""}});
      log_t("not_resumed_optin", json_text(*list, "name"), std::string(market.name));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(_state_lock);
      STATE.running = true;
      STATE.paused = false;
      STATE.list_id = *list_id;
      STATE.override = override;
      STATE._since_pause = 0;
      ++STATE._run_id;
    }
    log_t("auto_resumed", json_text(*list, "name"), left);
    run_in_background(prepare_next);
  } catch (const std::exception& e) {
    log_to_disk(std::string("auto_resume_if_needed: ") + e.what());
  }
}

void _scheduler_tick(SchedulerMemory& memory) {
  auto deps = campaign_deps();
  const Clock& clock = *deps->clock;
  bool running = false, paused = false, has_current = false;
  double next_at = 0.0;
  std::optional<long long> list_id;
  std::optional<Hold> hold;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    running = STATE.running;
    paused = STATE.paused;
    has_current = STATE.current.has_value();
    next_at = STATE.next_at;
    list_id = STATE.list_id;
    hold = STATE.hold;
  }
  Settings settings = get_settings();
  double now = clock.now();
  // A hold set by the send step (the account, the history) or by preparation (retries) ends by
  // itself at its time; one that waits for the user ends only by the user's resume.
  bool held_by_send = false, retry_due = false;
  if (running && !paused && hold && hold->kind != "daily_limit" && hold->kind != "hours") {
    if (hold->until && now >= *hold->until) {
      std::lock_guard<std::mutex> lock(_state_lock);
      if (STATE.hold && STATE.hold->kind == hold->kind && STATE.hold->until == hold->until)
        STATE.hold.reset();
      retry_due = hold->kind == "retry";
    } else {
      held_by_send = true;
    }
  }
  // The retry wait ended: the waiting contacts are due again.
  if (running && !paused && !has_current && retry_due) prepare_next();
  if (running && !paused && has_current && held_by_send) refresh_remaining(next_at, now);
  if (running && !paused && has_current && !held_by_send) {
    std::optional<json> list = list_id ? get_list_dict(*list_id) : std::nullopt;
    const json* list_ptr = list ? &*list : nullptr;
    Gate bounces = odbicia_gate(list_ptr, &settings);
    if (!bounces.allowed) {
      // Bounces do not pass with waiting: the campaign stops and waits for the user.
      log_t_coded("bounce_guard_stop", {bounces.reason}, reason_codes(bounces));
      stop_campaign();
    } else {
      Gate budget = budzet_gate(list_ptr, &settings, clock);
      if (!budget.allowed) {
        note_hold(memory.budget_held, memory.last_budget_note, now, budget);
        publish_gate_hold("daily_limit", budget, next_local_midnight(clock));
        refresh_remaining(next_at, now);
      } else {
        if (memory.budget_held) {
          log_t("budget_resumed");
          memory.budget_held = false;
        }
        Gate window = within_schedule(settings, clock);
        if (!window.allowed) {
          note_hold(memory.schedule_held, memory.last_schedule_note, now, window);
          publish_gate_hold("hours", window, schedule_opens_at(settings, clock));
          refresh_remaining(next_at, now);
        } else {
          clear_gate_hold();
          if (memory.schedule_held) {
            log_t("resumed_window");
            memory.schedule_held = false;
          }
          if (now >= next_at) {
            SendEnd end = do_send();
            bool go_on = false;
            {
              std::lock_guard<std::mutex> lock(_state_lock);
              go_on = STATE.running && !STATE.paused;
            }
            // A message the account could not take stays prepared for after the hold.
            if (go_on && end != SendEnd::Kept) prepare_next();
            if (end != SendEnd::Kept) maybe_auto_pause(settings);
          } else {
            refresh_remaining(next_at, now);
          }
        }
      }
    }
  }

  long long minutes = 15;
  if (std::optional<long long> m = whole_setting(settings, "unsub_interval"))
    minutes = std::max(1LL, *m);
  now = clock.now();
  if (now - memory.last_scan > static_cast<double>(minutes) * 60.0) {
    memory.last_scan = now;
    if (inbox_scan_wanted(settings)) {
      ScanResult r = deps->scan();
      if (r.count > 0) log_t("unsubbed_n", r.count);
      // Messages handed over without a confirmation are looked for in the sent-mail folders
      // at the same pace: the pass itself waits ten minutes after each attempt.
      deps->confirm_sent();
    }
  }
}

void scheduler_loop() {
  SchedulerMemory memory;
  for (;;) {
    auto deps = campaign_deps();
    deps->sleep(1.0);
    try {
      _scheduler_tick(memory);
    } catch (const std::exception& e) {
      log_t("sched_error", e.what());
      deps->sleep(3.0);
    } catch (...) {
      log_t("sched_error", "?");
      deps->sleep(3.0);
    }
  }
}

void start_scheduler_thread() { std::thread(scheduler_loop).detach(); }

}  // namespace pellora
