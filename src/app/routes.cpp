#include "app/routes.h"

#include "app/gateway.h"
#include "campaign/api.h"
#include "storage/settings_api.h"

namespace pellora {

const std::vector<Route>& route_table() {
  static const std::vector<Route> kRoutes = {
      {"GET", "/", index},
      {"GET", "/api/state", api_state},
      {"POST", "/api/settings", api_settings},
      {"POST", "/api/quit", api_quit},
      {"GET", "/api/about", api_about},
  };
  return kRoutes;
}

}  // namespace pellora
