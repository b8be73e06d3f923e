#include "common/state.h"

#include <cmath>

#include "core/clock.h"

namespace pellora {

RunState STATE;
std::mutex _state_lock;
std::mutex _send_lock;

nlohmann::json prepared_to_json(const PreparedMessage& m) {
  return {{"contact_id", m.contact_id}, {"company", m.company}, {"email", m.email},
          {"addr_type", m.addr_type},   {"subject", m.subject}, {"body", m.body}};
}

nlohmann::json hold_to_json(const Hold& h) {
  nlohmann::json out = {{"kind", h.kind}, {"reason", h.reason}, {"reason_kod", h.reason_kod}};
  if (h.reason_param.is_object() && !h.reason_param.empty()) out["reason_param"] = h.reason_param;
  // Rounded up: a hold never claims to end before it does.
  out["until"] = h.until ? nlohmann::json(iso_utc(static_cast<int64_t>(std::ceil(*h.until))))
                         : nlohmann::json(nullptr);
  return out;
}

nlohmann::json run_snapshot() {
  nlohmann::json run;
  std::lock_guard<std::mutex> lock(_state_lock);
  run["running"] = STATE.running;
  run["paused"] = STATE.paused;
  run["list_id"] = STATE.list_id ? nlohmann::json(*STATE.list_id) : nlohmann::json(nullptr);
  run["remaining"] = static_cast<long long>(STATE.remaining);
  run["current"] = STATE.current ? prepared_to_json(*STATE.current) : nlohmann::json(nullptr);
  run["hold"] = STATE.hold && STATE.running ? hold_to_json(*STATE.hold) : nlohmann::json(nullptr);
  nlohmann::json log = nlohmann::json::array();
  size_t n = 0;
  for (const LogEntry& e : STATE.log) {
    if (n++ >= LOG_SHOWN) break;
    nlohmann::json entry = {{"t", e.t}, {"m", e.m}};
    // A catalogued line also carries its key and variable parts, for the page to word it.
    if (!e.kod.empty()) {
      entry["kod"] = e.kod;
      if (e.param.is_object() && !e.param.empty()) entry["param"] = e.param;
    }
    log.push_back(std::move(entry));
  }
  run["log"] = std::move(log);
  return run;
}

}  // namespace pellora
