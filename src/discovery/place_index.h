// The local index of places (countries, regions, counties, localities) that the user picks a
// search area from: the ready-made read-only file "place-index.db" and the program's own table
// `miejsca`, one table layout and one query for both. Safe on any thread: the file's path and the
// time of the last check sit under _skor_lock, every query opens its own connection.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "storage/db.h"

namespace pellora {

// File name of the ready-made index, and the description's default file name.
inline constexpr const char* SKOROWIDZ_NAZWA = "place-index.db";
inline constexpr const char* SKOROWIDZ_OPIS_NAZWA = "place-index.json";
// Days after which a place list built by the program counts as old.
inline constexpr int SKOROWIDZ_WAZNY_DNI = 60;
// Hours between two checks for a newer ready-made file.
inline constexpr int SKOROWIDZ_SPRAWDZAJ_CO_H = 24;
// The largest index download accepted, in MiB.
inline constexpr long long SKOROWIDZ_MAX_MB = 200;
// The largest index file a compressed download may unpack to: a small download that would unpack
// to more (a compression bomb) is refused while it is being unpacked, never held in memory whole.
inline constexpr long long SKOROWIDZ_MAX_ROZPAKOWANY_MB = 2048;
// Fewest places a candidate file must hold to count as a place index.
inline constexpr long long SKOROWIDZ_MIN_MIEJSC = 1000;
// Suggestions returned by default.
inline constexpr int SZUKAJ_LIMIT = 25;

// The search query; its two %s are the condition and the order, both fixed fragments.
extern const char* const _SZUKAJ;

// Level weight: "country" 0, "region" 1, "county" 2, "locality" 3, anything else 9.
int _waga_poziomu(const std::string& subtype);

// Upper case, first two characters: the form every function here gives a country code.
std::string _kod_kraju(const std::string& kraj);

// Path of the ready-made file, or "" when none exists. The first existing "place-index.db" in
// the database's folder, the program's folder, the packaged resources' folder; remembered, also
// when none is found. `odswiez` searches afresh and forgets the country set.
std::string skorowidz_plik(bool odswiez = false);

// A new read-only connection to the file (5-second busy time-out, query_only, untrusted-file
// protections), or nullptr when there is no file or it cannot be opened.
std::unique_ptr<Db> _skorowidz_con();

// Country codes in the file; empty when there is no file or it cannot be read.
std::set<std::string> skorowidz_kraje();

// The file's release (`rel` of the first row of `wydanie`), or "".
std::string skorowidz_wydanie();

// The source of a country's places: the file when it covers the country, else the program's
// database. `con` is null only when the file vanished between the look-up and the open.
struct PlacesSource {
  std::unique_ptr<Db> con;
  bool plik = false;
};
PlacesSource _miejsca_con(const std::string& kraj);

// (number of places, newest fetched_at or "") of a country in its source.
std::pair<long long, std::string> skorowidz_stan(const std::string& kraj);

// Whether a country's places need not be built again: always for a country of the file, else when
// it has rows whose newest fetched_at is within SKOROWIDZ_WAZNY_DNI days of `clock`'s UTC time.
bool skorowidz_swiezy(const std::string& kraj, const Clock& clock = system_clock());

// One suggestion of the search.
struct PlaceSuggestion {
  std::string id, name, subtype, region;
  int waga = 9;
};
// Up to `limit` suggestions for a phrase (an empty phrase lists the regions alphabetically); one
// per (name, level), the one with the largest box. Reads only local data; a missing or unreadable
// source gives no suggestions.
std::vector<PlaceSuggestion> szukaj_miejsc(const std::string& kraj, const std::string& fraza,
                                           int limit = SZUKAJ_LIMIT);

// The country's whole extent: its own place (largest "country" row) with that box, else the union
// of its regions' boxes with no id; both empty when there is neither or the box is empty.
struct CountryExtent {
  std::optional<std::string> id;
  std::optional<std::array<double, 4>> bbox;  // x0, y0, x1, y1
};
CountryExtent zasieg_kraju(const std::string& kraj);

// A whole place row.
struct PlaceRow {
  std::string id, country, name, subtype, region, fetched_at;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string wkb;  // empty: no stored boundary
};
// The row from the program's database, else from the file; nullopt when neither has it.
std::optional<PlaceRow> _miejsce_wiersz(const std::string& miejsce_id);

// A place's boundary (WKB) and box.
struct PlaceShape {
  std::string wkb;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The stored boundary, or fetched once from the release's division areas and stored in the
// program's database. Errors: "nieznane miejsce", "nie znaleziono granicy miejsca", or the
// failure of the data source.
Result<PlaceShape> granica_miejsca(const std::string& miejsce_id);

// Builds a country's place list in the program's database from the release's division areas
// (a full scan of the remote data: a minute or more). The number of places, or the failure of the
// data source.
Result<long long> pobierz_skorowidz(const std::string& kraj);

// The description address: the manifest's skorowidz_url, else beside the configured manifest
// address, else "".
std::string skorowidz_url();

// (true, "") when the file is a place index: table miejsca with the required columns and at
// least SKOROWIDZ_MIN_MIEJSC rows; else (false, the reason).
std::pair<bool, std::string> _sprawdz_plik_skorowidza(const std::string& sciezka);

// Tries to install a newer ready-made file; the text says what happened. An error only when the
// exchange itself failed (no connection, time-out) or the description is not JSON: its message
// is the failure's short name.
Result<std::string> odswiez_skorowidz(bool wymus = false);

// Starts odswiez_skorowidz on a detached thread unless a check began less than
// SKOROWIDZ_SPRAWDZAJ_CO_H hours ago by `clock`.
void odswiez_skorowidz_w_tle(const Clock& clock = system_clock());

// Text of the last background check, or "".
std::string skorowidz_akt_stan();

}  // namespace pellora
