#include "campaign/pipeline.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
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
#include "lists/delivery_journal.h"
#include "mail/compose.h"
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

// The contacts of list ?1 a campaign may write to, apart from their retry time. Only fixed
// fragments are spliced in; the list id is bound. The (list_id, status) index yields pending
// contacts in id order, so a LIMIT 1 stops at the first eligible one.
std::string eligible_where(const Settings& settings, const Market& market, bool opt_in) {
  std::string sql = "list_id = ?1 AND status = 'pending' AND (bounced IS NULL OR bounced = '')";
  if (setting_text(settings, "verify_skip_bad") != "0")
    sql += " AND (verify_state IS NULL OR verify_state <> 'bad')";
  if (market.role_only || opt_in) sql += " AND addr_type = 'role'";
  // Addresses no campaign writes to again, whichever list they were unsubscribed, bounced or
  // answered from.
  sql += not_suppressed_sql(mail_replied_again(settings));
  return sql;
}

// "HH:MM" of a moment in local time.
std::string local_hhmm(const Clock& clock, double at) {
  LocalTime t = clock.local(static_cast<int64_t>(std::ceil(at)));
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
  return buf;
}

constexpr const char* kInterruptedReason =
    "Program zostal zamkniety w trakcie przekazywania wiadomosci serwerowi - nie wiadomo, czy "
    "wyszla.";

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
    int unconfirmed = 0, requeued = 0;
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
      if (kept.db.scalar("SELECT EXISTS (SELECT 1 FROM contacts" + kStuck + ")") != 0) {
        Tx tx(kept.db);
        // A contact whose attempt is in the history may have gone out: it is never sent again
        // without the user's word, and the sent-mail folder is asked about it later. One
        // without an attempt never reached the server, since the attempt is written first.
        unconfirmed = kept.db.run(
            "UPDATE contacts SET status = 'error', fail_kod = 'unconfirmed', fail_reason = ?1" +
                kStuck + " AND id IN (SELECT contact_id FROM sent WHERE delivery = 'unconfirmed')",
            std::string(kInterruptedReason));
        requeued = kept.db.run("UPDATE contacts SET status = 'pending'" + kStuck);
        tx.commit();
      }
    }
    if (unconfirmed > 0) log_t("recovered_unconfirmed", unconfirmed);
    if (requeued > 0) log_t("recovered_requeued", requeued);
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
  std::string sql = "SELECT * FROM contacts WHERE " + eligible_where(*settings, market, opt_in) +
                    " AND (retry_at IS NULL OR retry_at = '' OR retry_at <= ?2)"
                    " ORDER BY id LIMIT 1";
  return db().query_one(sql, list_id, iso_utc(static_cast<int64_t>(campaign_deps()->clock->now())));
}

std::optional<double> next_retry_at(long long list_id, const std::string& market_code,
                                    bool override, const Settings& settings) {
  const Market& market = market_of(market_code);
  const bool opt_in = market.status == "stop";
  if (opt_in && !override) return std::nullopt;
  std::optional<json> row =
      db().query_one("SELECT MIN(retry_at) AS at FROM contacts WHERE " +
                         eligible_where(settings, market, opt_in) + " AND retry_at > ?2",
                     list_id, iso_utc(static_cast<int64_t>(campaign_deps()->clock->now())));
  if (!row || !(*row)["at"].is_string()) return std::nullopt;
  std::optional<int64_t> at = parse_iso_utc((*row)["at"].get<std::string>());
  if (!at) return std::nullopt;
  return static_cast<double>(*at);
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
    if (*g.note == "BRAK_KLUCZA") {
      // Once per run: the same line before every message would push everything else out of
      // the log.
      bool first = false;
      {
        std::lock_guard<std::mutex> lock(_state_lock);
        first = STATE._no_key_run != STATE._run_id;
        STATE._no_key_run = STATE._run_id;
      }
      if (first) log_t("no_key");
    } else if (g.note->rfind("INFO_STRONA:", 0) != 0)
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
    // Contacts refused for now wait for their next try: the campaign holds until the first
    // of them is due instead of ending.
    if (std::optional<double> at =
            next_retry_at(*list_id, json_text(*list, "market"), override, settings)) {
      bool fresh = false;
      {
        std::lock_guard<std::mutex> lock(_state_lock);
        if (!STATE.running || STATE._run_id != run_id) return;
        fresh = !STATE.hold || STATE.hold->kind != "retry" || STATE.hold->until != *at;
        STATE.hold = Hold{"retry", "", "", json::object(), *at};
        // Nothing is eligible now, so a message still prepared is one already dealt with.
        STATE.current.reset();
      }
      if (fresh) log_t("retry_wait", local_hhmm(*campaign_deps()->clock, *at));
      return;
    }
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
  if (STATE.hold && STATE.hold->kind == "retry") STATE.hold.reset();
  STATE.next_at = now + minutes * 60.0;
  STATE.remaining = minutes * 60.0;
}

namespace {

// Temporary refusals of one recipient: tried again after a growing wait (base, 3x, 9x the base),
// and the fourth refusal is final. Greylisting passes at the first retry; a mailbox that stays
// full for hours is not worth a whole day of tries.
constexpr int kMaxSoftTries = 4;
// The same refusal by policy for this many recipients in a row is the account's, not theirs.
constexpr int kPolicyStreak = 3;
// The longest back-off after account-level faults, in multiples of the base.
constexpr double kMaxBackoffFactor = 30.0;

// The send step's own connection, kept for the thread (one thread sends at a time): a new
// connection parses the whole schema again at its first statement.
KeptConnection::Guard send_conn() {
  thread_local KeptConnection kept;
  return kept.use();
}

// The address of the send in flight, for the closing message; and whether the program closes.
std::mutex g_flight_lock;
std::string g_in_flight;
std::atomic<bool> g_closing{false};

void set_in_flight(const std::string& email) {
  std::lock_guard<std::mutex> lock(g_flight_lock);
  g_in_flight = email;
}

// Sets a contact's fields after a failed send, in one statement under the write lock.
void fail_contact(long long contact_id, const std::string& status, const std::string& kod,
                  const std::string& reason, const std::string& bounced = "") {
  std::lock_guard<std::mutex> lock(_db_lock);
  auto k = send_conn();
  k.db.run(
      "UPDATE contacts SET status = ?2, fail_kod = ?3, fail_reason = ?4, retry_at = '', "
      "bounced = CASE WHEN ?5 <> '' AND COALESCE(bounced, '') = '' THEN ?5 ELSE bounced END "
      "WHERE id = ?1",
      contact_id, status, kod, reason, bounced);
}

void drop_attempt(long long attempt_id) {
  if (attempt_id <= 0) return;
  std::lock_guard<std::mutex> lock(_db_lock);
  auto k = send_conn();
  k.db.run("DELETE FROM sent WHERE id = ?1 AND delivery = 'unconfirmed'", attempt_id);
}

// The contact goes back to the queue as it was: nothing about it caused the failure.
void requeue_untouched(long long contact_id) {
  std::lock_guard<std::mutex> lock(_db_lock);
  auto k = send_conn();
  k.db.run("UPDATE contacts SET status = 'pending' WHERE id = ?1 AND status = 'sending'",
           contact_id);
}

void set_hold(Hold hold) {
  std::lock_guard<std::mutex> lock(_state_lock);
  STATE.hold = std::move(hold);
}

// The reply text with the recipient's address taken out, so that refusals of different
// recipients compare equal when the server refused them for the same reason.
std::string without_recipient(std::string reply, const std::string& email) {
  for (size_t at; !email.empty() &&
                  (at = find_ascii_ci(reply, to_lower_ascii(email), 0)) != std::string::npos;)
    reply.erase(at, email.size());
  return reply;
}

SendEnd locked_send() {
  std::optional<PreparedMessage> current;
  bool override = false;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    current = STATE.current;
    override = STATE.override;
  }
  if (!current) return SendEnd::Nothing;
  const PreparedMessage& m = *current;
  const std::string shown = m.email.empty() ? std::string("-") : m.email;

  // The reservation: only one path can move this contact out of `pending`.
  int reserved = 0;
  {
    std::lock_guard<std::mutex> lock(_db_lock);
    auto k = send_conn();
    reserved =
        k.db.run("UPDATE contacts SET status = 'sending' WHERE id = ?1 AND status = 'pending'",
                 m.contact_id);
  }
  if (reserved == 0) {
    log_t("dup_skipped", shown);
    std::lock_guard<std::mutex> lock(_state_lock);
    // Only this message is dropped; one prepared meanwhile for another contact stays.
    if (STATE.current && STATE.current->contact_id == m.contact_id) STATE.current.reset();
    return SendEnd::Consumed;
  }

  auto deps = campaign_deps();
  const Clock& clock = *deps->clock;
  Settings settings = get_settings();
  std::string token;
  long long tries = 0;
  std::optional<json> list;
  {
    auto k = send_conn();
    std::optional<json> row =
        k.db.query_one("SELECT token, list_id, tries FROM contacts WHERE id = ?1", m.contact_id);
    if (row) {
      token = json_text(*row, "token");
      tries = (*row)["tries"].is_number_integer() ? (*row)["tries"].get<long long>() : 0;
      if ((*row)["list_id"].is_number_integer())
        list =
            k.db.query_one("SELECT * FROM lists WHERE id = ?1", (*row)["list_id"].get<long long>());
    }
  }
  if (!list) {
    // The contact or its list vanished after the reservation: nothing can be sent for it.
    const std::string why = catalog_text(LOG_MSG(), "list_gone", ui_lang(), nullptr);
    fail_contact(m.contact_id, "error", "list_gone", why);
    log_t_coded("send_error", {shown, why}, {{"reason_kod", "log_list_gone"}});
    return SendEnd::Consumed;
  }

  const std::string market_code = json_text(*list, "market");
  const Market& market = market_of(market_code);
  std::string basis = std::string(market.law) + " / " + m.addr_type;
  if (market.status == "stop" && override) basis = "OMINIETO OSTRZEZENIE (opt-in) / " + basis;

  AccountPick pick = pick_account_for_list(*list, &settings, clock);
  if (!pick.cfg) {
    log_t("no_account");
    requeue_untouched(m.contact_id);
    stop_campaign();
    return SendEnd::Consumed;
  }
  const std::string label = pick.label.value_or("");

  std::string footer = json_text(*list, "footer");
  if (trim(footer).empty()) footer = setting_text(settings, "footer");
  if (trim(footer).empty()) footer.clear();

  const std::string market_arg = market_code.empty() ? "GB" : market_code;
  ComposedMail mail =
      compose_mail(*pick.cfg, m.email, m.subject, m.body, footer, token, market_arg, deps->mail);
  if (!mail.ok) {
    // Nothing left the machine: the message cannot be built from this contact's data (a line
    // break in a header value, say). The user corrects the contact and tries again.
    fail_contact(m.contact_id, "error",
                 mail.error_kod.empty() ? std::string("smtp_message") : mail.error_kod, mail.error);
    log_t("send_error", shown, mail.error);
    return SendEnd::Consumed;
  }

  // The attempt is in the history before the message is handed over: whatever happens next
  // (a kill, a power loss, a reply that never comes), the history shows that it may have gone.
  const std::string ts = iso_utc(static_cast<int64_t>(clock.now()));
  long long attempt_id = 0;
  try {
    std::lock_guard<std::mutex> lock(_db_lock);
    auto k = send_conn();
    k.db.run(
        "INSERT INTO sent (contact_id, list_id, company, email, subject, body, market, basis, "
        "ts, account_id, message_id, delivery) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, 'unconfirmed')",
        m.contact_id, (*list)["id"], m.company, m.email, m.subject, m.body, market_code, basis, ts,
        pick.account_id, mail.message_id);
    attempt_id = k.db.last_insert_id();
  } catch (const std::exception& e) {
    // Without its record the message is not sent at all.
    try {
      requeue_untouched(m.contact_id);
    } catch (const std::exception&) {
      // still `sending`: the next start puts it back, since no attempt of it was recorded
    }
    double wait = 60.0 * deps->account_backoff_minutes;
    set_hold({"storage", e.what(), "", json::object(), clock.now() + wait});
    log_t("history_write_failed", std::string(e.what()));
    return SendEnd::Kept;
  }

  set_in_flight(m.email);
  SendResult res = deps->submit(*pick.cfg, mail, m.email, deps->mail);
  set_in_flight("");
  const SmtpOutcome& out = res.outcome;
  const std::string reply = !out.reply.empty() ? out.reply : res.error.value_or("?");

  auto reset_streaks = [] {
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE._policy_reply.clear();
    STATE._policy_contacts.clear();
  };

  switch (res.ok ? OutcomeClass::Delivered : out.cls) {
    case OutcomeClass::Delivered: {
      // The message is out: its record is written whatever it takes (tried again, else kept in
      // the journal beside the database for the next start, which says so in the log). Until
      // then the contact stays reserved, so that nothing sends it again.
      DeliveryRecord rec;
      rec.message_id = mail.message_id;
      rec.account_id = pick.account_id;
      rec.subject = m.subject;
      rec.body = m.body;
      rec.basis = basis;
      rec.market = market_code;
      rec.company = m.company;
      rec.email = m.email;
      rec.list_id = (*list)["id"].get<long long>();
      rec.contact_id = m.contact_id;
      rec.ts = ts;
      rec.warmup_start = _data_dzis(clock);
      record_delivery(rec);
      {
        std::lock_guard<std::mutex> lock(_state_lock);
        STATE.forget_faults();
      }
      log_t("sent", company_or_email(m.company, m.email), m.email, label);
      return SendEnd::Consumed;
    }
    case OutcomeClass::Unconfirmed: {
      fail_contact(m.contact_id, "error", "unconfirmed", reply);
      log_t("send_unconfirmed", shown, reply);
      return SendEnd::Consumed;
    }
    case OutcomeClass::HardBounce: {
      // The attempt stays as the record of the refusal: the bounce guard counts it.
      {
        std::lock_guard<std::mutex> lock(_db_lock);
        auto k = send_conn();
        k.db.run("UPDATE sent SET delivery = 'refused' WHERE id = ?1", attempt_id);
      }
      fail_contact(m.contact_id, "error", "smtp_hard", reply, ts);
      {
        // The address is kept out of every other list as well.
        std::lock_guard<std::mutex> lock(_db_lock);
        auto k = send_conn();
        Tx tx(k.db);
        suppress_address(k.db, m.email, SuppressReason::Bounce, "smtp", ts);
        tx.commit();
      }
      reset_streaks();
      log_t("send_bounced", shown, reply);
      return SendEnd::Consumed;
    }
    case OutcomeClass::Soft: {
      drop_attempt(attempt_id);
      reset_streaks();
      const long long n = tries + 1;
      if (n >= kMaxSoftTries) {
        fail_contact(m.contact_id, "error", "smtp_soft_final", reply);
        {
          std::lock_guard<std::mutex> lock(_db_lock);
          auto k = send_conn();
          k.db.run("UPDATE contacts SET tries = ?2 WHERE id = ?1", m.contact_id, n);
        }
        log_t("send_error", shown, reply);
        return SendEnd::Consumed;
      }
      const double minutes = deps->retry_base_minutes * std::pow(3.0, static_cast<double>(n - 1));
      {
        std::lock_guard<std::mutex> lock(_db_lock);
        auto k = send_conn();
        k.db.run(
            "UPDATE contacts SET status = 'pending', tries = ?2, fail_reason = ?3, fail_kod = '', "
            "retry_at = ?4 WHERE id = ?1",
            m.contact_id, n, reply, iso_utc(static_cast<int64_t>(clock.now() + minutes * 60.0)));
      }
      log_t("send_soft", shown, reply, static_cast<long long>(std::ceil(minutes)), n,
            static_cast<long long>(kMaxSoftTries));
      std::lock_guard<std::mutex> lock(_state_lock);
      if (STATE.current && STATE.current->contact_id == m.contact_id) STATE.current.reset();
      return SendEnd::Consumed;
    }
    case OutcomeClass::Policy: {
      drop_attempt(attempt_id);
      std::vector<long long> streak;
      {
        std::lock_guard<std::mutex> lock(_state_lock);
        std::string same = without_recipient(reply, m.email);
        if (STATE._policy_reply != same) {
          STATE._policy_reply = same;
          STATE._policy_contacts.clear();
        }
        STATE._policy_contacts.push_back(m.contact_id);
        if (static_cast<int>(STATE._policy_contacts.size()) >= kPolicyStreak) {
          streak = STATE._policy_contacts;
          STATE._policy_reply.clear();
          STATE._policy_contacts.clear();
        }
      }
      if (streak.empty()) {
        fail_contact(m.contact_id, "error", "smtp_policy", reply);
        log_t("send_error", shown, reply);
        return SendEnd::Consumed;
      }
      // The same refusal for recipient after recipient: the server refuses the account. The
      // ones refused before it go back as if nothing had happened.
      {
        std::lock_guard<std::mutex> lock(_db_lock);
        auto k = send_conn();
        Tx tx(k.db);
        for (long long id : streak)
          k.db.run(
              "UPDATE contacts SET status = 'pending', fail_kod = '', fail_reason = '' "
              "WHERE id = ?1 AND status IN ('error', 'sending') AND fail_kod IN ('smtp_policy', "
              "'')",
              id);
        tx.commit();
      }
      set_hold({"account_wait", reply, "", json::object(), std::nullopt});
      log_t("account_wait", label, reply);
      return SendEnd::Kept;
    }
    case OutcomeClass::MessageFault: {
      drop_attempt(attempt_id);
      reset_streaks();
      fail_contact(m.contact_id, "error", out.kod == "smtp_line_break" ? out.kod : "smtp_message",
                   reply);
      log_t("send_error", shown, reply);
      return SendEnd::Consumed;
    }
    case OutcomeClass::AccountWait: {
      drop_attempt(attempt_id);
      requeue_untouched(m.contact_id);
      set_hold({"account_wait", reply, "", json::object(), std::nullopt});
      log_t("account_wait", label, reply);
      return SendEnd::Kept;
    }
    case OutcomeClass::AccountRetry:
    default: {
      drop_attempt(attempt_id);
      requeue_untouched(m.contact_id);
      int faults = 0;
      {
        std::lock_guard<std::mutex> lock(_state_lock);
        faults = ++STATE._account_faults;
      }
      const double factor =
          std::min(kMaxBackoffFactor, std::pow(2.0, static_cast<double>(faults - 1)));
      const double minutes = deps->account_backoff_minutes * factor;
      set_hold({"account", reply, "", json::object(), clock.now() + minutes * 60.0});
      log_t("account_held", label, reply, static_cast<long long>(std::ceil(minutes)));
      return SendEnd::Kept;
    }
  }
}

}  // namespace

SendEnd do_send() {
  std::unique_lock<std::mutex> sending(_send_lock, std::try_to_lock);
  if (!sending.owns_lock()) return SendEnd::Nothing;  // another thread is sending right now
  if (g_closing) return SendEnd::Nothing;             // the program is ending
  return locked_send();
}

bool close_sending(double seconds) {
  g_closing = true;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Taken for good: no send starts once the program is ending.
    if (_send_lock.try_lock()) return true;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string email;
  {
    std::lock_guard<std::mutex> lock(g_flight_lock);
    email = g_in_flight;
  }
  log_t("closing_with_send", email.empty() ? std::string("-") : email);
  return false;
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
