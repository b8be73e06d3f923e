#include "storage/settings.h"

#include <cmath>
#include <cstdlib>

#include "core/text.h"
#include "core/whole_number.h"
#include "storage/db.h"
#include "storage/secrets.h"

namespace pellora {

std::optional<Settings> _settings_cache;
std::mutex _settings_lock;

const Settings& DEFAULT_SETTINGS() {
  static const Settings kDefaults = {
      {"smtp_host", ""},
      {"smtp_port", "465"},
      {"smtp_user", ""},
      {"smtp_pass", ""},
      {"imap_host", ""},
      {"imap_port", "993"},
      {"from_name", ""},
      {"reply_to", ""},
      {"api_key", ""},
      {"ai_provider", "anthropic"},
      {"ai_model", ""},
      {"subject_tpl", ""},
      {"body_tpl", ""},
      {"footer", ""},
      {"interval_min", "5"},
      {"interval_max", "12"},
      {"pause_after", "0"},
      {"pause_minutes", "30"},
      {"schedule_on", "0"},
      {"work_start", "9"},
      {"work_end", "17"},
      {"work_days", "12345"},
      {"auto_resume", "0"},
      {"_active_list", ""},
      {"_active_override", "0"},
      {"theme", "light"},
      {"lang", "en"},
      {"unsub_interval", "15"},
      {"verify_mx", "0"},
      {"verify_skip_bad", "1"},
      {"overture_manifest_url", ""},
      {"overture_local_release", ""},  // folder of a local copy of one place-data release
      {"daily_cap_on", "1"},
      {"daily_cap", "50"},
      {"warmup_on", "1"},
      {"warmup_days", "21"},
      {"warmup_start_at", "10"},
      {"bounce_guard_on", "1"},
      {"bounce_guard_pct", "8"},
      {"bounce_guard_min", "20"},
      {"bounce_guard_window", "50"},
      {"verify_stale_days", "180"},
      // "1": a campaign may write again to an address that replied to an earlier one.
      {"mail_replied_again", "0"},
  };
  return kDefaults;
}

bool is_secret_setting(const std::string& key) {
  for (const char* k : SECRET_SETTING_KEYS)
    if (key == k) return true;
  return false;
}

bool is_ui_lang(const std::string& code) {
  for (const char* c : UI_LANGS)
    if (code == c) return true;
  return false;
}

Settings get_settings() {
  {
    std::lock_guard<std::mutex> lock(_settings_lock);
    if (_settings_cache) return *_settings_cache;
  }
  Settings merged = DEFAULT_SETTINGS();
  {
    Db conn = db();
    Stmt st = conn.prepare("SELECT k, v FROM settings");
    while (st.step()) {
      std::string k = st.text(0);
      std::string v = st.text(1);
      if (is_secret_setting(k) && !v.empty()) {
        try {
          v = decrypt_secret(v);
        } catch (const SecretError&) {
          v.clear();  // stored but unusable here; the snapshot tells the user to re-enter it
        }
      }
      merged[k] = v;
    }
  }
  std::lock_guard<std::mutex> lock(_settings_lock);
  _settings_cache = merged;
  return merged;
}

void save_settings(const Settings& values) {
  // Protect everything before touching the database, so a failed protection stores nothing.
  std::map<std::string, std::string> rows;
  for (const auto& [k, v] : values) {
    if (!DEFAULT_SETTINGS().count(k)) continue;
    if (is_secret_setting(k)) {
      if (v.empty()) continue;
      rows[k] = encrypt_secret(v);
    } else if (k == "lang") {
      rows[k] = is_ui_lang(v) ? v : "en";
    } else {
      rows[k] = v;
    }
  }
  if (!rows.empty()) {
    Db conn = db();
    Tx tx(conn);
    Stmt st = conn.prepare(
        "INSERT INTO settings(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
    for (const auto& [k, v] : rows) {
      st.bind_all(k, v);
      st.step();
      st.reset();
    }
    tx.commit();
  }
  invalidate_settings();
}

void invalidate_settings() {
  std::lock_guard<std::mutex> lock(_settings_lock);
  _settings_cache.reset();
}

std::string setting_text(const Settings& settings, const char* key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

std::optional<long long> setting_whole(std::string_view text) {
  constexpr long long kMagnitude = 1'000'000'000'000'000LL;
  return saturated_whole(text, -kMagnitude, kMagnitude);
}

std::optional<double> setting_decimal(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace pellora
