// Routes of lead discovery: whether the search can work, place suggestions, building a country's
// place list, the preview count and the import that turns found businesses into a contact list.
// Handlers run on request threads; failures of the remote data answer status 200 with ok false.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/http.h"

namespace pellora {

// GET /api/discover/status: {ok, reason, branze, kraje, zrodlo, release (only when ok),
// manifest_zdalny, skorowidz_krajow, skorowidz_wydanie, skorowidz_akt}; always status 200. Starts
// the once-a-day check for a newer place index.
Reply api_discover_status(const Request& req);
// GET /api/discover/places?country=&q=: {ok, miejsca, brak_skorowidza, bbox, kraj_id, swiezy,
// w_skorowidzu}; without a country {ok: false, error: unknown_market, miejsca: []}.
Reply api_discover_places(const Request& req);
// POST /api/discover/index {country}: builds the country's place list; {ok, ile}.
Reply api_discover_index(const Request& req);
// POST /api/discover/preview {place, branze, tylko_email}: {ok, ile, limit}.
Reply api_discover_preview(const Request& req);
// POST /api/discover/import {market, name, place, branze, tylko_email, limit, source, verify}:
// the list creation's reply; starts a verification run of the new list unless verify is false.
Reply api_discover_import(const Request& req);

// Category codes from a request value: a list of codes or one code as text; other values none.
std::vector<std::string> _branze_z(const nlohmann::json& v);

// The businesses of a search as CSV text: header company,email,city,sector,website,phone, one
// row per business, null as an empty field, CR LF after every row.
std::string _firmy_csv(const std::vector<nlohmann::json>& rows);

}  // namespace pellora
