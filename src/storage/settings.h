// The settings store: one flat map of text keys to text values over DEFAULT_SETTINGS, with the
// secret keys protected at rest and a process-wide cache of the merged map.
// Thread-safe: _settings_lock guards only the cache slot, never database work.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

using Settings = std::map<std::string, std::string>;

// Every known key with its default (43 keys).
const Settings& DEFAULT_SETTINGS();
inline constexpr std::array<const char*, 2> SECRET_SETTING_KEYS = {"api_key", "smtp_pass"};
inline constexpr std::array<const char*, 16> UI_LANGS = {
    "en", "pl", "de", "fr", "es", "it", "pt", "nl", "ru", "tr", "id", "zh", "ja", "ko", "hi", "ar"};

bool is_secret_setting(const std::string& key);
bool is_ui_lang(const std::string& code);

extern std::optional<Settings> _settings_cache;
extern std::mutex _settings_lock;

// All settings: defaults overlaid with the stored rows, secrets in clear (a secret that cannot
// be unprotected reads as ""). A fresh copy each time. Throws when the database cannot be read.
Settings get_settings();
// Stores the known keys of `values` in one transaction (empty secrets skipped, secrets
// protected, an unknown `lang` stored as "en"), then drops the cache. Throws on failure, in which
// case nothing of the call is stored.
void save_settings(const Settings& values);
void invalidate_settings();

// Reading one setting the way every reader does: the text ("" when the key is absent), and its
// numbers. A whole number beyond any real setting (a pasted 18446744073709551615) reads as the
// nearest end of +-10^15 instead of as no number; a decimal must be finite. nullopt: not a number
// (the reader then takes its default).
std::string setting_text(const Settings& settings, const char* key);
std::optional<long long> setting_whole(std::string_view text);
std::optional<double> setting_decimal(std::string_view text);

}  // namespace pellora
