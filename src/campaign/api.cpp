#include "campaign/api.h"

#include "campaign/limits.h"
#include "campaign/list_stats.h"
#include "common/state.h"
#include "core/clock.h"
#include "core/text.h"
#include "storage/db.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"
#include "storage/settings.h"
#include "verify/checks.h"
#include "writing/providers.h"

namespace pellora {

Reply api_state(const Request&) {
  json snap = json::object();
  Settings settings = get_settings();
  std::string stored_key;
  {
    Db conn = db();
    std::map<long long, ListStats> stats = list_stats(granica_swiezosci(settings));
    json lists = json::array();
    for (json& row : conn.query("SELECT * FROM lists ORDER BY id DESC")) {
      auto it = stats.find(row["id"].get<long long>());
      row["stats"] = it == stats.end() ? ListStats{}.to_json() : it->second.to_json();
      lists.push_back(std::move(row));
    }
    snap["lists"] = std::move(lists);
    json sent = json::array();
    for (json& row :
         conn.query("SELECT id, company, email, subject, ts FROM sent ORDER BY id DESC LIMIT 100"))
      sent.push_back(std::move(row));
    snap["sent"] = std::move(sent);
    auto row = conn.query_one("SELECT v FROM settings WHERE k = 'api_key'");
    if (row && (*row)["v"].is_string()) stored_key = (*row)["v"].get<std::string>();
  }
  snap["run"] = run_snapshot();
  bool has_key = !settings["api_key"].empty();
  json visible = json::object();
  for (const auto& [k, v] : settings)
    if (!is_secret_setting(k)) visible[k] = v;
  snap["settings"] = std::move(visible);
  snap["has_key"] = has_key;
  snap["key_unreadable"] = !stored_key.empty() && !has_key;
  snap["has_smtp"] = !settings["smtp_pass"].empty();
  snap["encryption"] = encryption_code();
  json providers = json::object();
  for (const auto& [code, prov] : AI_PROVIDERS())
    providers[code] = {{"label", prov.label}, {"key_hint", prov.key_hint}};
  snap["ai_providers"] = std::move(providers);
  snap["ai_provider"] =
      settings["ai_provider"].empty() ? DEFAULT_PROVIDER : settings["ai_provider"];
  json accounts = accounts_snapshot(&settings);
  snap["accounts"] = accounts["accounts"];
  snap["budget_flat"] = accounts["budget_flat"];
  return Reply::json_reply(snap);
}

}  // namespace pellora
