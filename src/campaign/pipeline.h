// The send pipeline: picks the next eligible contact of the running campaign, prepares its
// message (subject from the template, body from body generation) into STATE.current with a due
// time, and sends it exactly once: only one thread is inside the send step (_send_lock, tried,
// never waited for) and the contact is reserved by an atomic pending -> sending update before
// any network work. Interrupted sends are turned into errors at start-up, never re-sent.
// Thread-safe; no lock is held during generation or SMTP work except _send_lock.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "storage/settings.h"
#include "writing/body.h"

namespace pellora {

using json = nlohmann::json;

// Contacts left in `sending` by an abrupt end become `error`; logs recovered_stuck with the
// count. Never throws.
void recover_stuck_sending();

// The first pending contact of the list (import order) that the market's rules, the override,
// the bounce marks and verify_skip_bad allow; nullopt when none is left.
std::optional<json> pick_next_contact(long long list_id, const std::string& market_code,
                                      bool override, const Settings* settings = nullptr);

// The list row, or nullopt.
std::optional<json> get_list_dict(long long list_id);

struct GeneratedMessage {
  std::string subject;
  std::string body;
  std::optional<std::string> error;  // the generation's note, nullopt when none
  GenerationDiag diag;
};
// The tag the AI log line carries for a text written again on request.
inline constexpr const char* kRewriteTag = " [Przepisz]";

// Subject from the template, body from generate_body; logs page_read / page_failed, ai_ok
// (with `tag`), no_key and ai_fallback as the diagnostics say.
GeneratedMessage generate_for(const Settings& settings, const json& list, const json& contact,
                              const std::string& tag = "");

// Prepares the next message of the running campaign into STATE.current with its due time, or
// stops the campaign (list_gone, list_exhausted). A preparation that ends after the campaign was
// stopped or restarted publishes nothing.
void prepare_next();

// Sends STATE.current unless another thread is sending. Database failures propagate (with
// _send_lock released); every SMTP failure is final for the contact (`error`).
void do_send();

// Runs `work` on a background thread of the engine (preparations after start, skip, send-now
// and auto-resume). Failures are logged as sched_error.
void run_in_background(std::function<void()> work);

}  // namespace pellora
