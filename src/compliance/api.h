// Routes of the market catalogue: the per-language catalogue, its provenance and age, and the
// choice of a list's market. Handlers run on request threads; only the market change writes,
// under _db_lock.
#pragma once

#include "core/http.h"

namespace pellora {

// GET /api/markets: code -> view record in the interface language.
Reply api_markets(const Request& req);

// GET /api/rules-info: source, dates, version, age, staleness, age warning and disclaimer.
Reply api_rules_info(const Request& req);

// POST /api/lists/{lid}/market with {"market": code}. A code outside the catalogue (lower case,
// empty or missing included) is refused with status 400 and `unknown_market`, leaving the list
// unchanged; a body that is not a JSON object is refused with status 400. Otherwise the list
// takes the code and the reply is {"ok": true} (also for an id that names no list, which then
// changes nothing, like the other list option routes).
Reply api_list_market(const Request& req);

}  // namespace pellora
