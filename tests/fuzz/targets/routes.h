// Fuzz target: request bodies (and query strings) through the handlers of the route table, as
// the HTTP layer hands them over after the guards, and every read route afterwards, so that
// data stored from a hostile body is also read back and written out as JSON.
// Input: byte 0 picks the route, byte 1 the numeric path id (0 to 3), the rest is the body; for
// a GET route the rest is split at line feeds into the values of q, from, to and t.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/routes.h"
#include "fuzz/targets/common.h"

namespace pellora::fuzz {

// Routes left out: quit ends the process; a backup copies the whole file on every input; work
// that goes on in the background past the end of its input (a verification run, a campaign);
// and every route that talks to an outside party (mail servers, web pages, text generation,
// news sources, place data), which a fuzzer must never reach. tests/fuzz/run.sh also runs the
// targets without a network, so a route forgotten here fails instead of sending anything.
inline bool fuzzable(const Route& r) {
  static const std::set<std::string> kLeftOut = {"/api/quit",
                                                 "/api/backups/create",
                                                 "/api/verify/start",
                                                 "/api/accounts/test",
                                                 "/api/ai-models",
                                                 "/api/autoconfig",
                                                 "/api/unsub/scan",
                                                 "/api/test-send",
                                                 "/api/test-key",
                                                 "/api/preview",
                                                 "/api/lists/{lid}/sample",
                                                 "/api/radar/scan",
                                                 "/api/discover/index",
                                                 "/api/discover/preview",
                                                 "/api/discover/import",
                                                 "/api/discover/places",
                                                 "/api/campaign/start",
                                                 "/api/campaign/resume",
                                                 "/api/campaign/send-now",
                                                 "/api/campaign/regenerate",
                                                 "/api/lists/{lid}/readweb"};
  return !kLeftOut.count(r.path);
}

// Read routes whose replies carry what requests stored (lists, contacts, history, settings).
inline bool shows_stored_data(const Route& r) {
  return r.path != "/" && r.path != "/api/markets" && r.path != "/api/rules-info" &&
         r.path != "/api/verify/reasons" && r.path != "/api/backups";
}

inline Request request_for(const Route& r, long long id, const std::string& rest) {
  Request req;
  req.method = r.method;
  for (size_t i = 0; i < r.path.size(); ++i) {
    if (r.path[i] == '{') {
      req.path += std::to_string(id);
      req.path_params.push_back(std::to_string(id));
      i = r.path.find('}', i);
    } else {
      req.path += r.path[i];
    }
  }
  if (r.method == "GET") {
    const char* names[] = {"q", "from", "to", "t"};
    size_t start = 0;
    for (const char* name : names) {
      if (start > rest.size()) break;
      size_t end = rest.find('\n', start);
      if (end == std::string::npos) end = rest.size();
      req.query[name] = rest.substr(start, end - start);
      start = end + 1;
    }
  } else {
    req.body = rest;
    req.headers["Content-Type"] = "application/json";
  }
  return req;
}

// Runs one handler as the adapter does; "" when its reply is sound.
inline std::string call_route(const Route& r, const Request& req) {
  Reply reply;
  try {
    reply = r.handler(req);
  } catch (const HttpError& e) {
    reply = e.reply;
  } catch (const std::exception& e) {
    return r.method + " " + req.path + " failed with an exception (status 500): " + e.what();
  }
  if (reply.status >= 500)
    return r.method + " " + req.path + " answered " + std::to_string(reply.status);
  if (reply.content_type == "application/json" && reply.file_path.empty()) {
    // A large reply is written by its producer as it reads: the body is what it writes.
    std::string body;
    try {
      body = reply.collect();
    } catch (const std::exception& e) {
      return r.method + " " + req.path + " failed while writing its reply: " + e.what();
    }
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
      return r.method + " " + req.path + " answered something that is not a JSON object";
  }
  return "";
}

inline std::string routes_one(const uint8_t* data, size_t size) {
  use_private_folder();
  if (size < 2) return "";
  static const std::vector<const Route*> routes = [] {
    std::vector<const Route*> v;
    for (const Route& r : route_table())
      if (fuzzable(r)) v.push_back(&r);
    return v;
  }();
  reset_database();
  const Route& route = *routes[data[0] % routes.size()];
  const long long id = data[1] % 4;
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (std::string problem = call_route(route, request_for(route, id, rest)); !problem.empty())
    return problem;
  // Every read that shows stored data, over whatever the request stored.
  for (const Route* r : routes) {
    if (r->method != "GET" || !shows_stored_data(*r)) continue;
    for (long long lid : {1LL, id}) {
      if (std::string problem = call_route(*r, request_for(*r, lid, "")); !problem.empty())
        return "after " + route.method + " " + route.path + ": " + problem;
    }
  }
  return "";
}

}  // namespace pellora::fuzz
