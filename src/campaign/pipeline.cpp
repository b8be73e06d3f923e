#include "campaign/pipeline.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "campaign/engine_deps.h"
#include "campaign/limits.h"
#include "campaign/pipeline_internal.h"
#include "campaign/scheduler.h"
#include "common/messages.h"
#include "common/state.h"
#include "common/suppression.h"
#include "common/tokens.h"
#include "compliance/markets.h"
#include "core/disk_log.h"
#include "core/http.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "mail/smtp.h"
#include "storage/db.h"
#include "storage/kept_db.h"

namespace pellora {

namespace {

// A minute count of the interval settings: a finite decimal number, else the default.
double minutes_setting(const Settings& s, const char* key, double fallback) {
  return setting_decimal(setting_text(s, key)).value_or(fallback);
}

// Stops the campaign only when it is still the run this work was started for: a preparation
// that outlived its run must not end the next one.
void stop_run(long long run_id, std::string_view key) {
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    if (!STATE.running || STATE._run_id != run_id) return;
  }
  stop_campaign(key);
}

std::string company_or_email(const std::string& company, const std::string& email) {
  return company.empty() ? email : company;
}

// Background work in flight, so that tests can wait for it to end.
std::mutex g_bg_lock;
std::condition_variable g_bg_cv;
long long g_bg_running = 0;

}  // namespace

void recover_stuck_sending() {
  try {
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(_db_lock);
      // On the live file's kept connection: it is open already at start, and a new one would
      // parse the schema again. Every contact in `sending`, found through the (list_id, status)
      // index one list at a time (the list ids are walked by seeking the index), so that
      // start-up stays instant with a million contacts instead of reading the whole table.
      // Looked for first and written only when found: at almost every start nothing is stuck,
      // and a read takes none of the write locks.
      static const std::string kStuck =
          " WHERE status = 'sending' AND list_id IN ("
          "WITH RECURSIVE l(id) AS (SELECT MIN(list_id) FROM contacts UNION ALL "
          "SELECT (SELECT MIN(list_id) FROM contacts WHERE list_id > l.id) FROM l "
          "WHERE l.id IS NOT NULL) SELECT id FROM l WHERE id IS NOT NULL)";
      auto kept = live_file_connection().use();
      if (kept.db.scalar("SELECT EXISTS (SELECT 1 FROM contacts" + kStuck + ")") != 0)
        n = kept.db.run("UPDATE contacts SET status = 'error'" + kStuck);
    }
    if (n > 0) log_t("recovered_stuck", n);
  } catch (const std::exception& e) {
    log_to_disk(std::string("recover_stuck_sending: ") + e.what());
  } catch (...) {
  }
}

std::optional<json> pick_next_contact(long long list_id, const std::string& market_code,
                                      bool override, const Settings* settings) {
  const Market& market = market_of(market_code);
  const bool opt_in = market.status == "stop";
  if (opt_in && !override) return std::nullopt;
  Settings own;
  if (!settings) {
    own = get_settings();
    settings = &own;
  }
  // Only fixed fragments are spliced in; the list id is bound. The (list_id, status) index
  // yields pending contacts in id order, so LIMIT 1 stops at the first eligible one.
  std::string sql =
      "SELECT * FROM contacts WHERE list_id = ?1 AND status = 'pending' "
      "AND (bounced IS NULL OR bounced = '')";
  if (setting_text(*settings, "verify_skip_bad") != "0")
    sql += " AND (verify_state IS NULL OR verify_state <> 'bad')";
  if (market.role_only || opt_in) sql += " AND addr_type = 'role'";
  sql += not_suppressed_sql(mail_replied_again(*settings));
  sql += " ORDER BY id LIMIT 1";
  return db().query_one(sql, list_id);
}

std::optional<json> get_list_dict(long long list_id) {
  return db().query_one("SELECT * FROM lists WHERE id = ?1", list_id);
}

GeneratedMessage generate_for(const Settings& settings, const json& list, const json& contact,
                              const std::string& tag) {
  GeneratedMessage out;
  out.subject = fill_tokens(json_text(list, "subject_tpl"), contact);
  std::string provider = setting_text(settings, "ai_provider");
  if (provider.empty()) provider = "anthropic";
  const bool read_website = row_whole(list, "read_website").value_or(0) != 0;
  Generation g =
      generate_body(setting_text(settings, "api_key"), json_text(list, "body_tpl"), contact,
                    json_text(list, "market"), provider, read_website, row_whole(list, "ai_style"),
                    row_whole(list, "ai_length"), campaign_deps()->generation);
  if (g.diag.page_requested) {
    std::string site = json_text(contact, "website");
    if (site.empty()) site = "-";
    site = utf8_prefix(site, 60);
    if (g.diag.page_read)
      log_t("page_read", site, g.diag.page_chars);
    else if (g.diag.page_note.empty())
      log_t_coded("page_failed", {site, std::string("brak powodu")},
                  {{"reason_kod", "log_part_no_reason"}});
    else
      log_t_coded("page_failed", {site, g.diag.page_note},
                  coded_part("reason", g.diag.page_note_code, g.diag.page_note_param));
  }
  if (g.diag.ai_called && g.diag.outcome == "OK")
    log_t_coded("ai_ok", {g.diag.provider, g.diag.chars, g.diag.seconds, tag},
                tag == kRewriteTag ? json{{"note_kod", "log_part_rewrite"}} : json::object());
  if (g.note) {
    if (*g.note == "BRAK_KLUCZA")
      log_t("no_key");
    else if (g.note->rfind("INFO_STRONA:", 0) != 0)
      log_t_coded("ai_fallback", {*g.note}, coded_part("reason", g.note_code, g.note_param));
  }
  out.body = std::move(g.body);
  out.error = std::move(g.note);
  out.diag = std::move(g.diag);
  return out;
}

void prepare_next() {
  Settings settings = get_settings();
  std::optional<long long> list_id;
  long long run_id = 0;
  bool override = false;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    if (!STATE.running) return;  // nothing to prepare for
    list_id = STATE.list_id;
    run_id = STATE._run_id;
    override = STATE.override;  // set with the run id by every start
  }
  std::optional<json> list = list_id ? get_list_dict(*list_id) : std::nullopt;
  if (!list) {
    stop_run(run_id, "list_gone");
    return;
  }
  std::optional<json> contact =
      pick_next_contact(*list_id, json_text(*list, "market"), override, &settings);
  if (!contact) {
    stop_run(run_id, "list_exhausted");
    return;
  }
  GeneratedMessage msg = generate_for(settings, *list, *contact);

  auto deps = campaign_deps();
  double low = std::max(deps->min_interval_minutes, minutes_setting(settings, "interval_min", 5.0));
  double high = std::max(low, minutes_setting(settings, "interval_max", 12.0));
  double minutes = low + (high - low) * deps->random_unit();
  double now = deps->clock->now();

  PreparedMessage m;
  m.contact_id = (*contact)["id"].get<long long>();
  m.company = json_text(*contact, "company");
  m.email = json_text(*contact, "email");
  m.addr_type = json_text(*contact, "addr_type");
  m.subject = std::move(msg.subject);
  m.body = std::move(msg.body);
  std::lock_guard<std::mutex> lock(_state_lock);
  // A preparation that ends after its run was stopped (or replaced by a new start) publishes
  // nothing: the new run prepares its own message.
  if (!STATE.running || STATE._run_id != run_id) return;
  STATE.current = std::move(m);
  STATE.next_at = now + minutes * 60.0;
  STATE.remaining = minutes * 60.0;
}

namespace {

void locked_send() {
  std::optional<PreparedMessage> current;
  bool override = false;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    current = STATE.current;
    override = STATE.override;
  }
  if (!current) return;
  const PreparedMessage& m = *current;
  const std::string shown = m.email.empty() ? std::string("-") : m.email;

  // The reservation: only one path can move this contact out of `pending`.
  int reserved = 0;
  {
    std::lock_guard<std::mutex> lock(_db_lock);
    reserved =
        db().run("UPDATE contacts SET status = 'sending' WHERE id = ?1 AND status = 'pending'",
                 m.contact_id);
  }
  if (reserved == 0) {
    log_t("dup_skipped", shown);
    std::lock_guard<std::mutex> lock(_state_lock);
    // Only this message is dropped; one prepared meanwhile for another contact stays.
    if (STATE.current && STATE.current->contact_id == m.contact_id) STATE.current.reset();
    return;
  }

  auto deps = campaign_deps();
  const Clock& clock = *deps->clock;
  Settings settings = get_settings();
  std::string token;
  std::optional<json> list;
  {
    Db conn = db();
    std::optional<json> row =
        conn.query_one("SELECT token, list_id FROM contacts WHERE id = ?1", m.contact_id);
    if (row) {
      token = json_text(*row, "token");
      if ((*row)["list_id"].is_number_integer())
        list =
            conn.query_one("SELECT * FROM lists WHERE id = ?1", (*row)["list_id"].get<long long>());
    }
  }
  if (!list) {
    // The contact or its list vanished after the reservation: nothing can be sent for it.
    {
      std::lock_guard<std::mutex> lock(_db_lock);
      db().run("UPDATE contacts SET status = 'error' WHERE id = ?1 AND status = 'sending'",
               m.contact_id);
    }
    log_t_coded("send_error", {shown, catalog_text(LOG_MSG(), "list_gone", ui_lang(), nullptr)},
                {{"reason_kod", "log_list_gone"}});
    return;
  }

  const std::string market_code = json_text(*list, "market");
  const Market& market = market_of(market_code);
  std::string basis = std::string(market.law) + " / " + m.addr_type;
  if (market.status == "stop" && override) basis = "OMINIETO OSTRZEZENIE (opt-in) / " + basis;

  AccountPick pick = pick_account_for_list(*list, &settings, clock);
  if (!pick.cfg) {
    log_t("no_account");
    {
      std::lock_guard<std::mutex> lock(_db_lock);
      db().run("UPDATE contacts SET status = 'pending' WHERE id = ?1 AND status = 'sending'",
               m.contact_id);
    }
    stop_campaign();
    return;
  }

  std::string footer = json_text(*list, "footer");
  if (trim(footer).empty()) footer = setting_text(settings, "footer");
  if (trim(footer).empty()) footer.clear();

  SendResult res = send_mail(*pick.cfg, m.email, m.subject, m.body, footer, token,
                             market_code.empty() ? "GB" : market_code, deps->mail);
  const std::string label = pick.label.value_or("");
  if (res.ok) {
    {
      std::lock_guard<std::mutex> lock(_db_lock);
      Db conn = db();
      Tx tx(conn);
      conn.run("UPDATE contacts SET status = 'sent' WHERE id = ?1", m.contact_id);
      conn.run(
          "INSERT INTO sent (contact_id, list_id, company, email, subject, body, market, basis, "
          "ts, account_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          m.contact_id, (*list)["id"], m.company, m.email, m.subject, m.body, market_code, basis,
          iso_utc(static_cast<int64_t>(clock.now())), pick.account_id);
      if (pick.account_id != 0)
        conn.run(
            "UPDATE accounts SET warmup_start = ?1 WHERE id = ?2 "
            "AND (warmup_start IS NULL OR warmup_start = '')",
            _data_dzis(clock), pick.account_id);
      tx.commit();
    }
    log_t("sent", company_or_email(m.company, m.email), m.email, label);
  } else {
    {
      std::lock_guard<std::mutex> lock(_db_lock);
      db().run("UPDATE contacts SET status = 'error' WHERE id = ?1", m.contact_id);
    }
    log_t("send_error", shown, res.error.value_or(""));
  }
}

}  // namespace

void do_send() {
  std::unique_lock<std::mutex> sending(_send_lock, std::try_to_lock);
  if (!sending.owns_lock()) return;  // another thread is sending right now
  locked_send();
}

void run_in_background(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(g_bg_lock);
    ++g_bg_running;
  }
  std::thread([work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      log_t("sched_error", e.what());
    } catch (...) {
      log_t("sched_error", "?");
    }
    std::lock_guard<std::mutex> lock(g_bg_lock);
    if (--g_bg_running == 0) g_bg_cv.notify_all();
  }).detach();
}

bool _wait_engine_idle(double timeout_s) {
  std::unique_lock<std::mutex> lock(g_bg_lock);
  return g_bg_cv.wait_for(lock, std::chrono::duration<double>(timeout_s),
                          [] { return g_bg_running == 0; });
}

}  // namespace pellora
