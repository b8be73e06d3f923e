/*
 * Answers requests for finding businesses by place, from reporting the state of the data source to
 * turning matches into a new list. Handlers read their parameters, call the index or search
 * functions, and reduce both error results and exceptions to a short type name, which is logged or
 * put in the reply instead of the exception's own text. Preview and import read place, categories
 * and the e-mail filter the same way and share one boundary lookup, so the same body selects by
 * the same criteria. Import then passes its rows as CSV to list creation and may start
 * verification.
 */
#include "discovery/api.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/messages.h"
#include "compliance/markets.h"
#include "core/disk_log.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "discovery/business_search.h"
#include "discovery/failure_names.h"
#include "discovery/place_index.h"
#include "discovery/releases.h"
#include "lists/csv.h"
#include "lists/lists.h"
#include "verify/run.h"

namespace pellora {

namespace {

// The short name of an unexpected failure, for the texts that name a failure's type.
std::string failure_type(const std::exception& e) {
  // The casts also match derived classes. Whatever is neither of the two becomes "exception", and
  // what() is not used, so its text does not reach the reply.
  if (dynamic_cast<const DbError*>(&e)) return "DbError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "bad_alloc";
  return "exception";
}

// Only a missing or null key counts as true; a value that is present is judged by json_truthy, so
// an explicit false switches the option off. The contains test must come first, since operator[]
// on const json requires the key to exist.
bool default_true(const json& body, const char* key) {
  if (!body.contains(key) || body[key].is_null()) return true;
  return json_truthy(body[key]);
}

// Adapts granica_miejsca to the callback the search takes: the shape's WKB and its box are copied
// over, and a failed lookup passes on its message unchanged.
BoundaryLookup boundary_lookup() {
  return [](const std::string& id) -> Result<PlaceBoundary> {
    Result<PlaceShape> s = granica_miejsca(id);
    if (!s) return Result<PlaceBoundary>::Error(s.message());
    return PlaceBoundary{s->wkb, s->x0, s->y0, s->x1, s->y1};
  };
}

// The import's row limit: 20000 when missing, null, empty or 0, else the smaller of 20000 and the
// whole number given; nullopt for anything that is not a whole number of at least 0.
std::optional<long long> import_limit(const json& body) {
  if (!body.contains("limit")) return OV_MAX_ROWS;
  const json& v = body["limit"];
  if (v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty())) return OV_MAX_ROWS;
  // Booleans are refused here, before json_whole can interpret them as numbers.
  if (v.is_boolean()) return std::nullopt;
  if (v.is_number_float()) {
    // A float is accepted only when it is whole: 500.0 goes on, while 12.5 and infinity give
    // nullopt.
    double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  }
  // The full range is allowed here so that the sign and the cap are decided below: 250 stays 250,
  // 50000 becomes 20000, 0 becomes 20000 and -1 gives nullopt.
  std::optional<long long> n =
      json_whole(v, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max());
  if (!n || *n < 0) return std::nullopt;
  if (*n == 0) return OV_MAX_ROWS;
  return std::min<long long>(*n, OV_MAX_ROWS);
}

// Accepts two shapes of entry, an array with the code and both names in its first three places, or
// an object with named keys, and turns both into the same object. Shorter arrays and other types
// are skipped, and a manifest without the list gives an empty array.
json categories_of(const json& man) {
  json out = json::array();
  if (!man.contains("branze") || !man["branze"].is_array()) return out;
  for (const json& b : man["branze"]) {
    if (b.is_array() && b.size() >= 3) {
      out.push_back({{"kod", json_text(b[0])}, {"pl", json_text(b[1])}, {"en", json_text(b[2])}});
    } else if (b.is_object()) {
      out.push_back(
          {{"kod", json_text(b, "kod")}, {"pl", json_text(b, "pl")}, {"en", json_text(b, "en")}});
    }
  }
  return out;
}

json countries_for(const std::string& lang) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CodeEntry<Market>& m : MARKETS()) {
    std::string name = market_name(m.code, lang);
    // A market without a name in this language is listed under its code rather than dropped.
    if (name.empty()) name = std::string(m.code);
    rows.emplace_back(std::move(name), std::string(m.code));
  }
  // Pairs compare by name first, then by code, which is why the name is stored first. The
  // comparison is by bytes, not by the language's alphabet.
  std::sort(rows.begin(), rows.end());
  json out = json::array();
  for (const auto& [nazwa, kod] : rows) out.push_back({{"kod", kod}, {"nazwa", nazwa}});
  return out;
}

}  // namespace

// A single string counts as a list of one; null and other types give an empty list. From ["a", 5,
// " "] only "a" remains. Trimming is used only for the blank test, so kept values retain their
// spaces.
std::vector<std::string> _branze_z(const json& v) {
  std::vector<std::string> out;
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_array()) {
    for (const json& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  }
  out.erase(
      std::remove_if(out.begin(), out.end(), [](const std::string& s) { return trim(s).empty(); }),
      out.end());
  return out;
}

// The column names serve both as the header row and as the keys read from each row, so the header
// and the fields cannot get out of step. The fields vector is reused, and each row overwrites all
// of its places.
std::string _firmy_csv(const std::vector<json>& rows) {
  static const std::vector<std::string> kColumns = {"company", "email",   "city",
                                                    "sector",  "website", "phone"};
  std::string csv = csv_record(kColumns, ',');
  std::vector<std::string> fields(kColumns.size());
  for (const json& r : rows) {
    for (size_t i = 0; i < kColumns.size(); ++i) fields[i] = json_text(r, kColumns[i].c_str());
    csv += csv_record(fields, ',');
  }
  return csv;
}

Reply api_discover_status(const Request&) {
  auto [ok, reason] = overture_dostepne();
  const json man = overture_manifest();
  json reply = {{"ok", ok},
                {"reason", reason},
                {"branze", categories_of(man)},
                {"kraje", countries_for(ui_lang())},
                {"zrodlo", ""},
                {"manifest_zdalny", man.contains("_zdalny") ? man["_zdalny"] : json("")},
                {"skorowidz_krajow", static_cast<long long>(skorowidz_kraje().size())},
                {"skorowidz_wydanie", skorowidz_wydanie()},
                {"skorowidz_akt", skorowidz_akt_stan()}};
  try {
    // Called after the reply is built, so skorowidz_akt shows the state from before this check.
    odswiez_skorowidz_w_tle();
  } catch (const std::exception&) {
    // The check is a courtesy: the tab works without it.
  }
  if (ok) {
    try {
      reply["release"] = overture_release();
      reply["zrodlo"] = overture_zrodlo_opis();
    } catch (const std::exception& e) {
      // The first call may have stored a release before the second threw, so the partial answer is
      // taken back: ok turns false and release is removed. Erasing a key that was not set does
      // nothing.
      reply["ok"] = false;
      reply["reason"] = "Nie udalo sie polaczyc ze zrodlem danych (" + failure_type(e) + ").";
      reply["zrodlo"] = "";
      reply.erase("release");
    }
  }
  return Reply::json_reply(reply);
}

Reply api_discover_places(const Request& req) {
  const std::string code = _kod_kraju(trim(req.param("country")));
  if (code.empty()) {
    // Even the error carries an empty miejsca, so the key is an array in each of this handler's
    // replies.
    json out = err_body("unknown_market");
    out["miejsca"] = json::array();
    return Reply::json_reply(out);
  }
  const auto [count, newest] = skorowidz_stan(code);
  // With no index for the country, the search is skipped and the reply has the same keys as the
  // full one, with brak_skorowidza telling this case from a search without matches.
  if (count == 0)
    return Reply::ok({{"miejsca", json::array()},
                      {"brak_skorowidza", true},
                      {"bbox", nullptr},
                      {"kraj_id", nullptr},
                      {"swiezy", false},
                      {"w_skorowidzu", 0}});
  json miejsca = json::array();
  for (const PlaceSuggestion& p : szukaj_miejsc(code, req.param("q")))
    miejsca.push_back({{"id", p.id},
                       {"name", p.name},
                       {"subtype", p.subtype},
                       {"region", p.region},
                       {"waga", p.waga}});
  const CountryExtent ext = zasieg_kraju(code);
  // Stays null when the country's extent is unknown; otherwise it becomes an array of four
  // numbers.
  json bbox = nullptr;
  if (ext.bbox) bbox = {(*ext.bbox)[0], (*ext.bbox)[1], (*ext.bbox)[2], (*ext.bbox)[3]};
  return Reply::ok({{"miejsca", miejsca},
                    {"brak_skorowidza", false},
                    {"bbox", bbox},
                    {"kraj_id", ext.id ? json(*ext.id) : json(nullptr)},
                    {"swiezy", skorowidz_swiezy(code)},
                    {"w_skorowidzu", count}});
}

Reply api_discover_index(const Request& req) {
  const json body = json_body_lenient(req);
  const std::string code = _kod_kraju(trim(json_text(body, "country")));
  if (code.empty()) return err_reply("unknown_market");
  std::string type;
  try {
    // An error result and an exception both end up in type, so one log line and one reply below
    // serve either kind of failure.
    Result<long long> built = pobierz_skorowidz(code);
    if (built) return Reply::ok({{"ile", built.value()}});
    type = built.message();
  } catch (const std::exception& e) {
    type = failure_type(e);
  }
  log_to_disk("overture: skorowidz " + code + " nieudany (" + type + ")");
  return Reply::json_reply(
      coded_failure("Nie udalo sie pobrac spisu miejsc (" + type + ").", "places_index_failed",
                    with_inner_code({{"type", type}}, "type", PLACE_FAILURE_NAMES())));
}

Reply api_discover_preview(const Request& req) {
  const json body = json_body_lenient(req);
  const std::string place = json_text(body, "place");
  const std::vector<std::string> branze = _branze_z(body.value("branze", json()));
  std::string type;
  try {
    // Only the count is used here, whereas the import passes false for the same flag and takes the
    // rows. The limit is returned beside the count so that the caller can see how many rows one
    // import can take.
    Result<SearchOutcome> found = overture_szukaj(place, branze, default_true(body, "tylko_email"),
                                                  OV_MAX_ROWS, true, boundary_lookup());
    if (found) return Reply::ok({{"ile", found->ile}, {"limit", OV_MAX_ROWS}});
    type = found.message();
  } catch (const std::exception& e) {
    type = failure_type(e);
  }
  log_to_disk("overture: podglad nieudany (" + type + ")");
  return Reply::json_reply(coded_failure(
      "Zapytanie do zrodla danych nie powiodlo sie (" + type + ").", "places_query_failed",
      with_inner_code({{"type", type}}, "type", PLACE_FAILURE_NAMES())));
}

Reply api_discover_import(const Request& req) {
  const json body = json_body_lenient(req);
  const std::string market = _kod_kraju(trim(json_text(body, "market")));
  const std::string name = trim(json_text(body, "name"));
  // Checked before the search, so a request without a name costs no query.
  if (name.empty()) return err_reply("list_name_needed");

  std::vector<json> rows;
  std::string type;
  try {
    std::optional<long long> limit = import_limit(body);
    if (!limit) {
      // A bad limit takes the same path as a failed search, without a search being started.
      type = "InvalidInputException";
    } else {
      Result<SearchOutcome> found =
          overture_szukaj(json_text(body, "place"), _branze_z(body.value("branze", json())),
                          default_true(body, "tylko_email"), *limit, false, boundary_lookup());
      if (found)
        rows = std::move(found.value().rows);
      else
        type = found.message();
    }
  } catch (const std::exception& e) {
    type = failure_type(e);
  }
  // An empty type stands for success here. No matches is not a failure of the source and gets its
  // own answer below.
  if (!type.empty()) {
    log_to_disk("overture: import nieudany (" + type + ")");
    return Reply::json_reply(
        coded_failure("Pobranie danych nie powiodlo sie (" + type + ").", "places_fetch_failed",
                      with_inner_code({{"type", type}}, "type", PLACE_FAILURE_NAMES())));
  }
  if (rows.empty()) return err_reply("no_valid_addr");

  std::string source = trim(json_text(body, "source"));
  if (source.empty()) source = overture_zrodlo_opis();
  Reply reply = utworz_liste_z_csv(name, market, source, _firmy_csv(rows));
  // A list that was not created is returned as it is; otherwise verification follows unless the
  // body switches it off.
  if (reply.status != 200 || !default_true(body, "verify")) return reply;
  // With exceptions turned off, an unreadable body gives a discarded value, which fails the
  // is_object test below.
  const json created = json::parse(reply.body, nullptr, false);
  if (!created.is_object() || !created.value("ok", false) || !created.contains("id")) return reply;
  // The id is read inside the try as well: one that is not a number throws and is only logged, and
  // the reply about the created list still goes out.
  try {
    // A run already going is left alone; the import has succeeded either way.
    verify_claim_and_start(created["id"].get<long long>(), false);
  } catch (const std::exception&) {
    log_to_disk("overture: weryfikacja nowej listy nie ruszyla");
  }
  return reply;
}

}  // namespace pellora
