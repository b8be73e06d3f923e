// The DuckDB wrapper: values in and out by type, named parameters, failure type names, the
// library missing, and the GEOS spatial functions.
#include "discovery/duckdb_engine.h"

#include <gtest/gtest.h>

#include "discovery/duckdb_engine_internal.h"
#include "discovery/geo_functions.h"
#include "discovery/geo_functions_internal.h"
#include "harness/place_data.h"

namespace pellora {
namespace {

// Tables of cases are run against a live DuckDB connection, and each answer is compared with the
// exact value or error name expected. Most tests open their own connection with open_or_die, and
// one-cell queries go through single, which turns a result into a value that can be compared
// directly. The choice of the DuckDB and GEOS libraries is state outside any connection. The two
// tests that point it at a nonexistent path must therefore put it back before they end, or the
// tests after them would find no library.
DuckConnection open_or_die() {
  std::string detail;
  Result<DuckConnection> c = DuckConnection::open(&detail);
  EXPECT_TRUE(c.ok()) << c.message() << ": " << detail;
  return std::move(c).value();
}

// A failed query, or a result that is not exactly one row of one column, yields the text "<no
// cell>". The caller's comparison then fails with a readable value instead of indexing into an
// empty result.
DuckValue single(DuckConnection& con, const std::string& sql, const DuckParams& params = {}) {
  Result<DuckRows> r = con.query(sql, params);
  EXPECT_TRUE(r.ok()) << sql << " -> " << r.message() << ": " << con.last_error();
  if (!r.ok() || r->rows.size() != 1 || r->rows[0].size() != 1) return std::string("<no cell>");
  return r->rows[0][0];
}

TEST(DuckEngine, ResultCellsByType) {
  DuckConnection con = open_or_die();
  struct Case {
    const char* sql;
    // The expected blob is built with an explicit length of 4, because its first byte is zero and
    // a plain C string would end there.
    DuckValue want;
  } cases[] = {
      {"SELECT 42::INTEGER", 42LL},
      {"SELECT (-7)::TINYINT", -7LL},
      {"SELECT 9000000000::BIGINT", 9000000000LL},
      {"SELECT 65535::USMALLINT", 65535LL},
      {"SELECT true", 1LL},
      {"SELECT 2.5::DOUBLE", 2.5},
      {"SELECT 0.25::FLOAT", 0.25},
      {"SELECT 'short'", std::string("short")},
      {"SELECT 'a text longer than twelve bytes'", std::string("a text longer than twelve bytes")},
      {"SELECT NULL::VARCHAR", nullptr},
      {"SELECT '\\x00\\x01ab'::BLOB", DuckBlob{std::string("\0\1ab", 4)}},
      {"SELECT DATE '2026-01-02'", std::string("2026-01-02")},
      {"SELECT [1, 2, 3]", std::string("[1, 2, 3]")},
      {"SELECT 12.50::DECIMAL(6,2)", std::string("12.50")},
  };
  for (const Case& c : cases) EXPECT_EQ(single(con, c.sql), c.want) << c.sql;
}

TEST(DuckEngine, ColumnsAndManyRows) {
  DuckConnection con = open_or_die();
  Result<DuckRows> r = con.query("SELECT i AS n, 'r' || i AS t FROM range(5000) t(i) ORDER BY i");
  ASSERT_TRUE(r.ok()) << con.last_error();
  EXPECT_EQ(r->columns, (std::vector<std::string>{"n", "t"}));
  ASSERT_EQ(r->rows.size(), 5000u);  // more than one chunk of 2048
  // With chunks of 2048 rows, row 4999 lies in the third chunk and row 2048 is the first of the
  // second, so an offset mistake at a chunk boundary would show here.
  EXPECT_EQ(r->rows[4999][0], DuckValue(4999LL));
  EXPECT_EQ(r->rows[2048][1], DuckValue(std::string("r2048")));
}

// Parameters are matched by name, given without the dollar sign. In "$y - $x" the values are
// listed as x = 1, y = 10 and the answer is 9; matching by position would give -9. The quote in
// "it's" needs no escaping, since the value is bound and not pasted into the SQL.
TEST(DuckEngine, NamedParameters) {
  DuckConnection con = open_or_die();
  std::vector<std::string> codes = {"bakery", "hotel"};
  struct Case {
    const char* sql;
    DuckParams params;
    DuckValue want;
  } cases[] = {
      {"SELECT $x0 + 1", {{"x0", 41LL}}, 42LL},
      {"SELECT $a * 2", {{"a", 1.25}}, 2.5},
      {"SELECT $t || '!'", {{"t", std::string("it's")}}, std::string("it's!")},
      {"SELECT octet_length($b)", {{"b", DuckBlob{std::string("\0\0\0", 3)}}}, 3LL},
      {"SELECT len($l)", {{"l", codes}}, 2LL},
      {"SELECT 'hotel' IN (SELECT unnest($l))", {{"l", codes}}, 1LL},
      {"SELECT 'spa' IN (SELECT unnest($l))", {{"l", codes}}, 0LL},
      {"SELECT $n IS NULL", {{"n", nullptr}}, 1LL},
      {"SELECT $y - $x", {{"x", 1LL}, {"y", 10LL}}, 9LL},
  };
  for (const Case& c : cases) EXPECT_EQ(single(con, c.sql, c.params), c.want) << c.sql;
}

TEST(DuckEngine, FailuresCarryTypeNames) {
  DuckConnection con = open_or_die();
  // The field name is quoted because "primary" is an SQL keyword. The struct is there so that a
  // missing nested field can be told from a missing column of the table.
  ASSERT_TRUE(con.execute("CREATE TABLE t (a INTEGER, s STRUCT(\"primary\" VARCHAR))").ok());
  struct Case {
    const char* sql;
    DuckParams params;
    const char* want;
  } cases[] = {
      {"SELECT * FROM no_such_table", {}, "CatalogException"},
      {"SELEKT 1", {}, "ParserException"},
      {"SELECT no_such_column FROM t", {}, "brak kolumny no_such_column"},
      {"SELECT t.s.secondary FROM t", {}, "brak kolumny secondary"},
      {"SELECT count(*) FROM read_parquet('/nonexistent/folder/x.parquet')", {}, "IOException"},
      {"SELECT 1", {{"x", 1LL}}, "InvalidInputException"},
      {"SELECT CAST('abc' AS INTEGER)", {}, "ConversionException"},
  };
  for (const Case& c : cases) {
    Result<DuckRows> r = con.query(c.sql, c.params);
    ASSERT_FALSE(r.ok()) << c.sql;
    // The message holds a short name: the exception type, or "brak kolumny" with the column's name
    // when a column or struct field is missing. The engine's full text is kept apart, in
    // last_error.
    EXPECT_EQ(r.message(), c.want) << c.sql << ": " << con.last_error();
    EXPECT_FALSE(con.last_error().empty()) << c.sql;
  }
  // A success clears the text of the last failure.
  EXPECT_TRUE(con.query("SELECT 1").ok());
  EXPECT_EQ(con.last_error(), "");
  Status s = con.execute("DROP TABLE no_such_table");
  EXPECT_EQ(s.message(), "CatalogException");
}

// With -1 as the second argument the name comes from the text before "Error:", so "Invalid Input
// Error: bad" gives InvalidInputException. A binder error that quotes a missing column gives that
// column's name instead, and a text without such a head falls back to DuckDBException.
TEST(DuckEngine, ErrorNamesFromText) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"IO Error: No files found that match the pattern", "IOException"},
      {"HTTP Error: HTTP GET error on 'https://x' (HTTP 403)", "HTTPException"},
      {"Invalid Input Error: bad", "InvalidInputException"},
      {"Catalog Error: Table with name x does not exist!", "CatalogException"},
      {"Binder Error: Referenced column \"categoriez\" not found in FROM clause!",
       "brak kolumny categoriez"},
      {"Binder Error: something else entirely", "BinderException"},
      {"no head at all", "DuckDBException"},
  };
  for (const Case& c : cases) EXPECT_EQ(_duck_error_name(c.text, -1), c.want) << c.text;
}

TEST(DuckEngine, MovedConnectionKeepsWorking) {
  DuckConnection a = open_or_die();
  ASSERT_TRUE(a.execute("CREATE TABLE k AS SELECT 7 AS v").ok());
  DuckConnection b = std::move(a);
  // Table k was created through a, so finding it through b shows that the move carried over the
  // same open database.
  EXPECT_EQ(single(b, "SELECT v FROM k"), DuckValue(7LL));
  EXPECT_EQ(a.native(), nullptr);  // NOLINT: the moved-from object is empty by contract
  EXPECT_FALSE(a.query("SELECT 1").ok());
}

TEST(DuckEngine, MissingLibraryIsReportedNotFatal) {
  _duckdb_use_library({"/nonexistent/folder/libduckdb.so"});
  std::string why;
  EXPECT_FALSE(duckdb_available(&why));
  EXPECT_NE(why.find("could not be loaded"), std::string::npos) << why;
  std::string detail;
  Result<DuckConnection> c = DuckConnection::open(&detail);
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.message(), "DuckDBUnavailable");
  // An empty list brings back the usual lookup. The check after it also shows that the earlier
  // failed load is not remembered.
  _duckdb_use_library({});
  EXPECT_TRUE(duckdb_available(&why)) << why;
}

TEST(GeoFunctions, WithinOverPolygonsAndHoles) {
  std::string why;
  ASSERT_TRUE(geos_available(&why)) << why;
  DuckConnection con = open_or_die();
  ASSERT_TRUE(register_geo_functions(con).ok());
  test::KnownBoundary square = test::known_boundary("div-square");
  test::KnownBoundary holed = test::known_boundary("div-holed");
  struct Case {
    double x, y;
    const test::KnownBoundary* shape;
    long long want;
  } cases[] = {
      {20.5, 50.5, &square, 1}, {21.5, 50.5, &square, 0}, {20.0, 50.5, &square, 0},  // edge
      {30.2, 50.2, &holed, 1},  {31.0, 51.0, &holed, 0},  // inside the hole
      {33.5, 50.5, &holed, 1},  {32.5, 50.5, &holed, 0},  // second part / between parts
  };
  // ST_Within asks for the interior, so the point at x = 20.0, on the square's edge, gives 0, as
  // do points in the hole or between the two parts.
  for (const Case& c : cases) {
    DuckValue got = single(con, "SELECT ST_Within(ST_Point($x, $y), ST_GeomFromWKB($g))",
                           {{"x", c.x}, {"y", c.y}, {"g", DuckBlob{c.shape->wkb}}});
    EXPECT_EQ(got, DuckValue(c.want)) << c.x << "," << c.y;
  }
  // Many points against one boundary: the prepared boundary is reused across rows and chunks.
  DuckValue n = single(con,
                       "SELECT count(*) FROM range(10000) t(i) WHERE "
                       "ST_Within(ST_Point(19.5 + (i % 100) / 50.0, 50.5), ST_GeomFromWKB($g))",
                       {{"g", DuckBlob{square.wkb}}});
  // x = 19.5 + k/50 for k in 0..99 lies strictly inside 20..21 for k = 26..74: 49 of each 100.
  EXPECT_EQ(n, DuckValue(4900LL));
  EXPECT_EQ(single(con, "SELECT ST_AsWKB($g) = $g", {{"g", DuckBlob{holed.wkb}}}), DuckValue(1LL));
  // A null geometry gives null, not false.
  EXPECT_EQ(single(con, "SELECT ST_Within(NULL::BLOB, $g) IS NULL", {{"g", DuckBlob{holed.wkb}}}),
            DuckValue(1LL));
  // One byte is too short to be a geometry, and the query must fail rather than answer false.
  Result<DuckRows> bad = con.query("SELECT ST_Within(ST_Point(1, 1), '\\x05'::BLOB)");
  EXPECT_FALSE(bad.ok());
}

TEST(GeoFunctions, MissingGeosIsReportedPlainly) {
  DuckConnection con = open_or_die();
  _geos_use_library({"/nonexistent/folder/libgeos_c.so.1"});
  std::string why;
  bool available = geos_available(&why);
  Status registered = register_geo_functions(con);
  // The lookup is restored before the results are checked, so no expectation runs while GEOS is
  // still switched off.
  _geos_use_library({});
  EXPECT_FALSE(available);
  EXPECT_NE(why.find("GEOS could not be loaded"), std::string::npos) << why;
  EXPECT_EQ(registered.message(), "GEOS nie jest dostepny");
  // The functions were not registered on the connection.
  EXPECT_FALSE(con.query("SELECT ST_AsWKB('\\x01'::BLOB)").ok());
  EXPECT_TRUE(geos_available(&why)) << why;
}

}  // namespace
}  // namespace pellora
