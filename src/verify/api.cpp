/*
 * Serves the address verification requests: JSON bodies become list ids and flags, and the run
 * itself is started through verify_claim_and_start. Progress is read from a shared record under
 * its lock, and stopping is just a shared signal. Removing bad contacts is the one handler here
 * that changes the database itself.
 */
#include "verify/api.h"

#include <cmath>
#include <limits>
#include <optional>

#include "common/messages.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "storage/db.h"
#include "verify/checks.h"
#include "verify/run.h"

namespace pellora {

namespace {

// A list id from a body field: a whole number (or its text), a number beyond the range of ids
// counting as the nearest end of it; nullopt for anything else, a fraction included.
std::optional<long long> id_field(const json& body, const char* name) {
  if (!body.contains(name)) return std::nullopt;
  const json& v = body[name];
  // Fractions are refused before json_whole sees them: 2.5 gives nullopt, while 2.0 goes on.
  if (v.is_number_float() && std::trunc(v.get<double>()) != v.get<double>()) return std::nullopt;
  return json_whole(v, std::numeric_limits<long long>::min(),
                    std::numeric_limits<long long>::max());
}

// Lenient on purpose of form, not meaning: true, a non-zero number, "1" or " TRUE " count as set,
// but "yes", null, an array or a missing field count as unset.
bool flag_field(const json& body, const char* name) {
  if (!body.contains(name)) return false;
  const json& v = body[name];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    std::string s = to_lower_ascii(trim(v.get<std::string>()));
    return s == "1" || s == "true";
  }
  return false;
}

}  // namespace

Reply api_verify_start(const Request& req) {
  const json body = json_body_lenient(req);
  const std::optional<long long> list_id = id_field(body, "list_id");
  if (!list_id || *list_id == 0) return err_reply("no_such_list");
  {
    // The block ends the connection's scope before the run is started.
    Db conn = db();
    if (!conn.query_one("SELECT id FROM lists WHERE id = ?1", *list_id))
      return err_reply("no_such_list");
  }
  if (!verify_claim_and_start(*list_id, flag_field(body, "all")))
    return err_reply("verify_running");
  return Reply::ok();
}

Reply api_verify_reasons(const Request&) {
  const std::string lang = ui_lang();
  json reasons = json::object();
  for (const auto& [key, reason] : VERIFY_REASONS()) reasons[key] = verify_reason_text(key, lang);
  return Reply::ok({{"reasons", reasons}});
}

Reply api_verify_state(const Request&) {
  json state;
  {
    // The record is copied under the lock; the reply is built after its release.
    std::lock_guard<std::mutex> lock(_verify_lock);
    state = VERIFY_STATE.to_json();
  }
  return Reply::json_reply(state);
}

Reply api_verify_stop(const Request&) {
  // Only signals, so the reply may go out while a run is still winding down.
  _verify_stop = true;
  return Reply::ok();
}

Reply api_verify_drop_bad(const Request& req) {
  const json body = json_body_lenient(req);
  const std::optional<long long> list_id = id_field(body, "list_id");
  // Unlike starting, this does not look the list up: an unknown id matches no contacts and reports
  // 0 removed.
  if (!list_id || *list_id == 0) return err_reply("no_such_list");
  long long removed = 0;
  {
    Db conn = db();
    // Declared before tx, so the transaction ends, by commit or by unwinding, while the lock is
    // still held.
    std::lock_guard<std::mutex> lock(_db_lock);
    Tx tx(conn);
    // Must keep the same condition as the DELETE, in the same transaction, for the reported number
    // to match the rows removed.
    removed = conn.scalar(
        "SELECT COUNT(*) FROM contacts WHERE list_id = ?1 AND verify_state = 'bad'", *list_id);
    conn.run("DELETE FROM contacts WHERE list_id = ?1 AND verify_state = 'bad'", *list_id);
    tx.commit();
  }
  log_t("verify_dropped", removed);
  return Reply::ok({{"removed", removed}});
}

}  // namespace pellora
