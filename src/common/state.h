// The run state of the one campaign that can run (STATE) with its lock, and the send lock.
// Every access to STATE fields holds _state_lock briefly; nothing else is locked, no database or
// network work is done and nothing is logged while it is held.
#pragma once

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
};

inline constexpr size_t LOG_KEEP = 60;
inline constexpr size_t LOG_SHOWN = 30;

extern RunState STATE;
extern std::mutex _state_lock;
// Taken only with try_lock: one message is sent at a time, a second caller does nothing.
extern std::mutex _send_lock;

nlohmann::json prepared_to_json(const PreparedMessage& m);
// The `run` member of the state snapshot; takes _state_lock itself.
nlohmann::json run_snapshot();

}  // namespace pellora
