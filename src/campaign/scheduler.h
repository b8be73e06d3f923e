// The scheduler: one background thread that ticks every second for the life of the program,
// applies the gates of a running campaign in order (bounce guard, daily budget, working hours,
// due time), sends and prepares, applies the automatic pause, and scans the inboxes at the
// configured interval. Also stopping a campaign and resuming it at start-up.
// Thread-safe: STATE under _state_lock briefly; the hold memory is the loop's own.
#pragma once

#include <optional>
#include <string_view>

#include "campaign/limits.h"
#include "core/clock.h"
#include "storage/settings.h"

namespace pellora {

// Whether the local time of `clock` lies inside the working days and hours (reason Polish).
Gate within_schedule(const Settings& settings, const Clock& clock = system_clock());

// When the working hours open next (the start of the first working hour ahead); nullopt when
// hours are not kept or no day is a working day.
std::optional<double> schedule_opens_at(const Settings& settings,
                                        const Clock& clock = system_clock());

// The coming local midnight, when the daily limits renew.
double next_local_midnight(const Clock& clock = system_clock());

// Counts one send attempt; every pause_after attempts, the next message is due pause_minutes
// later instead.
void maybe_auto_pause(const Settings& settings);

// Ends the campaign (running, paused, current, remaining cleared; _active_list emptied) and logs
// `key` when given.
void stop_campaign(std::optional<std::string_view> key = std::nullopt);

// At start-up: resumes the campaign that ran when the program was closed, when auto_resume is on
// and its list still has contacts to send; never on an opt-in market.
void auto_resume_if_needed();

// The scheduler thread's body; never returns (a test's sleep may throw to end it).
void scheduler_loop();

// Starts the scheduler on a detached thread.
void start_scheduler_thread();

}  // namespace pellora
