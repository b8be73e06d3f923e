// Place data for tests and benches: writes, with DuckDB itself, Parquet files in the column layout
// of the open place data into a folder laid out as one release:
//   <dir>/<release>/theme=places/type=place/part-0.parquet
//   <dir>/<release>/theme=divisions/type=division_area/part-0.parquet
// Not thread-safe against itself on one folder; each call writes its own files.
//
// Places: id, names struct(primary), categories struct(primary, alternate list), confidence,
// emails/websites/phones lists, addresses list of struct(freeform, locality, postcode, region,
// country), bbox struct(xmin, ymin, xmax, ymax), geometry (WKB point). Divisions: id, names
// struct(primary), subtype, country, region, bbox, geometry (WKB polygon or multipolygon).
//
// Divisions (all country "PL"):
//   "div-square"  locality "Kwadratowo", region "PL-MZ": the square x 20..21, y 50..51.
//   "div-holed"   county "Dziurawo", region "PL-LU": a multipolygon of the square x 30..32,
//                 y 50..52 with the hole x 30.5..31.5, y 50.5..51.5, and the square x 33..34,
//                 y 50..51 (bounding box x 30..34, y 50..52).
//   "div-country" country "Polska": the square x 19..35, y 49..53.
//   "div-region"  region "Mazowsze", region "PL-MZ": the square x 19.5..21.5, y 49.5..51.5.
//
// Known places (points unless a box is given; e-mail "yes" = one address, "no" = empty list):
//   id               category      e-mail  where                           found in
//   sq-bakery-1      bakery        yes     (20.5, 50.5)                    div-square
//   sq-bakery-2      bakery        no      (20.2, 50.7)                    div-square
//   sq-rest-1        restaurant    yes     (20.8, 50.2)                    div-square
//   sq-cafe-1        coffee_shop   yes     (20.3, 50.3)                    div-square
//   sq-straddle-in   bakery        yes     box (20.9, 50.9)-(21.3, 51.3)   div-square (corner in)
//   sq-straddle-out  bakery        yes     box (19.8, 50.5)-(20.3, 50.8)   nowhere (corner out)
//   sq-outside       bakery        yes     (22.0, 50.5)                    nowhere
//   sq-nullmail      bakery        null    (20.6, 50.6)                    div-square, all only
//   ho-ring          bakery        yes     (30.2, 50.2)                    div-holed
//   ho-hole          bakery        yes     (31.0, 51.0)                    nowhere (in the hole)
//   ho-part-b        bakery        yes     (33.5, 50.5)                    div-holed
//   ho-between       bakery        yes     (32.5, 50.5)                    nowhere (between parts)
// So in div-square: bakery with e-mail 2 (sq-bakery-1, sq-straddle-in), bakery in all 4
// (+ sq-bakery-2, sq-nullmail), bakery+restaurant with e-mail 3; in div-holed: bakery 2.
// Every known place with an e-mail has "<id>@example.pl", website "https://<id>.example.pl",
// phone "+48 <n>", locality = the name of its division ("Poza" for those found nowhere), name
// "Firma <id>", and one alternate category "local_business".
//
// Random places (options.random_places = n): place i (0-based) lies at a point inside
// RANDOM_BOX (inside div-square), its category is RANDOM_CATEGORIES[i % 4] and it has an e-mail
// address unless i % 3 == 0; random_expected() gives the counts.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace pellora::test {

inline constexpr const char* PLACE_RELEASE = "2026-08-19.0";
inline constexpr double RANDOM_BOX[4] = {20.05, 50.05, 20.95, 50.95};  // x0, y0, x1, y1
inline const std::vector<std::string> RANDOM_CATEGORIES = {"bakery", "restaurant", "hotel",
                                                           "dentist"};

struct PlaceReleaseOptions {
  std::string release = PLACE_RELEASE;
  bool known_places = true;
  long long random_places = 0;
};

// Writes the release under `dir` (created when missing) and returns "<dir>/<release>", the
// folder a local copy setting points at. Fails with DuckDB's reason.
Result<std::string> write_place_release(const std::string& dir,
                                        const PlaceReleaseOptions& options = {});

// A division's boundary as WKB and its bounding box, as written to the files.
struct KnownBoundary {
  std::string wkb;
  double x0, y0, x1, y1;
};
// For "div-square", "div-holed", "div-country", "div-region"; an empty wkb for any other id.
KnownBoundary known_boundary(const std::string& division_id);

// How many of the first `n` random places have `category` (and an e-mail when `with_email`).
long long random_expected(long long n, const std::string& category, bool with_email);

// WKB (little-endian) of a polygon given by rings of (x, y) pairs, the first ring the shell,
// and of a multipolygon of such polygons.
using Ring = std::vector<std::pair<double, double>>;
std::string wkb_polygon(const std::vector<Ring>& rings);
std::string wkb_multipolygon(const std::vector<std::vector<Ring>>& polygons);

}  // namespace pellora::test
