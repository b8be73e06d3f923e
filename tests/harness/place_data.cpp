// Writes the test release described in place_data.h with DuckDB: known rows through bound
// parameters, random rows generated inside DuckDB, each table copied out as one Parquet file.
#include "harness/place_data.h"

#include <cstring>
#include <filesystem>

#include "discovery/duckdb_engine.h"
#include "discovery/geo_functions.h"

namespace pellora::test {
namespace {

// Bytes go out in the host's own order, while the WKB headers built below start with marker byte
// 1, which declares little-endian. The two agree only on a little-endian machine; put_f64 relies
// on the same match.
void put_u32(std::string& out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}
void put_f64(std::string& out, double v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}
// Writes the ring count, then for each ring its point count and x, y pairs. The byte-order marker
// and type code are left to the caller, so the result is not valid WKB by itself.
void put_polygon_body(std::string& out, const std::vector<Ring>& rings) {
  put_u32(out, static_cast<uint32_t>(rings.size()));
  for (const Ring& ring : rings) {
    put_u32(out, static_cast<uint32_t>(ring.size()));
    for (const auto& [x, y] : ring) {
      put_f64(out, x);
      put_f64(out, y);
    }
  }
}

// WKB rings must be closed, so the first corner is repeated and four corners become five points.
// Holes are made with this same winding, which means a reader has to tell a hole by its place in
// the ring list, not by its direction.
Ring square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// The marker byte, type code 1 and two doubles make 1 + 4 + 8 + 8 = 21 bytes.
std::string point_wkb(double x, double y) {
  std::string out(1, '\1');
  put_u32(out, 1);
  put_f64(out, x);
  put_f64(out, y);
  return out;
}

// The text of a path as an SQL string literal.
std::string literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A quote inside the text is doubled so that it can't end the literal early: a folder named
    // o'k is written as o''k.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// When the minimum and maximum agree on both axes the place is written as a point, otherwise as a
// rectangle filling its box.
struct KnownPlace {
  const char* id;
  const char* category;
  int email;  // 1 yes, 0 empty list, -1 null
  double xmin, ymin, xmax, ymax;
  const char* locality;
};

// The localities of the two straddling rows follow the lower-left corner, not the centre.
// sq-straddle-in starts at (20.9, 50.9), inside div-square, though its centre (21.1, 51.1) is
// outside; sq-straddle-out is the reverse. ho-hole and ho-between both lie within the overall box
// of div-holed but outside its shape, so a test on the box alone would wrongly accept them. Row
// order matters too, as it sets the phone numbers.
const KnownPlace kKnown[] = {
    {"sq-bakery-1", "bakery", 1, 20.5, 50.5, 20.5, 50.5, "Kwadratowo"},
    {"sq-bakery-2", "bakery", 0, 20.2, 50.7, 20.2, 50.7, "Kwadratowo"},
    {"sq-rest-1", "restaurant", 1, 20.8, 50.2, 20.8, 50.2, "Kwadratowo"},
    {"sq-cafe-1", "coffee_shop", 1, 20.3, 50.3, 20.3, 50.3, "Kwadratowo"},
    {"sq-straddle-in", "bakery", 1, 20.9, 50.9, 21.3, 51.3, "Kwadratowo"},
    {"sq-straddle-out", "bakery", 1, 19.8, 50.5, 20.3, 50.8, "Poza"},
    {"sq-outside", "bakery", 1, 22.0, 50.5, 22.0, 50.5, "Poza"},
    {"sq-nullmail", "bakery", -1, 20.6, 50.6, 20.6, 50.6, "Kwadratowo"},
    {"ho-ring", "bakery", 1, 30.2, 50.2, 30.2, 50.2, "Dziurawo"},
    {"ho-hole", "bakery", 1, 31.0, 51.0, 31.0, 51.0, "Poza"},
    {"ho-part-b", "bakery", 1, 33.5, 50.5, 33.5, 50.5, "Dziurawo"},
    {"ho-between", "bakery", 1, 32.5, 50.5, 32.5, 50.5, "Poza"},
};

struct KnownDivision {
  const char* id;
  const char* name;
  const char* subtype;
  const char* region;
};

// Each id needs a branch in known_boundary, or the row would be stored with an empty geometry and
// a zero box. The areas overlap on purpose of the data: a point in div-square is also in
// div-region and div-country, while div-holed lies only within div-country.
const KnownDivision kDivisions[] = {
    {"div-square", "Kwadratowo", "locality", "PL-MZ"},
    {"div-holed", "Dziurawo", "county", "PL-LU"},
    {"div-country", "Polska", "country", ""},
    {"div-region", "Mazowsze", "region", "PL-MZ"},
};

// The INSERT statements below name no columns, so a column added or moved here must be changed in
// both of them as well.
const char* kPlacesTable =
    "CREATE TABLE places (id VARCHAR, geometry BLOB, "
    "bbox STRUCT(xmin DOUBLE, xmax DOUBLE, ymin DOUBLE, ymax DOUBLE), version INTEGER, "
    "names STRUCT(\"primary\" VARCHAR, common MAP(VARCHAR, VARCHAR)), "
    "categories STRUCT(\"primary\" VARCHAR, alternate VARCHAR[]), confidence DOUBLE, "
    "websites VARCHAR[], socials VARCHAR[], emails VARCHAR[], phones VARCHAR[], "
    "addresses STRUCT(freeform VARCHAR, locality VARCHAR, postcode VARCHAR, region VARCHAR, "
    "country VARCHAR)[])";

const char* kDivisionsTable =
    "CREATE TABLE divisions (id VARCHAR, geometry BLOB, "
    "bbox STRUCT(xmin DOUBLE, xmax DOUBLE, ymin DOUBLE, ymax DOUBLE), country VARCHAR, "
    "version INTEGER, subtype VARCHAR, class VARCHAR, names STRUCT(\"primary\" VARCHAR), "
    "is_land BOOLEAN, is_territorial BOOLEAN, region VARCHAR, division_id VARCHAR)";

// Adds the connection's own error text to the status, which has to be read before another
// statement runs on that connection.
Status step(DuckConnection& con, const std::string& sql) {
  Status s = con.execute(sql);
  if (!s) return Status::Error(s.message() + ": " + con.last_error());
  return s;
}

}  // namespace

// The first ring is the outer boundary and any later ones are holes.
std::string wkb_polygon(const std::vector<Ring>& rings) {
  std::string out(1, '\1');
  put_u32(out, 3);
  put_polygon_body(out, rings);
  return out;
}

// Each member polygon must carry its own marker and type code, hence the call to wkb_polygon and
// not to put_polygon_body.
std::string wkb_multipolygon(const std::vector<std::vector<Ring>>& polygons) {
  std::string out(1, '\1');
  put_u32(out, 6);
  put_u32(out, static_cast<uint32_t>(polygons.size()));
  for (const auto& rings : polygons) out += wkb_polygon(rings);
  return out;
}

// The box is typed by hand beside the shape, so the two must be changed together. For div-holed it
// spans both parts, 30 to 34, including the gap between 32 and 33.
KnownBoundary known_boundary(const std::string& id) {
  if (id == "div-square") return {wkb_polygon({square(20, 50, 21, 51)}), 20, 50, 21, 51};
  if (id == "div-holed")
    return {wkb_multipolygon({{square(30, 50, 32, 52), square(30.5, 50.5, 31.5, 51.5)},
                              {square(33, 50, 34, 51)}}),
            30, 50, 34, 52};
  if (id == "div-country") return {wkb_polygon({square(19, 49, 35, 53)}), 19, 49, 35, 53};
  if (id == "div-region")
    return {wkb_polygon({square(19.5, 49.5, 21.5, 51.5)}), 19.5, 49.5, 21.5, 51.5};
  // An unknown id gives an empty geometry and a zero box, not an error.
  return {"", 0, 0, 0, 0};
}

// Repeats the i % 4 and i % 3 rules of the SQL in write_place_release, so RANDOM_CATEGORIES must
// keep the order of the list spelled out there. With n = 12, the category at index 0 falls on rows
// 0, 4 and 8, giving 3; with_email drops row 0, giving 2. Position plays no part in the count.
long long random_expected(long long n, const std::string& category, bool with_email) {
  long long count = 0;
  for (long long i = 0; i < n; ++i) {
    if (RANDOM_CATEGORIES[static_cast<size_t>(i % 4)] != category) continue;
    if (with_email && i % 3 == 0) continue;
    ++count;
  }
  return count;
}

Result<std::string> write_place_release(const std::string& dir,
                                        const PlaceReleaseOptions& options) {
  namespace fs = std::filesystem;
  fs::path base = fs::path(dir) / options.release;
  fs::path places_dir = base / "theme=places" / "type=place";
  fs::path divisions_dir = base / "theme=divisions" / "type=division_area";
  std::error_code ec;
  fs::create_directories(places_dir, ec);
  fs::create_directories(divisions_dir, ec);
  if (ec) return Result<std::string>::Error("the release folders could not be made");

  std::string detail;
  Result<DuckConnection> opened = DuckConnection::open(&detail);
  if (!opened) return Result<std::string>::Error(opened.message() + ": " + detail);
  DuckConnection con = std::move(opened).value();
  // The point geometry of generated places is written with the program's own ST_Point.
  if (Status s = register_geo_functions(con); !s) return s;
  if (Status s = step(con, kPlacesTable); !s) return s;
  if (Status s = step(con, kDivisionsTable); !s) return s;

  // $mail has three outcomes: null stores a NULL list, an empty string stores an empty list, and
  // other text stores a list of one address. This keeps "no value" and "no addresses" apart in the
  // data.
  const std::string insert_place =
      "INSERT INTO places VALUES ($id, $geom, {'xmin': $xmin, 'xmax': $xmax, 'ymin': $ymin, "
      "'ymax': $ymax}, 1, {'primary': $name, 'common': NULL}, "
      "{'primary': $cat, 'alternate': ['local_business']}, 0.9, [$www], NULL, "
      "CASE WHEN $mail IS NULL THEN NULL WHEN $mail = '' THEN []::VARCHAR[] ELSE [$mail] END, "
      "[$phone], [{'freeform': 'ul. Testowa 1', 'locality': $city, 'postcode': '00-001', "
      "'region': NULL, 'country': 'PL'}])";
  if (options.known_places) {
    int n = 0;
    for (const KnownPlace& p : kKnown) {
      ++n;
      std::string id = p.id;
      DuckValue mail = p.email < 0    ? DuckValue(nullptr)
                       : p.email == 0 ? DuckValue(std::string())
                                      : DuckValue(id + "@example.pl");
      // Exact comparison of doubles works here because both sides come from identical literals in
      // kKnown.
      std::string geom = p.xmin == p.xmax && p.ymin == p.ymax
                             ? point_wkb(p.xmin, p.ymin)
                             : wkb_polygon({square(p.xmin, p.ymin, p.xmax, p.ymax)});
      DuckParams params = {{"id", id},
                           {"geom", DuckBlob{geom}},
                           {"xmin", p.xmin},
                           {"xmax", p.xmax},
                           {"ymin", p.ymin},
                           {"ymax", p.ymax},
                           {"name", "Firma " + id},
                           {"cat", std::string(p.category)},
                           {"www", "https://" + id + ".example.pl"},
                           {"mail", mail},
                           {"phone", "+48 " + std::to_string(100000000 + n)},
                           {"city", std::string(p.locality)}};
      Result<DuckRows> r = con.query(insert_place, params);
      if (!r) return Result<std::string>::Error(r.message() + ": " + con.last_error());
    }
  }
  if (options.random_places > 0) {
    // Coordinates from a fixed hash of the row number, so every run writes the same places.
    const double x0 = RANDOM_BOX[0], y0 = RANDOM_BOX[1], x1 = RANDOM_BOX[2], y1 = RANDOM_BOX[3];
    // range starts at 0 and DuckDB lists at 1, hence (i % 4) + 1: row 5 is a restaurant with an
    // address, row 6 a hotel with an empty list. The remainder divided by 1000003.0 is at least 0
    // and below 1, which spreads x and y across the box. y hashes i * 7 + 1 so that it doesn't
    // repeat the fraction used for x, which would put the places on a diagonal.
    std::string sql =
        "INSERT INTO places SELECT 'rnd-' || i, "
        "ST_Point(x, y), "
        "{'xmin': x, 'xmax': x, 'ymin': y, 'ymax': y}, 1, "
        "{'primary': 'Losowa ' || i, 'common': NULL}, "
        "{'primary': ['bakery', 'restaurant', 'hotel', 'dentist'][(i % 4) + 1], "
        "'alternate': []::VARCHAR[]}, 0.5, ['https://r' || i || '.example.pl'], NULL, "
        "CASE WHEN i % 3 = 0 THEN []::VARCHAR[] ELSE ['r' || i || '@example.pl'] END, "
        "['+48 ' || i], [{'freeform': NULL, 'locality': 'Kwadratowo', 'postcode': NULL, "
        "'region': NULL, 'country': 'PL'}] "
        "FROM (SELECT i, " +
        std::to_string(x0) + " + (hash(i) % 1000003) / 1000003.0 * " + std::to_string(x1 - x0) +
        " AS x, " + std::to_string(y0) + " + (hash(i * 7 + 1) % 1000003) / 1000003.0 * " +
        std::to_string(y1 - y0) + " AS y FROM range(" + std::to_string(options.random_places) +
        ") t(i))";
    if (Status s = step(con, sql); !s) return s;
  }

  // $id fills both id and division_id, so each area refers to a division of the same name.
  const std::string insert_division =
      "INSERT INTO divisions VALUES ($id, $geom, {'xmin': $xmin, 'xmax': $xmax, 'ymin': $ymin, "
      "'ymax': $ymax}, 'PL', 1, $subtype, NULL, {'primary': $name}, true, true, $region, $id)";
  for (const KnownDivision& d : kDivisions) {
    KnownBoundary b = known_boundary(d.id);
    DuckParams params = {{"id", std::string(d.id)},
                         {"geom", DuckBlob{b.wkb}},
                         {"xmin", b.x0},
                         {"xmax", b.x1},
                         {"ymin", b.y0},
                         {"ymax", b.y1},
                         {"subtype", std::string(d.subtype)},
                         {"name", std::string(d.name)},
                         {"region", std::string(d.region)}};
    Result<DuckRows> r = con.query(insert_division, params);
    if (!r) return Result<std::string>::Error(r.message() + ": " + con.last_error());
  }

  // Copying waits until all rows are in. With both place options off, the places file is still
  // written, with its columns but no rows.
  fs::path places_file = places_dir / "part-0.parquet";
  fs::path divisions_file = divisions_dir / "part-0.parquet";
  // Row groups of 100 000 rows, as large published files are cut, so that box statistics can
  // skip parts of a big file.
  if (Status s = step(con, "COPY places TO " + literal(places_file.string()) +
                               " (FORMAT parquet, ROW_GROUP_SIZE 100000)");
      !s)
    return s;
  if (Status s =
          step(con, "COPY divisions TO " + literal(divisions_file.string()) + " (FORMAT parquet)");
      !s)
    return s;
  // The caller gets the release folder, above the theme folders, not the path of either Parquet
  // file.
  return base.string();
}

}  // namespace pellora::test
