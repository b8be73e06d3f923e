#include "campaign/limits.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "core/paths.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "storage/db.h"
#include "storage/kept_db.h"

namespace pellora {

// A position in the candidate list that each pick builds afresh, not an account id. It lives in
// memory only, so a new process starts again from the first candidate.
long long _rotation = -1;
std::mutex _rotation_lock;

namespace {

// The settings to read: the caller's, else a fresh copy from the store.
class SettingsView {
 public:
  // Settings passed in are not copied, so they must outlive the view. Without them the view holds
  // its own copy, and s_ then points into this same object: a view must not be copied or moved.
  explicit SettingsView(const Settings* given) {
    if (given) {
      s_ = given;
    } else {
      own_ = get_settings();
      s_ = &own_;
    }
  }
  std::string operator[](const char* key) const {
    auto it = s_->find(key);
    return it == s_->end() ? std::string() : it->second;
  }
  const Settings* ptr() const { return s_; }

 private:
  Settings own_;
  const Settings* s_ = nullptr;
};

// Whole numbers and decimals of the settings, read as every settings reader reads them.
std::optional<long long> int_of(const std::string& text) { return setting_whole(text); }
std::optional<double> real_of(const std::string& text) { return setting_decimal(text); }

// Civil date -> days since the epoch; nullopt for text that is not a real YYYY-MM-DD date.
std::optional<int64_t> day_number(const std::string& ymd) {
  // The length and both dashes are checked first, so the fixed positions below exist and std::stoi
  // sees digits only. A date followed by a time is refused as well.
  if (ymd.size() != 10 || ymd[4] != '-' || ymd[7] != '-') return std::nullopt;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (ymd[i] < '0' || ymd[i] > '9') return std::nullopt;
  int y = std::stoi(ymd.substr(0, 4)), m = std::stoi(ymd.substr(5, 2)),
      d = std::stoi(ymd.substr(8, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000-02-29 is accepted, 1900-02-29 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  return unix_from_utc(y, m, d, 0, 0, 0) / 86400;
}

std::string text_of(const json& row, const char* key) { return json_text(row, key); }

bool is_active(const json& acc) { return text_of(acc, "active") == "1"; }

// An unreadable id becomes 0, which the functions below take as the flat settings.
long long id_of(const json& acc) {
  auto n = int_of(text_of(acc, "id"));
  return n ? *n : 0;
}

// Returns 0 for "no account assigned": a null list, a value that is not an object, and an id that
// is unreadable, zero or negative all end up there.
long long assigned_account(const json* list) {
  if (!list || !list->is_object()) return 0;
  auto n = int_of(json_text(*list, "account_id"));
  return n && *n > 0 ? *n : 0;
}

// A read connection kept per thread: the gates run on every scheduler tick and the snapshot
// every two seconds, and a new connection parses the whole schema again at its first statement,
// which costs more than all the gates' statements together. These functions only read, so the
// connection never holds a lock of the file between calls.
KeptConnection::Guard conn_here() {
  thread_local KeptConnection kept;
  // The guard must live as long as its db is used, so callers keep it in a named local before
  // taking a reference to the connection.
  return kept.use();
}

// With their passwords only where a caller sends with them; the gates need only ids and the
// active flag, read on the kept connection.
std::vector<json> active_accounts(bool with_secrets = true) {
  std::vector<json> out;
  if (with_secrets) {
    for (json& acc : list_accounts(conn_here().db, true))
      if (is_active(acc)) out.push_back(std::move(acc));
    return out;
  }
  for (json& acc : conn_here().db.query("SELECT id, active FROM accounts ORDER BY id"))
    if (is_active(acc)) out.push_back(std::move(acc));
  return out;
}

std::string label_of(const json& acc) {
  std::string label = text_of(acc, "label");
  return label.empty() ? text_of(acc, "smtp_user") : label;
}

// The account's rows of `sent`; the flat settings' rows carry 0 or, from older files, null.
const char* account_filter(long long account_id) {
  // Both forms use ?1 for the account, so a caller binds the same parameters whichever one it
  // gets.
  return account_id == 0 ? "(account_id = ?1 OR account_id IS NULL)" : "account_id = ?1";
}

}  // namespace

std::string _poczatek_dnia_utc(const Clock& clock) {
  LocalTime lt = clock.local_now();
  // The local date is first read as if it were UTC, then shifted by the offset in seconds. At an
  // offset of +7200, local 2024-06-10 starts at 2024-06-09T22:00:00 UTC.
  return iso_utc(unix_from_utc(lt.year, lt.month, lt.day, 0, 0, 0) - lt.utc_offset);
}

std::string _data_dzis(const Clock& clock) {
  LocalTime lt = clock.local_now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", lt.year, lt.month, lt.day);
  return buf;
}

long long wyslane_dzis(long long account_id, const Clock& clock) {
  auto here = conn_here();
  Db& conn = here.db;
  // Sends whose rows an erasure removed still count: erasing an address frees no send.
  const std::string filter = std::string(account_filter(account_id)) + " AND ts >= ?2";
  return conn.scalar("SELECT (SELECT COUNT(*) FROM sent WHERE " + filter +
                         ") + (SELECT COUNT(*) FROM erased_sends WHERE " + filter + ")",
                     account_id, _poczatek_dnia_utc(clock));
}

DailyLimit limit_dzienny(long long account_id, const Settings* settings, const Clock& clock) {
  SettingsView s(settings);
  auto cap_setting = int_of(s["daily_cap"]);
  long long cap = cap_setting ? std::max(1LL, *cap_setting) : 50;
  if (s["warmup_on"] != "1") return {cap, 0, 0};

  std::string start;
  if (account_id != 0) {
    auto here = conn_here();
    Db& conn = here.db;
    auto row = conn.query_one("SELECT warmup_start FROM accounts WHERE id = ?1", account_id);
    if (row) start = trim(text_of(*row, "warmup_start"));
  }
  if (start.empty()) start = _data_dzis(clock);

  auto days_setting = int_of(s["warmup_days"]);
  auto start_setting = int_of(s["warmup_start_at"]);
  long long days = 21, first = 10;
  if (days_setting && start_setting) {
    days = std::max(1LL, *days_setting);
    first = std::max(1LL, *start_setting);
  }
  first = std::min(first, cap);

  auto start_day = day_number(start);
  auto today = day_number(_data_dzis(clock));
  if (!start_day || !today) return {cap, 0, 0};
  long long d = *today - *start_day + 1;
  if (d >= days) return {cap, 0, days};
  if (d < 1) d = 1;
  double step = days > 1 ? static_cast<double>(cap - first) / static_cast<double>(days - 1) : 0.0;
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  auto limit = static_cast<long long>(std::nearbyint(static_cast<double>(first) + step * (d - 1)));
  return {limit, d, days};
}

Budget budzet_konta(long long account_id, const Settings* settings, const Clock& clock) {
  SettingsView s(settings);
  DailyLimit l = limit_dzienny(account_id, s.ptr(), clock);
  Budget b;
  b.limit = l.limit;
  b.sent_today = wyslane_dzis(account_id, clock);
  // The count can exceed the limit, for instance after the cap is lowered during the day. Clamping
  // at 0 lets the gates test for exactly 0.
  b.left = std::max(0LL, l.limit - b.sent_today);
  b.warmup_day = l.warmup_day;
  b.warmup_days = l.warmup_days;
  return b;
}

std::vector<json> konta_z_budzetem(const Settings* settings, const Clock& clock) {
  SettingsView s(settings);
  std::vector<json> out;
  // Loads the records with their secrets, because pick_account_for_list turns one of them into a
  // sending configuration.
  for (json& acc : active_accounts())
    if (budzet_konta(id_of(acc), s.ptr(), clock).left > 0) out.push_back(std::move(acc));
  return out;
}

Gate budzet_gate(const json* list, const Settings* settings, const Clock& clock) {
  SettingsView s(settings);
  if (s["daily_cap_on"] != "1") return {};
  long long assigned = assigned_account(list);
  if (assigned) {
    std::optional<json> acc;
    {
      auto here = conn_here();
      Db& conn = here.db;
      acc = conn.query_one("SELECT active FROM accounts WHERE id = ?1", assigned);
    }
    if (acc && is_active(*acc)) {
      Budget b = budzet_konta(assigned, s.ptr(), clock);
      if (b.left == 0)
        return {false,
                format_printf("dzienny limit konta wyczerpany (%d/%d)", {b.sent_today, b.limit}),
                "hold_budget_account",
                {{"sent", b.sent_today}, {"limit", b.limit}}};
      return {};
    }
  }
  std::vector<json> active = active_accounts(false);
  if (active.empty()) {
    Budget b = budzet_konta(0, s.ptr(), clock);
    if (b.left == 0)
      return {false,
              format_printf("dzienny limit wyczerpany (%d/%d)", {b.sent_today, b.limit}),
              "hold_budget",
              {{"sent", b.sent_today}, {"limit", b.limit}}};
    return {};
  }
  long long total_sent = 0;
  bool any_left = false;
  for (const json& acc : active) {
    Budget b = budzet_konta(id_of(acc), s.ptr(), clock);
    total_sent += b.sent_today;
    if (b.left > 0) any_left = true;
  }
  if (!any_left)
    return {false,
            format_printf("dzienny limit wyczerpany na wszystkich kontach (%d)", {total_sent}),
            "hold_budget_all",
            {{"sent", total_sent}}};
  return {};
}

BounceRate odsetek_odbic(long long account_id, std::optional<long long> window,
                         const Settings* settings) {
  long long size = 50;
  // An explicit window wins, and the settings are then not read at all.
  if (window) {
    size = *window;
  } else {
    SettingsView s(settings);
    auto w = int_of(s["bounce_guard_window"]);
    if (w) size = *w;
  }
  // A window of 0 measures nothing, so the guard never trips; a negative one counts as 0 (SQLite
  // would read a negative LIMIT as no limit at all).
  size = std::max(0LL, size);
  BounceRate r;
  if (size == 0) return r;
  auto here = conn_here();
  Db& conn = here.db;
  long long bounced = 0;
  // Each branch reads the newest entries of the account's index (in id order within one
  // account_id) and stops at the window: one OR over both values would sort every row of them.
  Stmt st = conn.prepare(
      account_id == 0
          ? "SELECT c.bounced FROM (SELECT id, contact_id FROM (SELECT id, contact_id FROM sent "
            "WHERE account_id = ?1 ORDER BY id DESC LIMIT ?2) UNION ALL SELECT id, contact_id "
            "FROM (SELECT id, contact_id FROM sent WHERE account_id IS NULL ORDER BY id DESC "
            "LIMIT ?2) ORDER BY id DESC LIMIT ?2) s JOIN contacts c ON c.id = s.contact_id"
          : "SELECT c.bounced FROM (SELECT contact_id FROM sent WHERE account_id = ?1 ORDER BY "
            "id DESC LIMIT ?2) s JOIN contacts c ON c.id = s.contact_id");
  // ?2 is the window in every LIMIT. For account 0 with a window of 50, up to 50 rows come from
  // each branch and the outer LIMIT keeps the newest 50 of those 100.
  st.bind_all(account_id, size);
  while (st.step()) {
    // Counts rows that survived the join, so sends whose contact no longer exists are left out and
    // n can be smaller than the window.
    ++r.n;
    if (!trim(st.text(0)).empty()) ++bounced;
  }
  if (r.n > 0) r.pct = 100.0 * static_cast<double>(bounced) / static_cast<double>(r.n);
  return r;
}

Gate odbicia_gate(const json* list, const Settings* settings) {
  SettingsView s(settings);
  if (s["bounce_guard_on"] != "1") return {};
  auto pct = real_of(s["bounce_guard_pct"]);
  auto min = int_of(s["bounce_guard_min"]);
  double threshold = 8.0;
  long long minimum = 20;
  // Threshold and minimum also count only as a pair; one unreadable value restores both defaults.
  if (pct && min) {
    threshold = *pct;
    minimum = *min;
  }
  std::vector<long long> ids;
  if (long long assigned = assigned_account(list)) {
    ids.push_back(assigned);
  } else {
    for (const json& acc : active_accounts(false)) ids.push_back(id_of(acc));
    if (ids.empty()) ids.push_back(0);
  }
  // A single account over the threshold refuses the whole list, unlike the budget gate, which
  // needs all of them exhausted. With the defaults, 2 bounces in 25 sends make 8.0% and refuse,
  // while 10 in 19 pass because 19 is below the minimum.
  for (long long id : ids) {
    BounceRate r = odsetek_odbic(id, std::nullopt, s.ptr());
    // No sends measured is no evidence, even with a minimum and a threshold of 0.
    if (r.n > 0 && r.n >= minimum && r.pct >= threshold)
      return {false,
              format_printf("odbicia %.0f%% z ostatnich %d wiadomosci (prog %.0f%%)",
                            {r.pct, r.n, threshold}),
              "stop_bounces",
              {{"pct", std::llround(r.pct)}, {"n", r.n}, {"threshold", std::llround(threshold)}}};
  }
  return {};
}

AccountPick pick_account_for_list(const json& list, const Settings* settings, const Clock& clock) {
  SettingsView s(settings);
  AccountPick pick;
  if (long long assigned = assigned_account(&list)) {
    auto acc = get_account(assigned);
    if (acc && is_active(*acc)) {
      pick.cfg = account_as_cfg(*acc);
      pick.label = label_of(*acc);
      pick.account_id = assigned;
      return pick;
    }
  }
  std::vector<json> candidates = active_accounts();
  if (!candidates.empty()) {
    if (s["daily_cap_on"] == "1") {
      std::vector<json> with_budget = konta_z_budzetem(s.ptr(), clock);
      // When no account has allowance left, all active ones stay candidates: refusing is the job
      // of budzet_gate, not of this choice.
      if (!with_budget.empty()) candidates = std::move(with_budget);
    }
    size_t index;
    {
      std::lock_guard<std::mutex> lock(_rotation_lock);
      // The list can change size between picks, so the index is reduced by its present size: after
      // index 2, with two candidates now, (2 + 1) % 2 gives 1. The first pick turns -1 into 0. The
      // size is never 0 here, and the lock keeps two threads from taking the same step.
      _rotation = (_rotation + 1) % static_cast<long long>(candidates.size());
      index = static_cast<size_t>(_rotation);
    }
    const json& acc = candidates[index];
    pick.cfg = account_as_cfg(acc);
    pick.label = label_of(acc);
    pick.account_id = id_of(acc);
    return pick;
  }
  if (!s["smtp_user"].empty()) {
    pick.cfg = flat_cfg(*s.ptr());
    std::string name = s["from_name"];
    pick.label = name.empty() ? s["smtp_user"] : name;
    return pick;
  }
  // With `cfg` empty, the send path puts the contact back to pending and stops the campaign.
  return pick;
}

json accounts_snapshot(const Settings* settings, const Clock& clock) {
  SettingsView s(settings);
  auto budget_json = [&](long long id) {
    Budget b = budzet_konta(id, s.ptr(), clock);
    BounceRate r = odsetek_odbic(id, std::nullopt, s.ptr());
    // The percentage is scaled by ten, rounded and scaled back: 2 bounces in 48 sends are
    // 4.1666..., shown as 4.2.
    return json{{"limit", b.limit},
                {"sent_today", b.sent_today},
                {"left", b.left},
                {"warmup_day", b.warmup_day},
                {"warmup_days", b.warmup_days},
                {"bounce_pct", std::nearbyint(r.pct * 10.0) / 10.0},
                {"bounce_n", r.n}};
  };
  json accounts = json::array();
  for (json& acc : list_accounts(false)) {
    acc["budget"] = budget_json(id_of(acc));
    accounts.push_back(std::move(acc));
  }
  json out = {{"accounts", accounts}, {"budget_flat", nullptr}};
  // Depends on there being no accounts at all. When accounts exist but none is active, this stays
  // null although the budget gate then uses the flat settings.
  if (accounts.empty()) out["budget_flat"] = budget_json(0);
  return out;
}

}  // namespace pellora
