#include "compliance/radar_api.h"

#include <exception>
#include <system_error>

#include "common/messages.h"
#include "core/text.h"

namespace pellora {

namespace {

bool wants_force(const Request& req) {
  if (to_lower_ascii(req.header("Content-Type")).find("json") == std::string::npos) return false;
  if (!json_depth_within(req.body)) return false;
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return false;
  auto it = body.find("force");
  return it != body.end() && json_truthy(*it);
}

}  // namespace

json radar_failure(const std::string& kind, size_t sources_total) {
  json out = coded_failure(format_printf("Radar: %s", {kind}), "radar_failed", {{"kind", kind}});
  out["items"] = json::array();
  out["per_market"] = json::object();
  out["sources_ok"] = 0;
  out["sources_total"] = sources_total;
  return out;
}

Reply api_radar_sources(const Request&) {
  json sources = json::array();
  for (const RadarSource& s : RADAR_SOURCES()) {
    json markets = json::array();
    for (std::string_view m : s.markets) markets.push_back(std::string(m));
    sources.push_back(json{{"id", std::string(s.id)},
                           {"label", std::string(s.label)},
                           {"markets", markets},
                           {"host", radar_url_host(std::string(s.url))}});
  }
  return Reply::json_reply(json{{"sources", sources}});
}

Reply api_radar_scan(const Request& req, const RadarFetch& fetch) {
  const bool force = wants_force(req);
  try {
    return Reply::json_reply(radar_scan(force, fetch));
  } catch (const std::system_error&) {
    return Reply::json_reply(radar_failure("no worker threads", RADAR_SOURCES().size()));
  } catch (const std::bad_alloc&) {
    return Reply::json_reply(radar_failure("out of memory", RADAR_SOURCES().size()));
  } catch (const std::exception&) {
    return Reply::json_reply(radar_failure("internal error", RADAR_SOURCES().size()));
  }
}

}  // namespace pellora
