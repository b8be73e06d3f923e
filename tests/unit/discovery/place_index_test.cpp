// The place index on local data: the search's order, de-duplication and wildcards, the country
// extent, freshness, the choice between the ready-made file and the program's database, the
// check of a candidate file and the once-a-day background check.
#include "discovery/place_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "common/address.h"
#include "core/clock.h"
#include "core/paths.h"
#include "discovery/place_build.h"
#include "discovery/place_index_internal.h"
#include "discovery/releases.h"
#include "harness/db_fixture.h"
#include "harness/place_index_file.h"

namespace pellora {
namespace {

// Places are stored in the program's database, in a ready-made file beside it, or in both, and the
// index's answers are compared with expected ids, boxes and texts. The fixture clears what the
// index remembers around each of its tests, and install_file writes a file and then forces a new
// lookup. Larger random data is searched twice, by the index and by the plain SQL query, and the
// two answers must agree. The last test drives the background check with a hand-moved clock and
// waits for the text it stores.
struct Row {
  std::string id, country, name, subtype;
  double x0, y0, x1, y1;
  std::string region = "";
  // The two trailing defaults let most cases stop after the box; a case that sets fetched_at must
  // give region first.
  std::string fetched_at = "2026-01-01T00:00:00+00:00";
};

class PlaceIndexTest : public test::DbTest {
 protected:
  // The index remembers the file it found, so the state is cleared on both sides of a test;
  // otherwise a path from one test's folder could reach the next.
  void SetUp() override {
    test::DbTest::SetUp();
    _skorowidz_od_nowa();
  }
  void TearDown() override { _skorowidz_od_nowa(); }

  // Values are bound as parameters, so names such as "%" are stored literally. A later call adds
  // to the rows already there, which the test of changing sources relies on.
  static void add(const std::vector<Row>& rows) {
    Db conn = db();
    for (const Row& r : rows)
      conn.run(
          "INSERT INTO miejsca (id, country, name, subtype, region, x0, y0, x1, y1, fetched_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          r.id, r.country, r.name, r.subtype, r.region, r.x0, r.y0, r.x1, r.y1, r.fetched_at);
  }
  // Ids stay in the order they were found, so comparing the lists checks ranking as well as
  // membership.
  static std::vector<std::string> ids(const std::vector<PlaceSuggestion>& found) {
    std::vector<std::string> out;
    for (const PlaceSuggestion& p : found) out.push_back(p.id);
    return out;
  }
  // A ready-made file beside the database, found afresh.
  std::string install_file(const test::IndexFileOptions& o) {
    std::string path = dir_.file(SKOROWIDZ_NAZWA);
    test::write_index_file(path, o);
    // The argument true forces a new search; without it, an answer remembered from before the file
    // was written could still be returned.
    skorowidz_plik(true);
    return path;
  }
};

TEST_F(PlaceIndexTest, SearchOrdersDeduplicatesAndTakesWildcards) {
  add({
      {"c1", "PL", "Polska", "country", 14, 49, 24, 55},
      {"r1", "PL", "Mazowieckie", "region", 19, 51, 23, 53},
      {"r2", "PL", "Pomorskie", "region", 16, 53, 19, 55},
      {"k1", "PL", "Pomorze", "county", 17, 54, 18, 55},
      {"l1", "PL", "Polanica", "locality", 16.5, 50.4, 16.6, 50.5},
      {"l2", "PL", "Pola", "locality", 20, 50, 20.01, 50.01},
      // Two localities of one name: the larger box stays.
      {"d_small", "PL", "Nowa Wies", "locality", 20, 50, 20.01, 50.01},
      {"d_large", "PL", "Nowa Wies", "locality", 21, 51, 21.1, 51.1},
      // A county and a locality of one name are two suggestions.
      {"b_county", "PL", "Bialy", "county", 22, 52, 23, 53},
      {"b_town", "PL", "Bialy", "locality", 22.1, 52.1, 22.2, 52.2},
      {"w1", "PL", "Warszawa", "locality", 20.8, 52.1, 21.2, 52.4},
      {"u1", "PL", "Lodz", "locality", 19.3, 51.6, 19.6, 51.9},
      {"u2", "PL",
       "\xc5\x81"
       "odz",
       "locality", 19.3, 51.6, 19.7, 51.9},                     // "Łodz"
      {"o1", "DE", "Polling", "locality", 11, 47, 11.1, 47.1},  // another country
  });
  // For "pol" the country Polska comes first although Pola is shorter, because level outranks
  // length; then Pola (4 letters) precedes Polanica (8). For "nowa wies" the box of 0.1 by 0.1
  // beats the one of 0.01 by 0.01. Bialy appears twice because duplicates are judged by name and
  // level together.
  struct Case {
    std::string phrase;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Country, then region, then county, then localities, shorter names first.
      {"pol", {"c1", "l2", "l1"}},
      {"POM", {"r2", "k1"}},
      {"nowa wies", {"d_large"}},
      {"bialy", {"b_county", "b_town"}},
      // "%" and "_" are wildcards, not literal characters.
      {"w_rsz", {"w1"}},
      {"m%wi", {"r1"}},
      {"  warszawa  ", {"w1"}},
      // ASCII letters fold; a non-ASCII lower-case letter does not match its upper-case form.
      {"lodz", {"u1"}},
      {"\xc5\x82odz", {}},      // "łodz"
      {"\xc5\x81odz", {"u2"}},  // "Łodz"
      {"xyz", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ids(szukaj_miejsc("pl", c.phrase)), c.want) << "phrase \"" << c.phrase << "\"";
  // "PLX" finds the same rows as "pl" above, so the country code is normalised before it is
  // compared. The weights follow the level: 0 for a country, 3 for a locality.
  std::vector<PlaceSuggestion> found = szukaj_miejsc("PLX", "pol");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].waga, 0);
  EXPECT_EQ(found[1].waga, 3);
  EXPECT_EQ(found[0].subtype, "country");
  EXPECT_EQ(found[0].name, "Polska");
  // No PL name begins with "o", so these hits lie inside names; the third argument cuts the list
  // to two.
  EXPECT_EQ(ids(szukaj_miejsc("PL", "o", 2)).size(), 2u);
}

TEST_F(PlaceIndexTest, AnEmptyPhraseListsTheRegionsAlphabeticallyAtMost25) {
  std::vector<Row> rows;
  // Regions are inserted from 29 down to 0, so the right order cannot come from insertion. The
  // two-digit padding makes alphabetical order equal numeric order.
  for (int i = 29; i >= 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "Region %02d", i);
    rows.push_back({"r" + std::to_string(i), "PL", name, "region", 0, 0, 1, 1});
  }
  // "Aaa" would sort first, so its absence shows that an empty phrase lists regions and leaves
  // localities out.
  rows.push_back({"a", "PL", "Aaa", "locality", 0, 0, 1, 1});
  add(rows);
  // A phrase of spaces counts as empty. Of the 30 regions the default limit keeps 25, that is 00
  // to 24.
  std::vector<PlaceSuggestion> found = szukaj_miejsc("PL", "   ");
  ASSERT_EQ(found.size(), 25u);
  EXPECT_EQ(found.front().name, "Region 00");
  EXPECT_EQ(found.back().name, "Region 24");
  EXPECT_EQ(found.front().waga, 1);
}

TEST_F(PlaceIndexTest, TheCountryExtentComesFromItsOwnRowElseFromTheRegions) {
  add({
      {"pl_small", "PL", "Polska", "country", 14, 49, 15, 50},
      {"pl", "PL", "Polska", "country", 14, 49, 24, 55},
      {"pl_r", "PL", "Slaskie", "region", 18, 49, 19.5, 51},
      {"cz_r1", "CZ", "Praha", "region", 14.2, 49.9, 14.7, 50.2},
      {"cz_r2", "CZ", "Morava", "region", 16, 48.6, 18.8, 50.3},
      {"cz_l", "CZ", "Brno", "locality", 16.4, 49.1, 16.7, 49.3},
      {"sk_l", "SK", "Kosice", "locality", 21, 48, 21.5, 48.5},
  });
  struct Case {
    std::string kraj;
    std::optional<std::string> id;
    std::optional<std::array<double, 4>> bbox;
  };
  const std::vector<Case> cases = {
      {"pl", "pl", std::array<double, 4>{14, 49, 24, 55}},
      {"CZ", std::nullopt, std::array<double, 4>{14.2, 48.6, 18.8, 50.3}},
      {"SK", std::nullopt, std::nullopt},
      {"HU", std::nullopt, std::nullopt},
  };
  // PL has two country rows, and the larger box (10 by 6 against 1 by 1) supplies both id and
  // extent. CZ has no country row, so its box is the union of its regions: the smallest x0 and y0
  // (14.2, 48.6) with the largest x1 and y1 (18.8, 50.3), and no id. SK has just a locality and HU
  // has no rows, so neither gets a box.
  for (const Case& c : cases) {
    CountryExtent e = zasieg_kraju(c.kraj);
    EXPECT_EQ(e.id, c.id) << c.kraj;
    EXPECT_EQ(e.bbox, c.bbox) << c.kraj;
  }
}

TEST_F(PlaceIndexTest, FreshnessIsSixtyDaysForBuiltListsAndAlwaysForTheFile) {
  // A fixed clock puts the ages exactly on either side of the limit, with nothing depending on
  // when the test runs.
  const int64_t now = unix_from_utc(2026, 12, 21, 12, 0, 0);
  const FixedClock clock(static_cast<double>(now), 0);
  add({
      {"a", "AT", "Wien", "region", 0, 0, 1, 1, "", iso_utc(now - 59 * 86400)},
      {"b", "BE", "Brussel", "region", 0, 0, 1, 1, "", iso_utc(now - 61 * 86400)},
      {"c", "CH", "Bern", "region", 0, 0, 1, 1, "", iso_utc(now - 60 * 86400)},
      {"c2", "CH", "Basel", "region", 0, 0, 1, 1, "", iso_utc(now - 90 * 86400)},
  });
  test::IndexFileOptions o;
  o.countries = {"DK"};
  o.fetched_at = "2001-01-01T00:00:00+00:00";  // old, and still fresh: it is the file
  install_file(o);
  struct Case {
    std::string kraj;
    bool fresh;
  };
  // The limit is inclusive: 59 and 60 days are fresh, 61 is not. CH also holds a row of 90 days,
  // which does not spoil its newer one. FI has no rows at all and so counts as not fresh.
  for (const Case& c : std::vector<Case>{
           {"AT", true}, {"BE", false}, {"CH", true}, {"DK", true}, {"dk", true}, {"FI", false}})
    EXPECT_EQ(skorowidz_swiezy(c.kraj, clock), c.fresh) << c.kraj;
}

TEST_F(PlaceIndexTest, ACountryOfTheFileIsReadFromTheFileAndOthersFromTheDatabase) {
  add({{"db-1", "PL", "Miejsce 5", "locality", 0, 0, 1, 1},
       {"cz-db", "CZ", "Praha", "region", 14, 49, 15, 50}});
  test::IndexFileOptions o;
  o.places = 1200;
  o.countries = {"PL", "SK"};
  o.release = "2026-07-22.0";
  install_file(o);
  EXPECT_EQ(skorowidz_kraje(), (std::set<std::string>{"PL", "SK"}));
  EXPECT_EQ(skorowidz_wydanie(), "2026-07-22.0");
  // The file's 1200 places are split between two countries, so each has 600.
  EXPECT_EQ(skorowidz_stan("pl").first, 600);
  EXPECT_EQ(skorowidz_stan("CZ"),
            (std::pair<long long, std::string>{1, "2026-01-01T00:00:00+00:00"}));
  // A country without rows gives a count of zero and an empty time, not an error.
  EXPECT_EQ(skorowidz_stan("HU"), (std::pair<long long, std::string>{0, ""}));
  // The database's own PL row is not seen: PL comes from the file.
  EXPECT_EQ(ids(szukaj_miejsc("PL", "Miejsce 5", 4)),
            (std::vector<std::string>{"PL-5", "PL-50", "PL-51", "PL-52"}));
  EXPECT_EQ(ids(szukaj_miejsc("CZ", "")), (std::vector<std::string>{"cz-db"}));
  CountryExtent e = zasieg_kraju("SK");
  EXPECT_EQ(e.id, "SK-0");

  // A place row: the database first (where a fetched boundary lives), then the file.
  ASSERT_TRUE(_miejsce_wiersz("db-1"));
  EXPECT_EQ(_miejsce_wiersz("db-1")->name, "Miejsce 5");
  ASSERT_TRUE(_miejsce_wiersz("SK-7"));
  EXPECT_EQ(_miejsce_wiersz("SK-7")->x1, 8.0);
  // An id found in neither source gives an empty result.
  EXPECT_FALSE(_miejsce_wiersz("nowhere"));
}

TEST_F(PlaceIndexTest, TheFileIsLookedForInTheDatabaseFolderThenTheProgramsAndRemembered) {
  EXPECT_EQ(skorowidz_plik(), "");
  install_file({});
  // Remembered: without a fresh search the earlier answer stays.
  _skorowidz_od_nowa();
  EXPECT_EQ(skorowidz_plik(), dir_.file(SKOROWIDZ_NAZWA));
  std::filesystem::remove(dir_.file(SKOROWIDZ_NAZWA));
  // Deleting the file goes unnoticed until a search is forced, so callers may be handed the path
  // of a file that is gone.
  EXPECT_EQ(skorowidz_plik(), dir_.file(SKOROWIDZ_NAZWA));
  EXPECT_EQ(skorowidz_plik(true), "");
  // An unreadable file counts as absent.
  test::write_bytes(dir_.file(SKOROWIDZ_NAZWA), "not a database at all, only text");
  // The search does not look inside the file, so the path is still returned; it is the reads of
  // countries and release that come back empty.
  EXPECT_NE(skorowidz_plik(true), "");
  EXPECT_TRUE(skorowidz_kraje().empty());
  EXPECT_EQ(skorowidz_wydanie(), "");
}

TEST_F(PlaceIndexTest, AFileWithoutReleaseTableHasAnEmptyRelease) {
  test::IndexFileOptions o;
  o.release = std::nullopt;
  install_file(o);
  // The missing release table affects the release text alone; the countries are still read.
  EXPECT_EQ(skorowidz_kraje(), (std::set<std::string>{"PL"}));
  EXPECT_EQ(skorowidz_wydanie(), "");
}

TEST_F(PlaceIndexTest, TheFileIsOpenedReadOnly) {
  install_file({});
  std::unique_ptr<Db> con = _skorowidz_con();
  ASSERT_TRUE(con);
  // A write through this connection throws, and the count after it confirms that all 1000 places
  // are still there.
  EXPECT_THROW(con->exec("DELETE FROM miejsca"), DbError);
  EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM miejsca"), 1000);
}

TEST_F(PlaceIndexTest, ACandidateFileIsCheckedInside) {
  struct Case {
    std::string label;
    test::IndexFileOptions options;
    std::string raw;  // bytes written instead of an index file, when not empty
    bool valid;
    std::string reason;
  };
  // Default options give exactly 1000 places, the smallest count accepted here; 999 is refused.
  test::IndexFileOptions thousand;
  test::IndexFileOptions few;
  few.places = 999;
  test::IndexFileOptions no_wkb;
  no_wkb.drop_columns = {"wkb"};
  test::IndexFileOptions two_missing;
  // Three columns are dropped but the reason names two: region is not required. The names come
  // back sorted, "wkb, x0", not in the order they were dropped.
  two_missing.drop_columns = {"x0", "wkb", "region"};
  const std::vector<Case> cases = {
      {"1000 places", thousand, "", true, ""},
      {"999 places", few, "", false, "plik ma tylko 999 miejsc"},
      {"no wkb", no_wkb, "", false, "w pliku brakuje kolumn: wkb"},
      {"two missing", two_missing, "", false, "w pliku brakuje kolumn: wkb, x0"},
      {"text",
       {},
       "hello, this is text and not SQLite",
       false,
       "plik nie jest baza miejsc (file is not a database)"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the same path, so a check must not depend on what an earlier case left
    // there.
    const std::string path = dir_.file("candidate.db");
    if (c.raw.empty())
      test::write_index_file(path, c.options);
    else
      test::write_bytes(path, c.raw);
    auto [valid, reason] = _sprawdz_plik_skorowidza(path);
    EXPECT_EQ(valid, c.valid) << c.label;
    EXPECT_EQ(reason, c.reason) << c.label;
  }
  {
    // The inner scope closes the connection before the file is checked. This is a genuine SQLite
    // database without the places table, so its reason differs from that of a plain text file.
    Db other(dir_.file("other.db"));
    other.exec("CREATE TABLE lists (id INTEGER)");
  }
  EXPECT_EQ(_sprawdz_plik_skorowidza(dir_.file("other.db")).second,
            "plik nie jest baza miejsc (SQL logic error)");
  EXPECT_FALSE(_sprawdz_plik_skorowidza(dir_.file("missing.db")).first);
}

// Random places with many shared names (so groups of one name and level form), every level, names
// with non-ASCII letters, and boxes of distinct areas.
std::vector<Row> random_places(const std::string& country, int n, unsigned seed) {
  // "%" and "_x" put wildcard characters into the stored names, where they are ordinary text; in a
  // phrase the same characters act as wildcards.
  const std::vector<std::string> parts = {"war",        "Sza",      "wa",   "kra", "Kow",
                                          "\xc5\x81od", "\xc5\xbc", "ra",   "a",   "b",
                                          "ba",         "Nowa ",    "wies", "%",   "_x"};
  const std::vector<std::string> levels = {"country", "region", "county", "locality", "locality"};
  // The generator's sequence is fixed by the standard and reduced with plain remainders, so one
  // seed gives the same rows on each run. The comparison test relies on this when it builds the
  // same list twice.
  std::mt19937 rng(seed);
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    std::string name;
    // One to three parts are joined. About a third of the names are a single part out of 15, so
    // thousands of rows give many duplicates to remove.
    const int k = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < k; ++j) name += parts[rng() % parts.size()];
    const double x = static_cast<double>(rng() % 1000) / 10.0;
    const double s = 0.001 * (1 + i);  // distinct areas: no ties for the largest box
    rows.push_back({country + "-" + std::to_string(i), country, name, levels[rng() % levels.size()],
                    x, x, x + s, x + s, "R" + std::to_string(i % 5)});
  }
  return rows;
}

std::vector<std::string> phrases_for(const std::vector<Row>& rows) {
  std::vector<std::string> out = {
      "",  " ",   "a",   "A",   "wa", "WAR", "ra",  "\xc5\x81od", "\xc5\x82od", "\xc5\xbc", "%",
      "_", "a_a", "w%a", "%_x", "_x", "b_",  "zzz", "nowa wies",  "a%",         "%%"};
  // Every 97th name is used, which is 31 names out of 3000 rows. Prefixes are cut by bytes, so
  // some end inside a two-byte letter, and both searches must agree on such broken text too.
  for (size_t i = 0; i < rows.size(); i += 97) {
    const std::string& name = rows[i].name;
    for (size_t n = 1; n <= name.size(); ++n) out.push_back(name.substr(0, n));
  }
  return out;
}

TEST_F(PlaceIndexTest, SuggestionsEqualTheQuerysAnswersOnEitherSource) {
  add(random_places("PL", 3000, 11));
  std::vector<std::string> phrases = phrases_for(random_places("PL", 3000, 11));
  test::IndexFileOptions o;
  o.countries = {"SK"};
  install_file(o);
  {
    // The file's places get the random names too, so both sources are compared on the same mix.
    Db file(dir_.file(SKOROWIDZ_NAZWA));
    std::vector<Row> rows = random_places("SK", 3000, 12);
    // The delete and the inserts form one transaction, and it is committed before the scope closes
    // the file and the index looks at it again.
    Tx tx(file);
    file.exec("DELETE FROM miejsca");
    for (const Row& r : rows)
      file.run(
          "INSERT INTO miejsca (id, country, name, subtype, region, x0, y0, x1, y1, "
          "fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          r.id, r.country, r.name, r.subtype, r.region, r.x0, r.y0, r.x1, r.y1, r.fetched_at);
    tx.commit();
  }
  skorowidz_plik(true);
  // If SK were not read from the file, both searches would find no rows in the database and agree
  // on empty lists, so the comparison would prove nothing.
  ASSERT_EQ(skorowidz_kraje(), (std::set<std::string>{"SK"}));
  for (const char* kraj : {"PL", "SK"}) {
    for (const std::string& phrase : phrases) {
      // 25 is the usual limit, 3 cuts a list near its top, where a wrong order shows quickly, and
      // 1000 lets long lists through.
      for (int limit : {25, 3, 1000}) {
        std::vector<PlaceSuggestion> ours = szukaj_miejsc(kraj, phrase, limit);
        std::vector<PlaceSuggestion> query = _szukaj_miejsc_sql(kraj, phrase, limit);
        // This must stop the test on a mismatch: the loop below indexes both lists by the length
        // of the first.
        ASSERT_EQ(ids(ours), ids(query)) << kraj << " \"" << phrase << "\" limit " << limit;
        for (size_t i = 0; i < ours.size(); ++i) {
          EXPECT_EQ(ours[i].name, query[i].name);
          EXPECT_EQ(ours[i].subtype, query[i].subtype);
          EXPECT_EQ(ours[i].region, query[i].region);
          EXPECT_EQ(ours[i].waga, query[i].waga);
        }
      }
    }
  }
}

// Each change follows a search that has already been answered, so an answer kept from the earlier
// state would show up as a wrong list. Adding, deleting and replacing the whole file are each
// tried.
TEST_F(PlaceIndexTest, SuggestionsFollowChangesOfEitherSource) {
  add({{"a", "PL", "Alfa", "locality", 0, 0, 1, 1}});
  EXPECT_EQ(ids(szukaj_miejsc("PL", "alf")), (std::vector<std::string>{"a"}));
  add({{"b", "PL", "Alfaville", "locality", 0, 0, 1, 1}});
  EXPECT_EQ(ids(szukaj_miejsc("PL", "alf")), (std::vector<std::string>{"a", "b"}));
  {
    Db conn = db();
    conn.run("DELETE FROM miejsca WHERE id = 'a'");
  }
  EXPECT_EQ(ids(szukaj_miejsc("PL", "alf")), (std::vector<std::string>{"b"}));

  test::IndexFileOptions o;
  o.countries = {"CZ"};
  install_file(o);
  EXPECT_EQ(ids(szukaj_miejsc("CZ", "Miejsce 999")), (std::vector<std::string>{"CZ-999"}));
  o.places = 1001;  // a replaced file with one place more
  install_file(o);
  EXPECT_EQ(ids(szukaj_miejsc("CZ", "Miejsce 1000")), (std::vector<std::string>{"CZ-1000"}));
}

TEST(PlaceLevels, OnlyPlainWordsReachTheQuery) {
  struct Case {
    json manifest;
    std::string want;
  };
  const std::vector<Case> cases = {
      {OVERTURE_MANIFEST_WBUDOWANY(), "'country','region','county','locality'"},
      {json::object(), "'region','county','locality'"},
      {{{"division_subtypes", json::array()}}, "'region','county','locality'"},
      {{{"division_subtypes", {"region", "county') OR 1=1 --", "x1", "", 7, "locality"}}},
       "'region','locality'"},
      {{{"division_subtypes", {"'", "a b"}}}, ""},
  };
  // Entries that are not plain words are dropped one by one: text with quotes or spaces, "x1" for
  // its digit, the empty text and the number 7. A missing or empty list falls back to three levels
  // without country, but a list whose entries are all dropped gives an empty text, not the
  // fallback.
  for (const Case& c : cases) EXPECT_EQ(_poziomy_sql(c.manifest), c.want) << c.manifest;
}

// The pattern must cover the whole text, so "a" does not match "ab". "%" may stand for nothing,
// while "_" takes exactly one character, not one byte: the two-byte "\xc5\x82" matches "_" but not
// "__". "%w_r%" fails on "wr" because nothing is left for "_".
TEST(PlaceLike, MatchesAsTheQueryDoes) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"%war%", "warszawa", true},
      {"%w_r%", "warszawa", true},
      {"%w_r%", "wrr", true},
      {"%w_r%", "wr", false},
      {"%a%a%", "aa", true},
      {"%a%a%", "a", false},
      {"_", "\xc5\x82", true},
      {"__", "\xc5\x82", false},
      {"%\xc5\x82%", "\xc5\x81", false},
      {"%", "", true},
      {"%%", "x", true},
      {"a", "ab", false},
      {"%b", "ab", true},
      {"%b", "abc", false},
      {"_b_", "abc", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_like(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Waits (without a fixed sleep deciding the outcome) until the background check stored a text.
std::string wait_for_state(const std::string& not_this) {
  for (int i = 0; i < 2000; ++i) {
    std::string s = skorowidz_akt_stan();
    if (s != not_this) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return skorowidz_akt_stan();
}

TEST_F(PlaceIndexTest, TheBackgroundCheckRunsAtMostOnceIn24Hours) {
  FixedClock clock(1.8e9, 0);
  // The counter is atomic because the attempt runs in the background while the test reads it. The
  // attempt holds it by reference, so the test waits for each started run before going on.
  std::atomic<int> runs{0};
  auto attempt = [&runs]() -> Result<std::string> {
    int n = ++runs;
    if (n == 2) return Result<std::string>::Error("brak polaczenia");
    return "proba " + std::to_string(n);
  };
  EXPECT_TRUE(_odswiez_w_tle_z(attempt, clock));
  EXPECT_EQ(wait_for_state(""), "proba 1");
  // This brings the clock to 86399 seconds after the first check, one short of 24 hours, and the
  // check is refused. One second more and it is allowed, so the limit itself counts as elapsed.
  clock.advance(23 * 3600 + 3599);
  EXPECT_FALSE(_odswiez_w_tle_z(attempt, clock));
  clock.advance(1);
  EXPECT_TRUE(_odswiez_w_tle_z(attempt, clock));
  // A failed check is not repeated for 24 hours either.
  EXPECT_EQ(wait_for_state("proba 1"), "nie sprawdzono (brak polaczenia)");
  clock.advance(3600);
  EXPECT_FALSE(_odswiez_w_tle_z(attempt, clock));
  // Four requests were made and two were refused; a refused request must not call the attempt at
  // all, nor raise the index's own count.
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(_skorowidz_sprawdzen(), 2);
}

}  // namespace
}  // namespace pellora
