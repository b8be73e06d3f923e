#include "campaign/control_api.h"

#include <climits>

#include "campaign/engine_deps.h"
#include "campaign/limits.h"
#include "campaign/pipeline.h"
#include "campaign/scheduler.h"
#include "common/messages.h"
#include "common/state.h"
#include "common/tokens.h"
#include "compliance/markets.h"
#include "core/random.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "mail/accounts.h"
#include "mail/smtp.h"
#include "storage/db.h"
#include "storage/settings.h"

namespace pellora {

namespace {

// Excludes two start requests from interleaving; only ever tried.
std::mutex _start_lock;

long long list_id_of(const json& body) {
  auto it = body.find("list_id");
  if (it == body.end()) return 0;
  return json_whole(*it, 0, LLONG_MAX).value_or(0);
}

bool something_can_send(const Settings& s) {
  for (const json& acc : list_accounts(true))
    if (json_text(acc, "active") != "0" && account_can_send(acc)) return true;
  auto has = [&s](const char* k) {
    auto it = s.find(k);
    return it != s.end() && !it->second.empty();
  };
  return has("smtp_host") && has("smtp_user") && has("smtp_pass");
}

constexpr const char* kStartNoImap =
    "Konto wysylki nie ma serwera IMAP - odpowiedzi z prosba o wypisanie i odbicia nie beda "
    "odczytywane.";

// Whether the inbox of what sends this list's messages is read: its assigned active account, or
// else every active account (rotation may take any of them), or the flat settings.
bool inbox_read_for(const json& list, const Settings& s) {
  long long assigned = json_whole(list.value("account_id", json(0)), 0, LLONG_MAX).value_or(0);
  bool any_active = false, all_read = true, assigned_found = false, assigned_read = false;
  for (const json& acc : list_accounts(false)) {
    if (json_text(acc, "active") == "0") continue;
    const bool read = !trim(json_text(acc, "imap_host")).empty();
    any_active = true;
    all_read = all_read && read;
    if (acc.value("id", json(0)) == json(assigned)) {
      assigned_found = true;
      assigned_read = read;
    }
  }
  if (assigned_found) return assigned_read;
  if (any_active) return all_read;
  auto it = s.find("imap_host");
  return it != s.end() && !trim(it->second).empty();
}

constexpr const char* kStaleRegeneration =
    "Ta wiadomosc zostala w miedzyczasie wyslana albo zastapiona kolejna - nowej tresci nie "
    "uzyto.";

// These requests carry nothing, but a body that is not a JSON object is refused as on every
// other action route, before anything changes.
void refuse_unreadable_body(const Request& req) { static_cast<void>(json_body(req)); }

}  // namespace

Reply api_start(const Request& req) {
  std::unique_lock<std::mutex> starting(_start_lock, std::try_to_lock);
  if (!starting.owns_lock()) return err_reply("already_running");
  json body = json_body(req);
  const long long list_id = list_id_of(body);
  const bool override = body.contains("override") && json_truthy(body["override"]);
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    if (STATE.running) return err_reply("already_running");
  }
  Settings settings = get_settings();
  if (!something_can_send(settings)) return err_reply("no_account");
  std::optional<json> list = get_list_dict(list_id);
  if (!list) return err_reply("no_such_list");
  if (trim(json_text(*list, "body_tpl")).empty()) return err_reply("tpl_empty");
  if (trim(json_text(*list, "footer")).empty()) return err_reply("list_footer_empty");
  const std::string code = json_text(*list, "market");
  const Market& market = market_of(code);
  const bool opt_in = market.status == "stop";
  if (opt_in && !override) {
    const std::string name = market_name(code, ui_lang());
    json out =
        err_body("optin_needs_consent", {name, std::string(market.law)},
                 {{"market", name}, {"market_code", code}, {"law", std::string(market.law)}});
    out["needs_override"] = true;
    return Reply::json_reply(out, 400);
  }
  // Remembered first, so that a start that cannot be recorded changes nothing.
  save_settings(
      {{"_active_list", std::to_string(list_id)}, {"_active_override", override ? "1" : "0"}});
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.running = true;
    STATE.paused = false;
    STATE.list_id = list_id;
    STATE.override = override;
    STATE._since_pause = 0;
    STATE.current.reset();
    STATE.hold.reset();
    STATE.forget_faults();
    ++STATE._run_id;
  }
  const std::string name = json_text(*list, "name");
  if (opt_in)
    log_t("start_optin_override", name, std::string(market.name));
  else
    log_t("start_campaign", name, std::string(market.name));
  run_in_background(prepare_next);
  json warnings = json::array(), codes = json::array();
  if (!inbox_read_for(*list, settings)) {
    warnings.push_back(kStartNoImap);
    codes.push_back("start_no_imap");
  }
  return Reply::ok({{"warnings", warnings}, {"warnings_kod", codes}});
}

Reply api_pause(const Request& req) {
  refuse_unreadable_body(req);
  double now = campaign_deps()->clock->now();
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    if (STATE.running) {
      STATE.paused = true;
      STATE.remaining = std::max(0.0, STATE.next_at - now);
    }
  }
  log_t("paused");
  return Reply::ok();
}

Reply api_resume(const Request& req) {
  refuse_unreadable_body(req);
  double now = campaign_deps()->clock->now();
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    if (STATE.running && STATE.paused) {
      STATE.paused = false;
      STATE.next_at = now + STATE.remaining;
    }
    // The user fixed the account (or wants it tried again): a hold that waited for them ends,
    // and so does an account back-off.
    if (STATE.running && STATE.hold &&
        (STATE.hold->kind == "account_wait" || STATE.hold->kind == "account" ||
         STATE.hold->kind == "storage")) {
      STATE.hold.reset();
      STATE.forget_faults();
    }
  }
  log_t("resumed");
  return Reply::ok();
}

Reply api_stop(const Request& req) {
  refuse_unreadable_body(req);
  stop_campaign("campaign_stopped");
  return Reply::ok();
}

Reply api_edit_current(const Request& req) {
  json body = json_body(req);
  std::lock_guard<std::mutex> lock(_state_lock);
  if (!STATE.current) return err_reply("no_queue");
  // A member that is present replaces, even when empty; an absent one leaves the field alone.
  if (body.contains("subject")) STATE.current->subject = json_text(body["subject"]);
  if (body.contains("body")) STATE.current->body = json_text(body["body"]);
  return Reply::ok();
}

Reply api_send_now(const Request& req) {
  json body = json_body(req);
  const bool confirmed = body.contains("confirm") && json_truthy(body["confirm"]);
  std::optional<long long> list_id;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    if (!STATE.running || !STATE.current) return err_reply("not_running");
    list_id = STATE.list_id;
  }
  // The user is there, so the working hours may be passed; the daily limit and the warm-up
  // protect the account's reputation and are passed only when the user says so.
  Settings settings = get_settings();
  const Clock& clock = *campaign_deps()->clock;
  std::optional<json> list = list_id ? get_list_dict(*list_id) : std::nullopt;
  Gate budget = budzet_gate(list ? &*list : nullptr, &settings, clock);
  json reason_codes = json::object();
  if (!budget.code.empty()) {
    reason_codes["reason_kod"] = budget.code;
    if (!budget.params.empty()) reason_codes["reason_param"] = budget.params;
  }
  if (!budget.allowed && !confirmed) {
    json params = reason_codes;
    params["reason"] = budget.reason;
    json out = err_body("send_now_over_limit", {budget.reason}, params);
    out["needs_confirm"] = true;
    out["reason"] = budget.reason;
    out["reason_kod"] = budget.code;
    out["reason_param"] = budget.params;
    return Reply::json_reply(out, 400);
  }
  if (!budget.allowed) log_t_coded("send_now_override", {budget.reason}, reason_codes);
  Gate window = within_schedule(settings, clock);
  if (!window.allowed) {
    json codes = {{"reason_kod", window.code}};
    if (!window.params.empty()) codes["reason_param"] = window.params;
    log_t_coded("send_now_outside_hours", {window.reason}, codes);
  }
  SendEnd end = do_send();
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    running = STATE.running;
  }
  if (running && end != SendEnd::Kept)
    run_in_background([] {
      prepare_next();
      maybe_auto_pause(get_settings());
    });
  return Reply::ok();
}

Reply api_skip(const Request& req) {
  refuse_unreadable_body(req);
  std::optional<PreparedMessage> current;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    current = STATE.current;
  }
  if (!current) return err_reply("no_queue");
  int changed = 0;
  {
    // A contact that is no longer waiting (sent, failed, unsubscribed meanwhile) keeps its
    // status: skipping must not rewrite what happened to it.
    std::lock_guard<std::mutex> lock(_db_lock);
    changed =
        db().run("UPDATE contacts SET status = 'skipped' WHERE id = ?1 AND status = 'pending'",
                 current->contact_id);
  }
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    if (STATE.current && STATE.current->contact_id == current->contact_id) STATE.current.reset();
  }
  if (changed) log_t("skipped", current->company.empty() ? current->email : current->company);
  run_in_background(prepare_next);
  return Reply::ok({{"skipped", changed != 0}});
}

Reply api_regen(const Request& req) {
  refuse_unreadable_body(req);
  Settings settings = get_settings();
  std::optional<PreparedMessage> current;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    current = STATE.current;
  }
  if (!current) return err_reply("no_queue");
  std::optional<json> contact, list;
  {
    Db conn = db();
    contact = conn.query_one("SELECT * FROM contacts WHERE id = ?1", current->contact_id);
    if (contact && (*contact)["list_id"].is_number_integer())
      list = conn.query_one("SELECT * FROM lists WHERE id = ?1",
                            (*contact)["list_id"].get<long long>());
  }
  if (!contact || !list) return err_reply("no_queue");
  GeneratedMessage g = generate_for(settings, *list, *contact, kRewriteTag);
  bool placed = false;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    // The text belongs to this contact only: when its message went out or was replaced while
    // the text was written, the text is dropped.
    if (STATE.current && STATE.current->contact_id == current->contact_id) {
      STATE.current->body = g.body;
      placed = true;
    }
  }
  json diag = diag_json(g.diag);
  if (!placed)
    return Reply::json_reply({{"ok", false},
                              {"stale", true},
                              {"error", kStaleRegeneration},
                              {"error_kod", "stale_regeneration"},
                              {"body", g.body},
                              {"diag", diag}});
  return Reply::ok(
      {{"error", g.error ? json(*g.error) : json(nullptr)}, {"body", g.body}, {"diag", diag}});
}

Reply api_test_send(const Request& req) {
  json body = json_body(req);
  std::optional<json> list = get_list_dict(list_id_of(body));
  if (!list) return err_reply("no_such_list");
  Settings settings = get_settings();
  auto deps = campaign_deps();
  AccountPick pick = pick_account_for_list(*list, &settings, *deps->clock);
  if (!pick.cfg) return err_reply("no_account");
  const std::string own = pick.cfg->count("smtp_user") ? pick.cfg->at("smtp_user") : "";
  if (own.empty()) return err_reply("no_account");
  auto chosen = [&](const char* member, const char* column) {
    auto it = body.find(member);
    return trim(it != body.end() && !it->is_null() ? json_text(*it) : json_text(*list, column));
  };
  std::string subject_tpl = chosen("subject_tpl", "subject_tpl");
  std::string body_tpl = chosen("body_tpl", "body_tpl");
  std::string footer = chosen("footer", "footer");
  if (body_tpl.empty()) return err_reply("tpl_empty");
  const json sample = {{"company", "Przyklad sp. z o.o."},
                       {"contact_name", "Anna"},
                       {"city", "Amsterdam"},
                       {"sector", "Motoryzacja"},
                       {"website", "www.przyklad.pl"}};
  std::string subject = fill_tokens(subject_tpl, sample);
  if (trim(subject).empty()) subject = "Pellora - wiadomosc probna";
  std::string market = json_text(*list, "market");
  if (market.empty()) market = "GB";
  SendResult res = send_mail(*pick.cfg, own, "[PROBA] " + subject, fill_tokens(body_tpl, sample),
                             footer, "PROBA-" + uuid4_hex().substr(0, 8), market, deps->mail);
  if (!res.ok) return Reply::error(res.error.value_or("?"));
  log_t("test_sent", own, pick.label.value_or(""));
  return Reply::ok({{"to", own}});
}

}  // namespace pellora
