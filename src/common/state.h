// The run state of the one campaign that can run (STATE) with its lock, and the send lock.
// Every access to STATE fields holds _state_lock briefly; nothing else is locked, no database or
// network work is done and nothing is logged while it is held.
#pragma once

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

struct PreparedMessage {
  long long contact_id = 0;
  std::string company;
  std::string email;
  std::string addr_type;
  std::string subject;
  std::string body;  // without footer and unsubscribe block
};

struct LogEntry {
  std::string t;  // local HH:MM:SS
  std::string m;
  std::string kod;                                  // LOG_MSG key; empty for a free-text line
  nlohmann::json param = nlohmann::json::object();  // the line's variable parts by name
};

// Why sending cannot go on right now although the campaign runs and is not paused by the user.
struct Hold {
  // "daily_limit", "hours", "retry" (every contact left waits for a retry), "account" (the
  // account cannot send now; tried again by itself at `until`), "account_wait" (the account
  // needs the user: resume clears it), "storage" (the history could not be written).
  std::string kind;
  std::string reason;      // our own Polish words, or the server's own reply line
  std::string reason_kod;  // the code the page words our own reasons by; "" for a server's line
  nlohmann::json reason_param = nlohmann::json::object();
  std::optional<double> until;  // seconds since the epoch; nullopt: until the user acts
};

struct RunState {
  bool running = false;
  bool paused = false;
  std::optional<long long> list_id;
  bool override = false;
  double next_at = 0.0;
  double remaining = 0.0;
  std::optional<PreparedMessage> current;
  std::deque<LogEntry> log;  // newest first, at most LOG_KEEP
  long long _since_pause = 0;
  // Which run of a campaign this is: every start, automatic resume and stop changes it, so that
  // work begun for one run (a preparation, a regeneration) never lands in another.
  long long _run_id = 0;
  // The hold in force (nullopt: sending can go on). The scheduler sets the daily-limit and
  // working-hours holds on every tick; the send step sets the account and storage holds.
  std::optional<Hold> hold;
  // Account-level faults in a row, for the growing back-off; reset by a delivered message.
  int _account_faults = 0;
  // Refusals by policy at RCPT in a row with the same reply: the same refusal of several
  // recipients says the account is refused, not the recipients.
  std::string _policy_reply;
  std::vector<long long> _policy_contacts;
  // The run in which the missing text-generation key was last logged (logged once per run).
  long long _no_key_run = -1;

  // Forgets the account faults and policy refusals counted so far: a new start, a stop, the
  // user's resume and a delivered message each begin the count again.
  void forget_faults() {
    _account_faults = 0;
    _policy_reply.clear();
    _policy_contacts.clear();
  }
};

inline constexpr size_t LOG_KEEP = 60;
inline constexpr size_t LOG_SHOWN = 30;

extern RunState STATE;
extern std::mutex _state_lock;
// Taken only with try_lock: one message is sent at a time, a second caller does nothing.
extern std::mutex _send_lock;

nlohmann::json prepared_to_json(const PreparedMessage& m);
// {"kind", "reason", "reason_kod", "reason_param" (when any), "until" (UTC text or null)}.
nlohmann::json hold_to_json(const Hold& h);
// The `run` member of the state snapshot; takes _state_lock itself.
nlohmann::json run_snapshot();

}  // namespace pellora
