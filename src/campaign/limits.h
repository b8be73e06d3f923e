// Which account sends the next message and whether sending may go on: daily allowance with the
// warm-up ramp, today's count, the bounce rate over recent sends, and the account rotation.
// Nothing is cached: every call reads the database (and the settings when none are given).
// Safe on any thread; only the rotation index is shared, under _rotation_lock.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "mail/accounts.h"
#include "storage/settings.h"

namespace pellora {

using json = nlohmann::json;

extern long long _rotation;  // index of the last candidate taken; -1 before the first pick
extern std::mutex _rotation_lock;

// Today's local midnight in UTC, in the stored time-stamp form ("...T..:..:..+00:00").
std::string _poczatek_dnia_utc(const Clock& clock = system_clock());
// Today's local date, "YYYY-MM-DD".
std::string _data_dzis(const Clock& clock = system_clock());
// Sends of the account (0: the flat settings, null counted as 0) since local midnight: its sent
// rows and those of its sends whose rows an erasure removed (erased_sends).
long long wyslane_dzis(long long account_id, const Clock& clock = system_clock());

struct DailyLimit {
  long long limit = 0;
  long long warmup_day = 0;   // 0 when warm-up is off or over
  long long warmup_days = 0;  // 0 when warm-up is off
};
// The cap of today for the account, ramping from warmup_start_at to daily_cap over
// warmup_days days counted from the account's first send (rounded half to even).
DailyLimit limit_dzienny(long long account_id, const Settings* settings = nullptr,
                         const Clock& clock = system_clock());

struct Budget {
  long long limit = 0, sent_today = 0, left = 0, warmup_day = 0, warmup_days = 0;
};
Budget budzet_konta(long long account_id, const Settings* settings = nullptr,
                    const Clock& clock = system_clock());

// Active accounts (records with secrets, id order) with allowance left today.
std::vector<json> konta_z_budzetem(const Settings* settings = nullptr,
                                   const Clock& clock = system_clock());

struct Gate {
  bool allowed = true;
  std::string reason;  // Polish, empty when allowed
  // The reason's stable code and variable parts, by which the page words it ("" when allowed).
  std::string code;
  json params = json::object();
};
// Whether today's allowance lets the list's next message go (looks at exactly the accounts the
// account choice draws from). `list` may be null.
Gate budzet_gate(const json* list, const Settings* settings = nullptr,
                 const Clock& clock = system_clock());

struct BounceRate {
  double pct = 0.0;
  long long n = 0;  // sends the percentage is computed over
};
// Share of bounced contacts among the account's most recent sends (window: the given size, else
// bounce_guard_window, else 50; a window of 0 or less measures no sends at all).
BounceRate odsetek_odbic(long long account_id, std::optional<long long> window = std::nullopt,
                         const Settings* settings = nullptr);

// Refuses when an account the list can use has bounced at least bounce_guard_pct percent over at
// least bounce_guard_min sends. `list` may be null.
Gate odbicia_gate(const json* list, const Settings* settings = nullptr);

struct AccountPick {
  std::optional<Cfg> cfg;            // nullopt: nothing can send
  std::optional<std::string> label;  // the account's label, else its address
  long long account_id = 0;          // 0 for the flat settings and for nothing
};
// The list's assigned active account, else the next account in rotation among those with
// allowance left (all active ones when none has), else the flat settings when they name a
// user, else nothing.
AccountPick pick_account_for_list(const json& list, const Settings* settings = nullptr,
                                  const Clock& clock = system_clock());

// The `accounts` and `budget_flat` members of the state snapshot: accounts without secrets,
// each with `budget` (limit, sent_today, left, warmup_day, warmup_days, bounce_pct to one
// decimal, bounce_n); `budget_flat` the same record for the flat settings when no account
// exists, else null.
json accounts_snapshot(const Settings* settings = nullptr, const Clock& clock = system_clock());

}  // namespace pellora
