// The discovery routes on a local copy of a release written by the test: status with and without
// DuckDB, place suggestions, building a country's places, the boundary fetched once, the preview
// and the import (limits, verification, unsubscribed addresses, the data source), and the CSV the
// import hands to list creation.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/messages.h"
#include "common/suppression.h"
#include "compliance/markets.h"
#include "core/paths.h"
#include "discovery/api.h"
#include "discovery/business_search.h"
#include "discovery/duckdb_engine_internal.h"
#include "discovery/place_index.h"
#include "discovery/place_index_internal.h"
#include "discovery/releases.h"
#include "harness/db_fixture.h"
#include "harness/place_data.h"
#include "lists/lists.h"
#include "storage/settings.h"
#include "verify/run.h"

namespace pellora {
namespace {

class DiscoverApiTest : public test::DbTest {
 protected:
  static void SetUpTestSuite() {
    data_ = new test::TempDir();
    if (!duckdb_available(nullptr)) return;
    Result<std::string> known = test::write_place_release(data_->file("known"));
    ASSERT_TRUE(known) << known.message();
    known_ = new std::string(known.value());
    // More businesses with an e-mail in one place than an import may take.
    test::PlaceReleaseOptions many;
    many.known_places = false;
    many.random_places = 31500;
    Result<std::string> big = test::write_place_release(data_->file("many"), many);
    ASSERT_TRUE(big) << big.message();
    many_ = new std::string(big.value());
  }
  static void TearDownTestSuite() {
    overture_zamknij();
    delete known_;
    delete many_;
    delete data_;
    known_ = many_ = nullptr;
  }
  void SetUp() override {
    test::DbTest::SetUp();
    _skorowidz_od_nowa();
    if (!known_) GTEST_SKIP() << "DuckDB is not installed here";
    use_release(*known_);
  }
  void TearDown() override {
    _duckdb_use_library({});
    _skorowidz_od_nowa();
  }
  static void use_release(const std::string& folder) {
    save_settings({{"overture_local_release", folder}});
    overture_forget_manifest();
    overture_forget_release();
  }
  static void without_duckdb() {
    overture_zamknij();
    _duckdb_use_library({"/nonexistent/folder/libduckdb.so"});
  }
  static json post(const Handler& h, const json& body) { return body_of(call(h, body.dump())); }
  static json places(const std::string& country, const std::string& q = "") {
    std::map<std::string, std::string> query = {{"q", q}};
    if (!country.empty()) query["country"] = country;
    Reply r = call(api_discover_places, "", {}, query);
    EXPECT_EQ(r.status, 200);
    return body_of(r);
  }
  std::string log_text() const {
    std::ifstream in(locations().LOG_PATH);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static json list_row(long long id) {
    Db conn = db();
    return conn.query_one("SELECT name, market, source FROM lists WHERE id = ?1", id).value();
  }

  static test::TempDir* data_;
  static std::string* known_;
  static std::string* many_;
};
test::TempDir* DiscoverApiTest::data_ = nullptr;
std::string* DiscoverApiTest::known_ = nullptr;
std::string* DiscoverApiTest::many_ = nullptr;

TEST_F(DiscoverApiTest, StatusWithoutDuckDbSaysWhyAndStillListsCategoriesAndCountries) {
  without_duckdb();
  Reply r = call(api_discover_status);
  ASSERT_EQ(r.status, 200);
  json s = body_of(r);
  EXPECT_EQ(s["ok"], false);
  EXPECT_EQ(
      s["reason"].get<std::string>().rfind("Brak skladnika DuckDB, ktory czyta baze firm.", 0), 0u)
      << s["reason"];
  EXPECT_FALSE(s.contains("release"));
  EXPECT_EQ(s["zrodlo"], "");
  EXPECT_EQ(s["manifest_zdalny"], "");
  EXPECT_EQ(s["skorowidz_krajow"], 0);
  EXPECT_EQ(s["skorowidz_wydanie"], "");
  ASSERT_EQ(s["branze"].size(), 40u);
  EXPECT_EQ(s["branze"][0],
            (json{{"kod", "bakery"}, {"pl", "Piekarnia / cukiernia"}, {"en", "Bakery"}}));
  ASSERT_EQ(s["kraje"].size(), MARKETS().size());
  for (size_t i = 1; i < s["kraje"].size(); ++i)
    EXPECT_LE(s["kraje"][i - 1]["nazwa"].get<std::string>(),
              s["kraje"][i]["nazwa"].get<std::string>());
  bool poland = false;
  for (const json& k : s["kraje"])
    poland = poland || (k["kod"] == "PL" && k["nazwa"] == market_name("PL", "en"));
  EXPECT_TRUE(poland);
  // The visit started the background check; without an address it ends at once with its text.
  for (int i = 0; i < 2000 && skorowidz_akt_stan().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(skorowidz_akt_stan(), "nie podano adresu");
  EXPECT_EQ(body_of(call(api_discover_status))["skorowidz_akt"], "nie podano adresu");
}

TEST_F(DiscoverApiTest, StatusWithALocalCopyNamesTheReleaseAndTheSource) {
  save_settings({{"lang", "pl"}});
  json s = body_of(call(api_discover_status));
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["reason"], "");
  EXPECT_EQ(s["release"], test::PLACE_RELEASE);
  EXPECT_EQ(s["zrodlo"], overture_zrodlo_opis());
  EXPECT_NE(s["zrodlo"].get<std::string>().find("pobrane"), std::string::npos);
  bool poland = false;
  for (const json& k : s["kraje"])
    poland = poland || (k["kod"] == "PL" && k["nazwa"] == market_name("PL", "pl"));
  EXPECT_TRUE(poland);
}

TEST_F(DiscoverApiTest, PlacesBeforeAndAfterBuildingACountry) {
  json none = places("");
  EXPECT_EQ(none, (json{{"ok", false},
                        {"error", err("unknown_market")},
                        {"error_kod", "unknown_market"},
                        {"miejsca", json::array()}}));
  json missing = places("pl");
  EXPECT_EQ(missing["ok"], true);
  EXPECT_EQ(missing["brak_skorowidza"], true);
  EXPECT_EQ(missing["swiezy"], false);
  EXPECT_EQ(missing["w_skorowidzu"], 0);
  EXPECT_EQ(missing["miejsca"], json::array());

  Reply no_country = call(api_discover_index, json{{"country", ""}}.dump());
  EXPECT_EQ(no_country.status, 400);
  EXPECT_EQ(body_of(no_country)["error"], err("unknown_market"));
  EXPECT_EQ(body_of(no_country)["error_kod"], "unknown_market");

  json built = post(api_discover_index, {{"country", "plx"}});
  EXPECT_EQ(built, (json{{"ok", true}, {"ile", 4}}));
  EXPECT_NE(log_text().find("overture: skorowidz PL - 4 miejsc"), std::string::npos);

  json found = places("PL", "kwadr");
  EXPECT_EQ(found["ok"], true);
  EXPECT_EQ(found["brak_skorowidza"], false);
  EXPECT_EQ(found["swiezy"], true);
  EXPECT_EQ(found["w_skorowidzu"], 4);
  EXPECT_EQ(found["kraj_id"], "div-country");
  EXPECT_EQ(found["bbox"], json::array({19.0, 49.0, 35.0, 53.0}));
  EXPECT_EQ(found["miejsca"], json::array({{{"id", "div-square"},
                                            {"name", "Kwadratowo"},
                                            {"subtype", "locality"},
                                            {"region", "PL-MZ"},
                                            {"waga", 3}}}));
  json regions = places("PL");
  ASSERT_EQ(regions["miejsca"].size(), 1u);
  EXPECT_EQ(regions["miejsca"][0]["id"], "div-region");
  EXPECT_EQ(regions["miejsca"][0]["waga"], 1);
}

TEST_F(DiscoverApiTest, BuildingFailsPlainlyWithoutDuckDb) {
  without_duckdb();
  json r = post(api_discover_index, {{"country", "PL"}});
  EXPECT_EQ(r, (json{{"ok", false},
                     {"error", "Nie udalo sie pobrac spisu miejsc (DuckDBUnavailable)."},
                     {"error_kod", "places_index_failed"},
                     {"error_param", {{"type", "DuckDBUnavailable"}}}}));
  EXPECT_NE(log_text().find("overture: skorowidz PL nieudany (DuckDBUnavailable)"),
            std::string::npos);
}

TEST_F(DiscoverApiTest, TheBoundaryIsFetchedOnceAndThenComesFromTheDatabase) {
  ASSERT_TRUE(pobierz_skorowidz("PL"));
  const test::KnownBoundary want = test::known_boundary("div-holed");
  Result<PlaceShape> first = granica_miejsca("div-holed");
  ASSERT_TRUE(first) << first.message();
  EXPECT_EQ(first->wkb, want.wkb);
  EXPECT_EQ(first->x0, 30.0);
  EXPECT_EQ(first->y1, 52.0);
  {
    Db conn = db();
    EXPECT_EQ(conn.scalar("SELECT length(wkb) FROM miejsca WHERE id = 'div-holed'"),
              static_cast<long long>(want.wkb.size()));
  }
  // With DuckDB gone the stored boundary still answers: no second fetch is made.
  without_duckdb();
  Result<PlaceShape> second = granica_miejsca("div-holed");
  ASSERT_TRUE(second) << second.message();
  EXPECT_EQ(second->wkb, want.wkb);
  Result<PlaceShape> other = granica_miejsca("div-square");
  EXPECT_FALSE(other);
  EXPECT_EQ(other.message(), "DuckDBUnavailable");
  EXPECT_EQ(granica_miejsca("nowhere").message(), "nieznane miejsce");
}

TEST_F(DiscoverApiTest, ABoundaryMissingFromTheDataIsNamed) {
  {
    Db conn = db();
    conn.run(
        "INSERT INTO miejsca (id, country, name, subtype, x0, y0, x1, y1, fetched_at) VALUES "
        "('ghost', 'PL', 'Widmo', 'locality', 20, 50, 21, 51, '2026-01-01T00:00:00+00:00')");
  }
  EXPECT_EQ(granica_miejsca("ghost").message(), "nie znaleziono granicy miejsca");
}

TEST_F(DiscoverApiTest, PreviewCountsWhatTheImportTakes) {
  ASSERT_TRUE(pobierz_skorowidz("PL"));
  struct Case {
    json body;
    json want;
  };
  const std::vector<Case> cases = {
      {{{"place", "div-square"}, {"branze", "bakery"}},
       {{"ok", true}, {"ile", 2}, {"limit", 20000}}},
      {{{"place", "div-square"}, {"branze", {"bakery"}}},
       {{"ok", true}, {"ile", 2}, {"limit", 20000}}},
      {{{"place", "div-square"}, {"branze", {"bakery"}}, {"tylko_email", false}},
       {{"ok", true}, {"ile", 4}, {"limit", 20000}}},
      {{{"place", "div-square"}, {"branze", {"bakery", "restaurant"}}, {"tylko_email", nullptr}},
       {{"ok", true}, {"ile", 3}, {"limit", 20000}}},
      {{{"place", "div-holed"}, {"branze", {"bakery", ""}}},
       {{"ok", true}, {"ile", 2}, {"limit", 20000}}},
      {{{"place", "div-square"}, {"branze", json::array()}},
       {{"ok", true}, {"ile", 0}, {"limit", 20000}}},
      {{{"place", "nowhere"}, {"branze", "bakery"}},
       {{"ok", false},
        {"error", "Zapytanie do zrodla danych nie powiodlo sie (nieznane miejsce)."},
        {"error_kod", "places_query_failed"},
        {"error_param", {{"type", "nieznane miejsce"}, {"type_kod", "place_type_unknown_place"}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(post(api_discover_preview, c.body), c.want) << c.body;

  // The import of the same body takes the previewed businesses.
  json body = {{"place", "div-square"},
               {"branze", {"bakery", "restaurant"}},
               {"market", "pl"},
               {"name", "  Piekarnie  "},
               {"verify", false}};
  json preview = post(api_discover_preview, body);
  Reply imported = call(api_discover_import, body.dump());
  ASSERT_EQ(imported.status, 200) << imported.body;
  json r = body_of(imported);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["added"], preview["ile"]);
  json list = list_row(r["id"].get<long long>());
  EXPECT_EQ(list["name"], "Piekarnie");
  EXPECT_EQ(list["market"], "PL");
  EXPECT_EQ(list["source"], overture_zrodlo_opis());
  Db conn = db();
  EXPECT_EQ(conn.query_one("SELECT company, city, sector, website FROM contacts WHERE email = "
                           "'sq-rest-1@example.pl'")
                .value(),
            (json{{"company", "Firma sq-rest-1"},
                  {"city", "Kwadratowo"},
                  {"sector", "restaurant"},
                  {"website", "https://sq-rest-1.example.pl"}}));
}

TEST_F(DiscoverApiTest, ImportRefusalsAndFailures) {
  ASSERT_TRUE(pobierz_skorowidz("PL"));
  const json base = {{"place", "div-square"},
                     {"branze", {"bakery"}},
                     {"market", "PL"},
                     {"name", "Lista"},
                     {"verify", false}};
  struct Case {
    json change;
    int status;
    json want;
  };
  const std::string failed = "Pobranie danych nie powiodlo sie (";
  // A failed fetch names its kind twice: inside the Polish text and as the page's parameter;
  // a kind in our own words also carries its code, the data engine's own names none.
  auto fetch_failed = [&](const std::string& type, const char* type_kod = nullptr) {
    json param = {{"type", type}};
    if (type_kod) param["type_kod"] = type_kod;
    return json{{"ok", false},
                {"error", failed + type + ")."},
                {"error_kod", "places_fetch_failed"},
                {"error_param", param}};
  };
  // A catalogued refusal carries its key beside its text.
  auto refused = [](const char* key) {
    return json{{"ok", false}, {"error", err(key)}, {"error_kod", key}};
  };
  const std::vector<Case> cases = {
      {{{"name", "   "}}, 400, refused("list_name_needed")},
      {{{"branze", {"dentist"}}}, 400, refused("no_valid_addr")},
      {{{"limit", 2.5}}, 200, fetch_failed("InvalidInputException")},
      {{{"limit", "dwa"}}, 200, fetch_failed("InvalidInputException")},
      {{{"limit", -3}}, 200, fetch_failed("InvalidInputException")},
      {{{"place", "nowhere"}}, 200, fetch_failed("nieznane miejsce", "place_type_unknown_place")},
      {{{"market", "XX"}}, 400, refused("unknown_market")},
  };
  for (const Case& c : cases) {
    json body = base;
    body.update(c.change);
    Reply r = call(api_discover_import, body.dump());
    EXPECT_EQ(r.status, c.status) << body;
    EXPECT_EQ(body_of(r), c.want) << body;
  }
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM lists"), 0);
  EXPECT_NE(log_text().find("overture: import nieudany (InvalidInputException)"),
            std::string::npos);
}

TEST_F(DiscoverApiTest, ImportLimitsTakeAtMost20000) {
  use_release(*many_);
  ASSERT_TRUE(pobierz_skorowidz("PL"));
  const json base = {{"place", "div-square"},
                     {"branze", test::RANDOM_CATEGORIES},
                     {"market", "PL"},
                     {"verify", false}};
  json preview = post(api_discover_preview, base);
  long long available = 0;
  for (const std::string& c : test::RANDOM_CATEGORIES)
    available += test::random_expected(31500, c, true);
  ASSERT_GT(available, 20000);
  EXPECT_EQ(preview["ile"], available);
  struct Case {
    std::string name;
    json limit;  // null: left out
    long long added;
  };
  const std::vector<Case> cases = {
      {"limit 50000", 50000, 20000},
      {"no limit", nullptr, 20000},
      {"limit 0", 0, 20000},
      {"limit empty", "", 20000},
      {"limit 7", 7, 7},
      {"limit text 9", "9", 9},
  };
  for (const Case& c : cases) {
    json body = base;
    body["name"] = c.name;
    if (!c.limit.is_null()) body["limit"] = c.limit;
    Reply r = call(api_discover_import, body.dump());
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_EQ(body_of(r)["added"], c.added) << c.name;
  }
}

TEST_F(DiscoverApiTest, ImportStartsVerificationUnlessToldNotOrARunIsGoing) {
  ASSERT_TRUE(pobierz_skorowidz("PL"));
  save_settings({{"verify_mx", "0"}});
  const json base = {{"place", "div-square"},
                     {"branze", {"bakery"}},
                     {"market", "PL"},
                     {"source", "  Moje zrodlo  "}};
  auto wait_idle = [] {
    for (int i = 0; i < 4000; ++i) {
      {
        std::lock_guard<std::mutex> lock(_verify_lock);
        if (!VERIFY_STATE.running) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(wait_idle());

  json off = base;
  off["name"] = "Bez weryfikacji";
  off["verify"] = false;
  json r1 = body_of(call(api_discover_import, off.dump()));
  ASSERT_EQ(r1["ok"], true);
  EXPECT_EQ(list_row(r1["id"].get<long long>())["source"], "Moje zrodlo");
  {
    std::lock_guard<std::mutex> lock(_verify_lock);
    EXPECT_FALSE(VERIFY_STATE.running);
    EXPECT_NE(VERIFY_STATE.list_id, std::optional<long long>(r1["id"].get<long long>()));
  }

  json on = base;
  on["name"] = "Z weryfikacja";
  json r2 = body_of(call(api_discover_import, on.dump()));
  ASSERT_EQ(r2["ok"], true);
  {
    std::lock_guard<std::mutex> lock(_verify_lock);
    EXPECT_EQ(VERIFY_STATE.list_id, std::optional<long long>(r2["id"].get<long long>()));
  }
  ASSERT_TRUE(wait_idle());

  // A run already claimed is left alone; the list is created all the same.
  {
    std::lock_guard<std::mutex> lock(_verify_lock);
    VERIFY_STATE.running = true;
    VERIFY_STATE.list_id = 999;
  }
  json during = base;
  during["name"] = "W trakcie";
  json r3 = body_of(call(api_discover_import, during.dump()));
  {
    std::lock_guard<std::mutex> lock(_verify_lock);
    EXPECT_EQ(VERIFY_STATE.list_id, std::optional<long long>(999));
    VERIFY_STATE.running = false;
  }
  EXPECT_EQ(r3["ok"], true);
  EXPECT_EQ(r3["added"], 2);
}

TEST_F(DiscoverApiTest, AddressesUnsubscribedElsewhereAreNotAdded) {
  ASSERT_TRUE(pobierz_skorowidz("PL"));
  Reply first =
      utworz_liste_z_csv("Stara", "PL", "Targi 2025",
                         "email\r\nsq-bakery-1@example.pl\r\nsq-straddle-in@example.pl\r\n");
  ASSERT_EQ(first.status, 200) << first.body;
  {
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    for (const char* email : {"sq-bakery-1@example.pl", "sq-straddle-in@example.pl"})
      suppress_address(conn, email, SuppressReason::Unsub, "page", "2026-12-01T00:00:00+00:00");
  }
  json r = body_of(call(api_discover_import, json{{"place", "div-square"},
                                                  {"branze", "bakery"},
                                                  {"market", "PL"},
                                                  {"name", "Nowa"},
                                                  {"verify", false}}
                                                 .dump()));
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["added"], 0);
}

TEST(DiscoverCsv, BusinessesBecomeCsvWithQuotingAndEmptyNulls) {
  std::vector<json> rows = {
      {{"company", "Kowalski, Nowak i S-ka"},
       {"email", "biuro@kn.pl"},
       {"city", "Lodz"},
       {"sector", "lawyer"},
       {"website", nullptr},
       {"phone", "+48 1"}},
      {{"company", "Pod \"Dębem\""},
       {"email", "a@b.pl"},
       {"city", nullptr},
       {"sector", nullptr},
       {"website", "https://x.pl"},
       {"phone", nullptr}},
      {{"company", "Dwa\nwiersze"},
       {"email", nullptr},
       {"city", "X"},
       {"sector", "bakery"},
       {"website", nullptr},
       {"phone", nullptr}},
  };
  EXPECT_EQ(_firmy_csv(rows),
            "company,email,city,sector,website,phone\r\n"
            "\"Kowalski, Nowak i S-ka\",biuro@kn.pl,Lodz,lawyer,,+48 1\r\n"
            "\"Pod \"\"Dębem\"\"\",a@b.pl,,,https://x.pl,\r\n"
            "\"Dwa\nwiersze\",,X,bakery,,\r\n");
  EXPECT_EQ(_firmy_csv({}), "company,email,city,sector,website,phone\r\n");
}

TEST(DiscoverCategories, OneCodeOrAListOfCodes) {
  struct Case {
    json given;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"bakery", {"bakery"}},
      {json::array({"bakery", "", "  ", "hotel"}), {"bakery", "hotel"}},
      {"", {}},
      {nullptr, {}},
      {5, {}},
      {json::array({1, "gym"}), {"gym"}},
  };
  for (const Case& c : cases) EXPECT_EQ(_branze_z(c.given), c.want) << c.given;
}

}  // namespace
}  // namespace pellora
