// The send pipeline: picks the next eligible contact of the running campaign, prepares its
// message (subject from the template, body from body generation) into STATE.current with a due
// time, and sends it exactly once: only one thread is inside the send step (_send_lock, tried,
// never waited for) and the contact is reserved by an atomic pending -> sending update before
// any network work. The attempt is recorded before the hand-over; an interrupted send whose
// attempt may have reached the server is never re-sent without the user's word.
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
// the bounce marks, verify_skip_bad and the suppression store allow and that is not waiting for
// another try; nullopt when none is left.
std::optional<json> pick_next_contact(long long list_id, const std::string& market_code,
                                      bool override, const Settings* settings = nullptr);

// When the first contact of the list that waits for another try (after a temporary refusal)
// is due; nullopt when none waits.
std::optional<double> next_retry_at(long long list_id, const std::string& market_code,
                                    bool override, const Settings& settings);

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

// What a send did with the prepared message.
enum class SendEnd {
  Nothing,   // nothing to send, another thread was sending, or the program is ending
  Consumed,  // the message is done with (sent, failed, or its contact gone): prepare the next
  Kept,      // the message stays prepared for later (the account or the history cannot take it
             // now): STATE.hold says why and until when
};

// Sends STATE.current unless another thread is sending. The attempt is recorded before the
// message is handed over; the outcome's class decides what becomes of the contact (sent,
// bounced, tried again later, failed with its reason, or back untouched while the campaign
// holds). Database failures before the hand-over hold the campaign; later ones propagate (with
// _send_lock released).
SendEnd do_send();

// At the end of the program: no new send starts, and one in flight is waited for up to
// `seconds`. False when it did not end in time (it stays not confirmed in the history; the
// campaign log says so).
bool close_sending(double seconds);

// Runs `work` on a background thread of the engine (preparations after start, skip, send-now
// and auto-resume). Failures are logged as sched_error.
void run_in_background(std::function<void()> work);

}  // namespace pellora
