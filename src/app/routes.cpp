#include "app/routes.h"

#include "app/gateway.h"
#include "app/settings_api.h"
#include "campaign/api.h"
#include "campaign/control_api.h"
#include "campaign/daily_api.h"
#include "campaign/failed_api.h"
#include "compliance/api.h"
#include "compliance/radar_api.h"
#include "discovery/api.h"
#include "lists/api.h"
#include "lists/backups_api.h"
#include "mail/api.h"
#include "storage/backups.h"
#include "verify/api.h"
#include "writing/body.h"
#include "writing/providers.h"
#include "writing/radar_fetch.h"

namespace pellora {

const std::vector<Route>& route_table() {
  static const std::vector<Route> kRoutes = {
      {"GET", "/", index},
      {"GET", "/api/markets", api_markets},
      {"GET", "/api/rules-info", api_rules_info},
      {"GET", "/api/state", api_state},
      {"POST", "/api/campaign/start", api_start},
      {"POST", "/api/campaign/pause", api_pause},
      {"POST", "/api/campaign/resume", api_resume},
      {"POST", "/api/campaign/stop", api_stop},
      {"POST", "/api/campaign/current", api_edit_current},
      {"POST", "/api/campaign/send-now", api_send_now},
      {"POST", "/api/campaign/skip", api_skip},
      {"POST", "/api/campaign/regenerate", api_regen},
      {"POST", "/api/test-send", api_test_send},
      {"GET", "/api/stats/daily", api_stats_daily},
      {"GET", "/api/autoconfig", api_autoconfig},
      {"POST", "/api/settings", api_settings},
      {"POST", "/api/test-key", api_test_key},
      {"POST", "/api/ai-models", api_ai_models},
      {"GET", "/api/accounts", api_accounts_list},
      {"POST", "/api/accounts/test", api_account_test},
      {"POST", "/api/accounts", api_account_save},
      {"DELETE", "/api/accounts/{acc_id}", api_account_delete},
      {"POST", "/api/lists/{lid}/account", api_list_account},
      {"POST", "/api/lists/{lid}/aistyle", api_list_aistyle},
      {"POST", "/api/lists/{lid}/readweb", api_list_readweb},
      {"POST", "/api/lists/{lid}/template", api_list_template},
      {"POST", "/api/preview", api_preview},
      {"POST", "/api/lists/{lid}/sample", api_list_sample},
      {"POST", "/api/lists", api_list_create},
      {"DELETE", "/api/lists/{lid}", api_list_delete},
      {"POST", "/api/lists/{lid}/market", api_list_market},
      {"GET", "/api/lists/{lid}/contacts", api_list_contacts},
      {"GET", "/api/lists/{lid}/failed", api_list_failed},
      {"POST", "/api/lists/{lid}/retry-failed", api_list_retry_failed},
      {"GET", "/api/lists/{lid}/contacts/page", api_list_contacts_page},
      {"DELETE", "/api/contacts/{cid}", api_contact_delete},
      {"POST", "/api/contacts/{cid}/unsub", api_contact_unsub},
      {"GET", "/api/discover/status", api_discover_status},
      {"GET", "/api/discover/places", api_discover_places},
      {"POST", "/api/discover/index", api_discover_index},
      {"POST", "/api/discover/preview", api_discover_preview},
      {"POST", "/api/discover/import", api_discover_import},
      {"POST", "/api/verify/start", api_verify_start},
      {"GET", "/api/verify/reasons", api_verify_reasons},
      {"GET", "/api/verify/state", api_verify_state},
      {"POST", "/api/verify/stop", api_verify_stop},
      {"POST", "/api/verify/drop-bad", api_verify_drop_bad},
      {"GET", "/api/sent", api_sent_list},
      {"GET", "/api/sent/{sid}", api_sent_one},
      {"POST", "/api/quit", api_quit},
      {"POST", "/api/contacts/forget", api_forget_contact},
      {"POST", "/api/sent/purge", api_purge_sent},
      {"GET", "/api/export/{lid}", api_export_list},
      {"POST", "/api/unsub/scan", api_unsub_scan},
      {"GET", "/api/about", api_about},
      {"GET", "/api/backups", api_backups},
      {"POST", "/api/backups/create", api_backup_create},
      {"POST", "/api/backups/restore", api_backup_restore},
      {"GET", "/api/report", api_report},
      {"GET", "/api/radar/sources", api_radar_sources},
      // The radar's fetching lives with the address guard, a layer above the radar itself.
      {"POST", "/api/radar/scan",
       [](const Request& r) { return api_radar_scan(r, radar_fetcher()); }},
  };
  return kRoutes;
}

}  // namespace pellora
