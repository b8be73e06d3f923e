// Test entry points of the place index: the download with its address guard given (so that a
// local server can stand in for the publisher), the background check with its description
// address and guard given, the module state's reset, and helpers shared by the index's files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "discovery/place_index.h"
#include "writing/address_guard.h"

namespace pellora {

struct IndexFetchSetup {
  AddressGuard guard;
  // Time limits of the description and of the file, in seconds.
  long opis_timeout_s = 10;
  long plik_timeout_s = 180;
  // Most bytes a compressed download may unpack to.
  long long max_rozpakowany = SKOROWIDZ_MAX_ROZPAKOWANY_MB * 1048576;
};

// odswiez_skorowidz for a given description address and guard.
Result<std::string> _odswiez_skorowidz_z(const IndexFetchSetup& setup, const std::string& opis_url,
                                         bool wymus);

// odswiez_skorowidz_w_tle with the attempt given: `attempt` runs on the detached thread (it and
// what it captures must stay valid there). False when a check began less than 24 hours ago.
bool _odswiez_w_tle_z(std::function<Result<std::string>()> attempt, const Clock& clock);

// The file the installed index lives in: "place-index.db" in the database's folder.
std::string _skorowidz_cel();

// Opens a file from outside read-only with the protections for untrusted files. Throws DbError.
std::unique_ptr<Db> _open_outside_file(const std::string& path);

// Writes a place row with its fetched boundary into the program's database (insert or replace).
void _zapisz_granice(const PlaceRow& row, const std::string& wkb, const std::string& stamp);

// The search as one query on the country's source (_SZUKAJ as it stands), without the
// in-memory ranking szukaj_miejsc keeps per country: the reference its answers must equal.
std::vector<PlaceSuggestion> _szukaj_miejsc_sql(const std::string& kraj, const std::string& fraza,
                                                int limit = SZUKAJ_LIMIT);

// Whether `text` matches the LIKE pattern `pattern` as SQLite matches them once both are lower
// case: "%" any run of characters, "_" one character, everything else itself.
bool _like(std::string_view pattern, std::string_view text);

// Tells the search that this module changed places in the program's database or that the file
// was looked for afresh (it may have been replaced).
void _miejsca_zmienione();

// Module state: the start of a background check (false when one began too recently), its
// result text, the number of checks started, and a reset of everything to the program's start.
bool _skorowidz_zacznij_sprawdzanie(double now);
void _skorowidz_zapisz_stan(const std::string& stan);
long long _skorowidz_sprawdzen();
void _skorowidz_od_nowa();

}  // namespace pellora
