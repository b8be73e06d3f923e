// Business search on a local copy of a release written by the test fixture: the box and exact
// tests, categories, the e-mail switch, limits, the query text and the data-source text.
#include "discovery/business_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "core/clock.h"
#include "discovery/duckdb_engine_internal.h"
#include "discovery/geo_functions_internal.h"
#include "discovery/releases.h"
#include "harness/place_data.h"
#include "harness/temp_dir.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace pellora {
namespace {

// One release for the whole suite: writing it takes longer than the searches.
class BusinessSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held through pointers so that the folder and paths come into being here and go in
    // TearDownTestSuite, not at program start and exit. The known places go in a folder of their
    // own, so their small expected sets are not mixed with the random ones.
    data_ = new test::TempDir();
    Result<std::string> small = test::write_place_release(data_->file("known"));
    ASSERT_TRUE(small.ok()) << small.message();
    known_ = new std::string(small.value());
    test::PlaceReleaseOptions many;
    many.known_places = false;
    // 30000 lies above the 20000 rows a search may return, so LimitsAndTheCap can tell a capped
    // result from a complete one.
    many.random_places = 30000;
    // A quote in the folder name: the path travels into query text as a literal.
    Result<std::string> big = test::write_place_release(data_->file("it's many"), many);
    ASSERT_TRUE(big.ok()) << big.message();
    many_ = new std::string(big.value());
  }
  static void TearDownTestSuite() {
    // The shared connection is given up before data_ goes, since its queries read files inside
    // that folder.
    overture_zamknij();
    delete known_;
    delete many_;
    delete data_;
  }

  // The order matters: the locations must point at this test's own folder before init_db creates
  // the database there, and use_release writes a setting, so it needs that database. Each test
  // therefore starts with fresh settings and the small release, whatever the test before it chose.
  void SetUp() override {
    test::use_locations_in(dir_);
    init_db();
    use_release(*known_);
  }
  // Saving the setting alone would not be enough: the manifest and the release name are remembered
  // between calls, so both are dropped for the next search to read the new folder.
  void use_release(const std::string& folder) {
    save_settings({{"overture_local_release", folder}});
    overture_forget_manifest();
    overture_forget_release();
  }

  // Takes the place of the real boundary fetch: an id the fixture does not know has an empty shape
  // and becomes an error, whose text FailuresOfTheBoundaryPassThrough expects back unchanged.
  static Result<PlaceBoundary> lookup(const std::string& id) {
    test::KnownBoundary b = test::known_boundary(id);
    if (b.wkb.empty()) return Result<PlaceBoundary>::Error("nieznane miejsce");
    return PlaceBoundary{b.wkb, b.x0, b.y0, b.x1, b.y1};
  }

  // A set, because the query has no ORDER BY and rows may come in any order. A set also hides
  // duplicates, so callers that care must check a count as well.
  static std::set<std::string> companies(const SearchOutcome& out) {
    std::set<std::string> names;
    for (const nlohmann::json& row : out.rows) names.insert(row["company"].get<std::string>());
    return names;
  }

  static test::TempDir* data_;
  static std::string* known_;
  static std::string* many_;
  test::TempDir dir_;
};
test::TempDir* BusinessSearchTest::data_ = nullptr;
std::string* BusinessSearchTest::known_ = nullptr;
std::string* BusinessSearchTest::many_ = nullptr;

// A place belongs to a division by the lower left corner of its box: sq-straddle-in is found in
// div-square while sq-straddle-out turns up only in div-country. The exact shape decides, so
// ho-hole and ho-between, both found in the country, are missing from div-holed. Empty codes in a
// list are dropped, and a code that no place there carries gives an empty result, not an error.
TEST_F(BusinessSearchTest, FindsExactlyThePlacesWhoseCornerLiesInside) {
  struct Case {
    const char* place;
    std::vector<std::string> codes;
    // True keeps only places with an e-mail address: for bakeries in div-square that is two
    // places, against four when false.
    bool tylko_email;
    std::set<std::string> want;  // ids of the known places
  } cases[] = {
      {"div-square", {"bakery"}, true, {"sq-bakery-1", "sq-straddle-in"}},
      {"div-square",
       {"bakery"},
       false,
       {"sq-bakery-1", "sq-bakery-2", "sq-straddle-in", "sq-nullmail"}},
      {"div-square",
       {"bakery", "restaurant"},
       true,
       {"sq-bakery-1", "sq-straddle-in", "sq-rest-1"}},
      {"div-square", {"", "restaurant", ""}, true, {"sq-rest-1"}},
      {"div-square", {"coffee_shop"}, true, {"sq-cafe-1"}},
      {"div-square", {"spas"}, true, {}},
      {"div-holed", {"bakery"}, true, {"ho-ring", "ho-part-b"}},
      {"div-country",
       {"bakery"},
       true,
       {"sq-bakery-1", "sq-straddle-in", "sq-straddle-out", "sq-outside", "ho-ring", "ho-hole",
        "ho-part-b", "ho-between"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> want;
    for (const std::string& id : c.want) want.insert("Firma " + id);
    // The limit is the cap itself, far above the largest expected set, so no row is lost to it and
    // the sets can be compared whole.
    Result<SearchOutcome> rows =
        overture_szukaj(c.place, c.codes, c.tylko_email, OV_MAX_ROWS, false, lookup);
    ASSERT_TRUE(rows.ok()) << c.place << ": " << rows.message();
    EXPECT_EQ(companies(rows.value()), want) << c.place << " " << c.codes.size();
    // The same question in count mode must give the same number. It also catches a place counted
    // twice, which the set of names above would hide.
    Result<SearchOutcome> count =
        overture_szukaj(c.place, c.codes, c.tylko_email, OV_MAX_ROWS, true, lookup);
    ASSERT_TRUE(count.ok()) << count.message();
    EXPECT_EQ(count->ile, static_cast<long long>(want.size())) << c.place;
    EXPECT_TRUE(count->rows.empty());
  }
}

TEST_F(BusinessSearchTest, RowsCarryTheMappedFields) {
  // The limit of 100 is well above the four bakeries of the square, so all of them arrive and can
  // be looked up by name.
  Result<SearchOutcome> r = overture_szukaj("div-square", {"bakery"}, false, 100, false, lookup);
  ASSERT_TRUE(r.ok()) << r.message();
  std::map<std::string, nlohmann::json> by_company;
  for (const nlohmann::json& row : r->rows) by_company[row["company"].get<std::string>()] = row;
  nlohmann::json want = {{"company", "Firma sq-bakery-1"},
                         {"email", "sq-bakery-1@example.pl"},
                         {"city", "Kwadratowo"},
                         {"sector", "bakery"},
                         {"website", "https://sq-bakery-1.example.pl"},
                         {"phone", "+48 100000001"}};
  // Compares the whole object, so a field too many fails as well as a wrong one. Each list column
  // gives its first entry: the query takes emails[1], websites[1] and phones[1], and DuckDB counts
  // from 1.
  EXPECT_EQ(by_company["Firma sq-bakery-1"], want);
  // Without the e-mail switch, places without an address come with a null e-mail.
  EXPECT_TRUE(by_company["Firma sq-bakery-2"]["email"].is_null());
  EXPECT_TRUE(by_company["Firma sq-nullmail"]["email"].is_null());
  EXPECT_EQ(by_company["Firma sq-bakery-2"]["website"], "https://sq-bakery-2.example.pl");
}

TEST_F(BusinessSearchTest, NoCategoriesAsksNothing) {
  // A folder that does not exist: any query would fail, so success proves none ran.
  use_release(data_->file("missing") + "/2026-08-19.0");
  // Counts the boundary requests too: the category check has to come before the lookup, since in
  // use the lookup may itself cost a query.
  int lookups = 0;
  BoundaryLookup counting = [&](const std::string& id) {
    ++lookups;
    return lookup(id);
  };
  for (bool count_only : {true, false}) {
    // A list of nothing but empty codes must behave as an empty list, in both count and row mode,
    // which makes four searches that answer zero.
    for (const std::vector<std::string>& codes :
         {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
      Result<SearchOutcome> r =
          overture_szukaj("div-square", codes, true, 10, count_only, counting);
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_EQ(r->ile, 0);
      EXPECT_TRUE(r->rows.empty());
    }
  }
  EXPECT_EQ(lookups, 0);
  // With a code, the same missing folder does fail, with DuckDB's type name.
  Result<SearchOutcome> r = overture_szukaj("div-square", {"bakery"}, true, 10, true, counting);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "IOException");
}

// The release is readable here, so the only thing that can fail is the lookup. Its message must
// come back as it was, because callers show it or map it to a code.
TEST_F(BusinessSearchTest, FailuresOfTheBoundaryPassThrough) {
  Result<SearchOutcome> r = overture_szukaj("no-such-place", {"bakery"}, true, 10, true, lookup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "nieznane miejsce");
}

TEST_F(BusinessSearchTest, LimitsAndTheCap) {
  use_release(*many_);
  const long long all = 30000;  // every random place lies inside div-square
  struct Case {
    long long limit;
    bool count_only;
    long long want;
  } cases[] = {
      {5, true, all},               // count mode ignores the limit ...
      {0, true, all},               // ... and the cap
      {5, false, 5},                //
      {50000, false, OV_MAX_ROWS},  // rows are capped
      {0, false, OV_MAX_ROWS},      // no limit: the cap
      {OV_MAX_ROWS - 1, false, OV_MAX_ROWS - 1},
  };
  // With every category the random places use and the e-mail switch off, no condition but the
  // boundary is left, so the full 30000 are there to be counted or cut.
  const std::vector<std::string> codes = test::RANDOM_CATEGORIES;
  for (const Case& c : cases) {
    Result<SearchOutcome> r =
        overture_szukaj("div-square", codes, false, c.limit, c.count_only, lookup);
    ASSERT_TRUE(r.ok()) << r.message();
    // Each mode fills its own half of the outcome: ile holds the count, rows holds the businesses.
    EXPECT_EQ(c.count_only ? r->ile : static_cast<long long>(r->rows.size()), c.want)
        << c.limit << " " << c.count_only;
  }
  for (const std::string& cat : test::RANDOM_CATEGORIES) {
    for (bool email : {true, false}) {
      // The expected number comes from the fixture's own rule for handing out categories and
      // addresses, not from another query, so it checks the engine independently.
      Result<SearchOutcome> r = overture_szukaj("div-square", {cat}, email, 0, true, lookup);
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_EQ(r->ile, test::random_expected(all, cat, email)) << cat << " " << email;
    }
  }
}

// Works on the query text alone, with no release and no connection. The full string is compared,
// so the order of the conditions counts: box first, exact shape next, then category and e-mail.
// Only the path is written into the text, with its quote doubled (o'copy becomes o''copy); the
// box, the shape and the codes are bound as parameters.
TEST(BusinessQuery, ConditionsInOrderAndLimitOnlyForRows) {
  const nlohmann::json& man = OVERTURE_MANIFEST_WBUDOWANY();
  std::string rows = _zapytanie_firm(man, true, 50000, false, "/data/o'copy/2026-08-19.0");
  EXPECT_EQ(rows,
            "SELECT p.names.primary AS company, p.emails[1] AS email, p.addresses[1].locality AS "
            "city, p.categories.primary AS sector, p.websites[1] AS website, p.phones[1] AS phone "
            "FROM read_parquet('/data/o''copy/2026-08-19.0/theme=places/type=place/*.parquet') "
            "AS p WHERE p.bbox.xmin BETWEEN $x0 AND $x1 AND p.bbox.ymin BETWEEN $y0 AND $y1 AND "
            "ST_Within(ST_Point(p.bbox.xmin, p.bbox.ymin), ST_GeomFromWKB($granica)) AND "
            "p.categories.primary IN (SELECT unnest($branze)) AND len(p.emails) > 0 LIMIT 20000");
  // The limit of 7 is passed on purpose: in count mode it must leave no LIMIT behind, and with the
  // e-mail switch off its condition must be gone too.
  std::string count = _zapytanie_firm(man, false, 7, true, "s3://b/release/2026-08-19.0");
  EXPECT_EQ(count.rfind("SELECT count(*) AS ile FROM read_parquet('s3://b/release/", 0), 0u);
  EXPECT_EQ(count.find("LIMIT"), std::string::npos);
  EXPECT_EQ(count.find("len(p.emails)"), std::string::npos);
  // The limit ends up between 1 and 20000: 20001 is cut to 20000, while 0 and -3 count as no limit
  // and also give the cap.
  struct LimitCase {
    long long given;
    const char* tail;
  } limits[] = {{1, " LIMIT 1"},
                {20000, " LIMIT 20000"},
                {20001, " LIMIT 20000"},
                {0, " LIMIT 20000"},
                {-3, " LIMIT 20000"}};
  for (const LimitCase& c : limits) {
    std::string q = _zapytanie_firm(man, false, c.given, false, "/x");
    // Compares only the end of the query, which works as long as LIMIT stays its last part.
    EXPECT_EQ(q.substr(q.size() - std::strlen(c.tail)), c.tail) << c.given;
  }
}

TEST(BusinessQuery, CategoryConditionFollowsTheManifest) {
  // A copy, so the changes below do not reach the built-in manifest that other tests read.
  nlohmann::json man = OVERTURE_MANIFEST_WBUDOWANY();
  // The category expression is used twice, as the sector column and in the WHERE condition. Both
  // must follow the manifest, or a search would filter on one field and show another, hence the
  // check below that the built-in path is nowhere left.
  man["pola"]["kategoria"] = "categories.alternate[1]";
  man["pola"]["nazwa"] = "names.common_name";
  std::string q = _zapytanie_firm(man, false, 10, false, "/x");
  EXPECT_NE(q.find("p.categories.alternate[1] IN (SELECT unnest($branze))"), std::string::npos);
  EXPECT_NE(q.find("p.categories.alternate[1] AS sector"), std::string::npos);
  EXPECT_NE(q.find("p.names.common_name AS company"), std::string::npos);
  EXPECT_EQ(q.find("categories.primary"), std::string::npos);
  // An unsafe expression never reaches the text: the built-in one stands in.
  man["pola"]["kategoria"] = "categories.primary) OR (1=1";
  q = _zapytanie_firm(man, false, 10, false, "/x");
  EXPECT_EQ(q.find("1=1"), std::string::npos);
  EXPECT_NE(q.find("p.categories.primary IN (SELECT unnest($branze))"), std::string::npos);
}

TEST_F(BusinessSearchTest, DataSourceTextByLanguage) {
  // 2026-03-05 12:00 UTC; two hours east of UTC it is still March.
  FixedClock clock(1772712000.0, 7200);
  struct Case {
    const char* lang;
    const char* want;
  } cases[] = {
      {"pl", "Overture Maps 2026-08-19.0 (CDLA Permissive 2.0 / Apache 2.0), pobrane 03.2026"},
      {"de", "Overture Maps 2026-08-19.0 (CDLA Permissive 2.0 / Apache 2.0), retrieved 03.2026"},
      {"en", "Overture Maps 2026-08-19.0 (CDLA Permissive 2.0 / Apache 2.0), retrieved 03.2026"},
  };
  for (const Case& c : cases) {
    // The language is read from the settings on each call. Polish has its own word for the
    // download month; German gets the same English word as English.
    save_settings({{"lang", c.lang}});
    EXPECT_EQ(overture_zrodlo_opis(clock), c.want) << c.lang;
  }
  // The month turns with the local time: 23:30 UTC on 31 January is February two hours east.
  FixedClock late(static_cast<double>(unix_from_utc(2026, 1, 31, 23, 30, 0)), 7200);
  save_settings({{"lang", "pl"}});
  EXPECT_EQ(overture_zrodlo_opis(late),
            "Overture Maps 2026-08-19.0 (CDLA Permissive 2.0 / Apache 2.0), pobrane 02.2026");
}

TEST_F(BusinessSearchTest, WithoutDuckDbSearchFailsAndSaysWhy) {
  // Closed first, since a connection that is already open would keep answering and the missing
  // library would go unnoticed.
  overture_zamknij();
  _duckdb_use_library({"/nonexistent/folder/libduckdb.so"});
  std::pair<bool, std::string> avail = overture_dostepne();
  Result<SearchOutcome> r = overture_szukaj("div-square", {"bakery"}, true, 10, true, lookup);
  Result<DuckConnection*> con = _duckdb();
  // Put back before the first assertion: the library choice is shared by the whole process, and an
  // ASSERT that returns early would leave the later tests without DuckDB.
  _duckdb_use_library({});
  EXPECT_FALSE(avail.first);
  // Only the start is compared, because the rest of the text may differ between machines.
  EXPECT_EQ(avail.second.rfind("Brak skladnika DuckDB, ktory czyta baze firm.", 0), 0u)
      << avail.second;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "DuckDBUnavailable");
  EXPECT_FALSE(con.ok());
  // Back with the library, the same search works again.
  Result<SearchOutcome> again = overture_szukaj("div-square", {"bakery"}, true, 10, true, lookup);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(again->ile, 2);
}

TEST_F(BusinessSearchTest, WithoutGeosTheConnectionIsNotKept) {
  // A kept connection already has its spatial functions, so it must go before GEOS is taken away;
  // otherwise _duckdb would simply hand it back.
  overture_zamknij();
  _geos_use_library({"/nonexistent/folder/libgeos_c.so.1"});
  Result<DuckConnection*> con = _duckdb();
  Result<SearchOutcome> r = overture_szukaj("div-square", {"bakery"}, true, 10, true, lookup);
  // Restored ahead of the assertions, for the same reason as the DuckDB library in the test above.
  _geos_use_library({});
  ASSERT_FALSE(con.ok());
  EXPECT_EQ(con.message(), "GEOS nie jest dostepny");
  ASSERT_FALSE(r.ok());
  // The search reports the connection's own message, so a missing GEOS is not mistaken for a
  // failed query.
  EXPECT_EQ(r.message(), "GEOS nie jest dostepny");
  // Nothing useless was kept: with GEOS back, the next use prepares a working connection.
  Result<SearchOutcome> again = overture_szukaj("div-square", {"bakery"}, true, 10, true, lookup);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(again->ile, 2);
}

// Eight threads with five rounds each make forty searches over one shared connection. A result or
// parameter leaking from one thread to another would show up as a wrong number, since neighbouring
// asks differ in place, codes or e-mail switch.
TEST_F(BusinessSearchTest, SearchesFromManyThreadsAgree) {
  struct Ask {
    const char* place;
    std::vector<std::string> codes;
    bool tylko_email;
    long long want;
  };
  const std::vector<Ask> asks = {{"div-square", {"bakery"}, true, 2},
                                 {"div-square", {"bakery"}, false, 4},
                                 {"div-holed", {"bakery"}, true, 2},
                                 {"div-square", {"bakery", "restaurant"}, true, 3}};
  // One string per thread, and the vector keeps its size while they run, so each thread writes to
  // its own element without a lock. Errors are collected here and checked after the join.
  std::vector<std::string> wrong(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // The sum t + round picks both the ask and the mode: thread 1 in round 2 gives 3, so
        // asks[3] is fetched as rows. With four asks, numbers 0 and 2 are counted and 1 and 3 are
        // fetched; adding or removing an ask changes that pairing.
        const Ask& a = asks[(t + static_cast<size_t>(round)) % asks.size()];
        bool count_only = (t + static_cast<size_t>(round)) % 2 == 0;
        Result<SearchOutcome> r =
            overture_szukaj(a.place, a.codes, a.tylko_email, 100, count_only, lookup);
        // A failed search becomes -1, which no ask expects, so it is recorded together with its
        // message.
        long long got = !r.ok() ? -1 : count_only ? r->ile : static_cast<long long>(r->rows.size());
        if (got != a.want)
          wrong[t] +=
              std::string(a.place) + " got " + std::to_string(got) + " " + r.message() + "; ";
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& w : wrong) EXPECT_EQ(w, "");
}

TEST_F(BusinessSearchTest, DivisionsFileHoldsTheKnownBoundaries) {
  // What the place index reads: the division's fields, and its geometry as WKB through the
  // shared connection's spatial functions.
  nlohmann::json man = overture_manifest();
  // The path goes through overture_sql_text because it is part of the query text; the id is bound
  // as $id, so one text serves all cases.
  std::string sql =
      "SELECT id, names.primary, subtype, country, region, bbox.xmin, bbox.ymin, "
      "bbox.xmax, bbox.ymax, ST_AsWKB(geometry) FROM read_parquet('" +
      overture_sql_text(overture_base() + "/" + man["divisions_path"].get<std::string>()) +
      "') WHERE id = $id";
  struct Case {
    const char* id;
    const char* name;
    const char* subtype;
    const char* region;
  } cases[] = {{"div-square", "Kwadratowo", "locality", "PL-MZ"},
               {"div-holed", "Dziurawo", "county", "PL-LU"},
               {"div-country", "Polska", "country", ""},
               {"div-region", "Mazowsze", "region", "PL-MZ"}};
  // Taken before the connection is asked for and held to the end of the test, so no other user can
  // run a query between query and last_error. The mutex is recursive, so calls made under it on
  // this thread may lock it again.
  std::lock_guard<std::recursive_mutex> lock(_ov_con_lock());
  Result<DuckConnection*> con = _duckdb();
  ASSERT_TRUE(con.ok()) << con.message();
  for (const Case& c : cases) {
    Result<DuckRows> r = con.value()->query(sql, {{"id", std::string(c.id)}});
    ASSERT_TRUE(r.ok()) << con.value()->last_error();
    ASSERT_EQ(r->rows.size(), 1u) << c.id;
    const std::vector<DuckValue>& row = r->rows[0];
    test::KnownBoundary b = test::known_boundary(c.id);
    EXPECT_EQ(row[1], DuckValue(std::string(c.name)));
    EXPECT_EQ(row[2], DuckValue(std::string(c.subtype)));
    EXPECT_EQ(row[3], DuckValue(std::string("PL")));
    EXPECT_EQ(row[4], DuckValue(std::string(c.region)));
    // The corners are compared exactly: they must come back from the file without any rounding,
    // just as the shape must match byte for byte.
    EXPECT_EQ(row[5], DuckValue(b.x0));
    EXPECT_EQ(row[6], DuckValue(b.y0));
    EXPECT_EQ(row[7], DuckValue(b.x1));
    EXPECT_EQ(row[8], DuckValue(b.y1));
    EXPECT_EQ(row[9], DuckValue(DuckBlob{b.wkb})) << c.id;
  }
}

TEST_F(BusinessSearchTest, LocalCopyGivesBaseReleaseAndAvailability) {
  EXPECT_EQ(overture_base(), *known_);
  EXPECT_EQ(overture_release(), "2026-08-19.0");
  EXPECT_EQ(overture_dostepne(), std::make_pair(true, std::string()));
  // A folder whose name is no release reads as the fallback release.
  std::string odd = data_->file("known");
  // The trailing slash is dropped from the base, so paths joined with "/" do not get two of them.
  use_release(odd + "/");
  EXPECT_EQ(overture_base(), odd);
  EXPECT_EQ(overture_release(), OVERTURE_FALLBACK_RELEASE);
  use_release(data_->file("nowhere"));
  std::pair<bool, std::string> avail = overture_dostepne();
  EXPECT_FALSE(avail.first);
  // The reason must name the setting, so that the reader knows which one points at a folder that
  // is not there.
  EXPECT_NE(avail.second.find("overture_local_release"), std::string::npos);
}

}  // namespace
}  // namespace pellora
