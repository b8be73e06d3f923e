#include "campaign/api.h"

#include "campaign/state.h"
#include "storage/db.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"
#include "storage/settings.h"

namespace pellora {

Reply api_state(const Request&) {
  json snap = json::object();
  std::string stored_key;
  {
    Db conn = db();
    auto row = conn.query_one("SELECT v FROM settings WHERE k = 'api_key'");
    if (row && (*row)["v"].is_string()) stored_key = (*row)["v"].get<std::string>();
  }
  snap["run"] = run_snapshot();
  Settings settings = get_settings();
  bool has_key = !settings["api_key"].empty();
  json visible = json::object();
  for (const auto& [k, v] : settings)
    if (!is_secret_setting(k)) visible[k] = v;
  snap["settings"] = std::move(visible);
  snap["has_key"] = has_key;
  snap["key_unreadable"] = !stored_key.empty() && !has_key;
  snap["has_smtp"] = !settings["smtp_pass"].empty();
  snap["encryption"] = encryption_code();
  return Reply::json_reply(snap);
}

}  // namespace pellora
