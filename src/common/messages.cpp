#include "common/messages.h"

#include <cstdio>

#include "common/state.h"
#include "core/clock.h"
#include "core/disk_log.h"
#include "storage/settings.h"

namespace pellora {

std::string ui_lang() {
  try {
    std::string lang = get_settings()["lang"];
    for (const char* code : UI_LANGS)
      if (lang == code) return lang;
  } catch (...) {
  }
  return "en";
}

std::string catalog_text(const Catalog& cat, std::string_view key, const std::string& lang,
                         const std::vector<FmtArg>* args) {
  std::string text;
  auto it = cat.find(key);
  if (it != cat.end()) {
    const CatalogText& e = it->second;
    const char* chosen = lang == "pl" ? e.pl : (lang == "en" ? e.en : nullptr);
    if (chosen && *chosen)
      text = chosen;
    else if (e.en && *e.en)
      text = e.en;
    else if (e.pl && *e.pl)
      text = e.pl;
  }
  if (text.empty()) text = std::string(key);
  if (args && !args->empty()) return format_printf(text, *args);
  return text;
}

void log(const std::string& text) {
  try {
    LocalTime t = system_clock().local_now();
    char hms[16];
    std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    {
      std::lock_guard<std::mutex> lock(_state_lock);
      STATE.log.push_front(LogEntry{hms, text});
      while (STATE.log.size() > LOG_KEEP) STATE.log.pop_back();
    }
    log_to_disk(text);
  } catch (...) {
  }
}

void log_t_args(std::string_view key, const std::vector<FmtArg>& args) {
  log(catalog_text(LOG_MSG(), key, ui_lang(), &args));
}

void log_t(std::string_view key) { log(catalog_text(LOG_MSG(), key, ui_lang(), nullptr)); }

std::string err_args(std::string_view key, const std::vector<FmtArg>& args) {
  return catalog_text(ERR_MSG(), key, ui_lang(), &args);
}

std::string err(std::string_view key) { return catalog_text(ERR_MSG(), key, ui_lang(), nullptr); }

json coded_failure(const std::string& text, std::string_view code, const json& params) {
  json out = {{"ok", false}, {"error", text}, {"error_kod", std::string(code)}};
  if (params.is_object() && !params.empty()) out["error_param"] = params;
  return out;
}

json err_body(std::string_view key, const std::vector<FmtArg>& args, const json& params) {
  return coded_failure(catalog_text(ERR_MSG(), key, ui_lang(), &args), key, params);
}

Reply err_reply(std::string_view key, int status) {
  return Reply::json_reply(err_body(key), status);
}

}  // namespace pellora
