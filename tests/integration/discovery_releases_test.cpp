// The place-data manifest and release against a local web server standing in for the manifest
// address and the bucket: failures of every kind, unsafe values, switching search off, the
// release listing and both caches (on a clock the test moves), and the settings route dropping
// the manifest cache. The guard refuses loopback by design, so 127.0.0.1 alone counts as public.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/settings_api.h"
#include "core/clock.h"
#include "core/dns.h"
#include "discovery/business_search.h"
#include "discovery/releases.h"
#include "discovery/releases_internal.h"
#include "harness/free_port.h"
#include "harness/place_data.h"
#include "harness/temp_dir.h"
#include "harness/web/hostile_web_server.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "writing/address_guard_internal.h"

namespace pellora {
namespace {

using nlohmann::json;
using test::HostileWebServer;
using test::WebReply;
using test::WebRequest;

// The two dated prefixes are release candidates, while the bare "release/" and "release/latest/"
// entries must be passed over. The newest date, 2026-08-19.0, is also the built-in fallback, so
// only a different date in the listing can show that the listing was really read.
const char* const kListing =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name>"
    "<Prefix>release/</Prefix><Delimiter>/</Delimiter>"
    "<CommonPrefixes><Prefix>release/2026-07-22.0/</Prefix></CommonPrefixes>"
    "<CommonPrefixes><Prefix>release/2026-08-19.0/</Prefix></CommonPrefixes>"
    "<CommonPrefixes><Prefix>release/latest/</Prefix></CommonPrefixes></ListBucketResult>";

// The body is neither JSON nor a listing, so the code alone decides the outcome. status(404) sends
// the status line "HTTP/1.1 404 X".
WebReply status(int code) {
  WebReply r = WebReply::page("no", "text/plain");
  r.status = "HTTP/1.1 " + std::to_string(code) + " X";
  return r;
}

// Joins the code under test to a scripted server through hooks. A test sets replies_ by path,
// moves clock_ by hand and reads back the collected log lines and the server's request list. The
// server's handler and the log hook share mu_ with the test body.
class ReleasesTest : public ::testing::Test {
 protected:
  ReleasesTest()
      : server_([this](const WebRequest& req) { return answer(req); }), clock_(1.9e9, 0) {}

  // The locations are pointed at the temporary folder before init_db, so the database is created
  // there. The manifest address is left unset here, so a test that wants the remote manifest calls
  // use_manifest_address itself.
  void SetUp() override {
    test::use_locations_in(dir_);
    init_db();
    replies_["/manifest.json"] = status(404);
    replies_["/bucket/"] = WebReply::page(kListing, "application/xml");
    install_hooks("127.0.0.1", server_.base() + "/bucket/");
  }
  // The installed hooks hold a pointer to clock_ and a lambda capturing this, so the reset has to
  // run while the fixture still exists.
  void TearDown() override { _ov_reset(); }

  // The host in exempt is the one the guard lets through although it is private. Tests call this
  // again to swap the guard or the bucket after SetUp has installed the defaults.
  void install_hooks(const std::string& exempt, const std::string& bucket) {
    OvHooks h;
    h.clock = &clock_;
    h.guard = AddressGuardInternal::make(system_resolver(), exempt);
    h.bucket_endpoint = bucket;
    h.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(mu_);
      log_.push_back(line);
    };
    _ov_set_hooks(std::move(h));
  }

  // Looks the reply up by path without the query, so "/bucket/?list-type=2" finds "/bucket/". With
  // no '?' in the target, find gives npos and substr keeps the whole string. The reply is copied
  // while the lock is held, because serve may replace the entry at any moment.
  WebReply answer(const WebRequest& req) {
    std::lock_guard<std::mutex> g(mu_);
    std::string path = req.target.substr(0, req.target.find('?'));
    auto it = replies_.find(path);
    return it == replies_.end() ? status(404) : it->second;
  }
  // Changes what the next request gets. A manifest or release already cached stays in use until it
  // expires or is forgotten, so tests that swap replies also move the clock or call a forget
  // function.
  void serve(const std::string& path, WebReply reply) {
    std::lock_guard<std::mutex> g(mu_);
    replies_[path] = std::move(reply);
  }
  void serve_manifest(const json& body) {
    serve("/manifest.json", WebReply::page(body.dump(), "application/json"));
  }
  void use_manifest_address() {
    save_settings({{"overture_manifest_url", server_.base() + "/manifest.json"}});
  }
  // Counts from the start of the test, with redirect hops included and queries ignored. Expected
  // numbers therefore add up over all the steps of a test.
  int requests_to(const std::string& path) const {
    int n = 0;
    for (const WebRequest& r : server_.requests())
      if (r.target.substr(0, r.target.find('?')) == path) ++n;
    return n;
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
  }
  // Takes a copy, so the caller can still read the state afterwards. What remains should equal the
  // built-in manifest whenever nothing remote was accepted.
  static json without_state(json man) {
    man.erase("_zdalny");
    return man;
  }

  test::TempDir dir_;
  std::mutex mu_;
  std::map<std::string, WebReply> replies_;
  std::vector<std::string> log_;
  // Declared after mu_, replies_ and log_, which its handler or the hooks use. Members are
  // destroyed in reverse order, so the server goes first and a late request cannot touch a
  // destroyed map or mutex.
  HostileWebServer server_;
  FixedClock clock_;
};

TEST_F(ReleasesTest, WithoutAnAddressTheBuiltInManifestIsUsed) {
  json man = overture_manifest();
  EXPECT_EQ(man["_zdalny"], "");
  EXPECT_EQ(without_state(man), OVERTURE_MANIFEST_WBUDOWANY());
  EXPECT_EQ(server_.connections(), 0);
  EXPECT_TRUE(log().empty());
}

TEST_F(ReleasesTest, BuiltInManifestHoldsEveryKey) {
  // The reference is const, and operator[] on a const json must not be given a missing key. A key
  // dropped from the built-in manifest can therefore stop the test on an assertion instead of
  // giving a plain mismatch.
  const json& man = OVERTURE_MANIFEST_WBUDOWANY();
  EXPECT_EQ(man["manifest_version"], 1);
  EXPECT_EQ(man["release"], "auto");
  EXPECT_EQ(man["fallback_release"], "2026-08-19.0");
  EXPECT_EQ(man["places_path"], "theme=places/type=place/*.parquet");
  EXPECT_EQ(man["divisions_path"], "theme=divisions/type=division_area/*.parquet");
  EXPECT_EQ(man["division_subtypes"], json({"country", "region", "county", "locality"}));
  EXPECT_EQ(man["pola"]["kategoria"], "categories.primary");
  EXPECT_EQ(man["pola"]["miasto"], "addresses[1].locality");
  // Fatal on purpose: the indexes 0 and 39 below are valid only when the array has all 40 entries.
  ASSERT_EQ(man["branze"].size(), 40u);
  EXPECT_EQ(man["branze"][0],
            json({{"kod", "bakery"}, {"pl", "Piekarnia / cukiernia"}, {"en", "Bakery"}}));
  EXPECT_EQ(man["branze"][39]["kod"], "business_manufacturing_and_supply");
  for (const json& b : man["branze"]) EXPECT_FALSE(b["pl"].get<std::string>().empty());
}

TEST_F(ReleasesTest, RemoteFailuresKeepTheBuiltInValues) {
  // The brackets are never closed, so this is invalid JSON whatever nesting depth the parser
  // accepts.
  std::string deep(200, '[');
  // A version that is 0, missing or an empty string means the reply is no manifest at all. Its
  // "disabled": true must then be ignored as well, which the comparison with the built-in values
  // confirms.
  struct Case {
    WebReply reply;
    const char* zdalny;
    const char* type;
  } cases[] = {
      {status(404), "blad: odpowiedz 404", "HttpStatus"},
      {status(500), "blad: odpowiedz 500", "HttpStatus"},
      {WebReply::page("<html>hello</html>"), "blad: plik nie jest manifestem", "NotManifest"},
      {WebReply::page("{\"manifest_version\": 0, \"disabled\": true}"),
       "blad: plik nie jest manifestem", "NotManifest"},
      {WebReply::page("{\"disabled\": true}"), "blad: plik nie jest manifestem", "NotManifest"},
      {WebReply::page("[1, 2]"), "blad: plik nie jest manifestem", "NotManifest"},
      {WebReply::page("{\"manifest_version\": \"\"}"), "blad: plik nie jest manifestem",
       "NotManifest"},
      {WebReply::page(deep), "blad: plik nie jest manifestem", "NotManifest"},
  };
  use_manifest_address();
  for (const Case& c : cases) {
    serve("/manifest.json", c.reply);
    // Failures are cached like successes, and the clock stands still here. Without this call every
    // later case would see the result of the first.
    overture_forget_manifest();
    {
      std::lock_guard<std::mutex> g(mu_);
      // Cleared for each case because the check below expects exactly one line, with no leftovers
      // from the case before.
      log_.clear();
    }
    json man = overture_manifest();
    // The same failure is told twice: the manifest carries a readable reason, and the log line
    // names just the kind of error.
    EXPECT_EQ(man["_zdalny"], c.zdalny) << c.reply.body.substr(0, 40);
    EXPECT_EQ(without_state(man), OVERTURE_MANIFEST_WBUDOWANY());
    EXPECT_EQ(log(), std::vector<std::string>{std::string("overture: manifest z sieci "
                                                          "niedostepny (") +
                                              c.type + ")"});
  }
}

TEST_F(ReleasesTest, AnAddressTheGuardRefusesIsNeverAsked) {
  install_hooks("", server_.base() + "/bucket/");  // loopback is private again
  use_manifest_address();
  std::string url = server_.base() + "/manifest.json";
  // The expected text comes from a guard built with the same settings, so the test follows the
  // guard's wording instead of repeating it.
  std::optional<std::string> reason =
      AddressGuardInternal::make(system_resolver(), "").check_url(url);
  ASSERT_TRUE(reason.has_value());
  json man = overture_manifest();
  EXPECT_EQ(man["_zdalny"], "blad: " + *reason);
  EXPECT_EQ(server_.connections(), 0);
  EXPECT_EQ(log(),
            std::vector<std::string>{"overture: manifest z sieci niedostepny (AddressRefused)"});
}

TEST_F(ReleasesTest, RedirectsAreFollowedAndEachHopChecked) {
  use_manifest_address();
  serve("/m2.json", WebReply::page("{\"manifest_version\": 1, \"notice\": \"moved\"}"));
  serve("/manifest.json", WebReply::redirect(302, "/m2.json"));
  json man = overture_manifest();
  EXPECT_EQ(man["_zdalny"], "ok");
  EXPECT_EQ(man["notice"], "moved");

  const std::string inside = "http://10.1.2.3/manifest.json";
  std::optional<std::string> reason =
      AddressGuardInternal::make(system_resolver(), "127.0.0.1").check_url(inside);
  ASSERT_TRUE(reason.has_value());
  serve("/manifest.json", WebReply::redirect(301, inside));
  overture_forget_manifest();
  EXPECT_EQ(overture_manifest()["_zdalny"], "blad: " + *reason);

  // The address redirects to itself, so following must stop at a limit. The last 302 is then
  // reported like any other unexpected status.
  serve("/manifest.json", WebReply::redirect(302, "/manifest.json"));
  overture_forget_manifest();
  EXPECT_EQ(overture_manifest()["_zdalny"], "blad: odpowiedz 302");
  // One request for the successful redirect, one for the refused one, and six for the loop: the
  // first request and five followed redirects.
  EXPECT_EQ(requests_to("/manifest.json"), 1 + 1 + 6);
}

TEST_F(ReleasesTest, NoConnectionSaysSo) {
  // Nothing should be listening on this port, so the connection fails before there is any HTTP
  // status to report.
  int closed = test::free_loopback_port();
  save_settings(
      {{"overture_manifest_url", "http://127.0.0.1:" + std::to_string(closed) + "/manifest.json"}});
  json man = overture_manifest();
  EXPECT_EQ(man["_zdalny"], "blad: nie udalo sie polaczyc");
  EXPECT_EQ(log(),
            std::vector<std::string>{"overture: manifest z sieci niedostepny (ConnectionFailed)"});
}

TEST_F(ReleasesTest, UnsafeRemoteValuesAreReplaced) {
  const json& builtin = OVERTURE_MANIFEST_WBUDOWANY();
  json branze = json::array({{{"kod", "bakery"}, {"pl", "Piekarnia"}, {"en", "Bakery"}}});
  // Each case sends a single key and names the value expected after checking. Bad text, a slash in
  // the date or a number instead of a string gives way to the built-in value, while " 2026-09-17.0
  // " is accepted with its spaces trimmed.
  struct Case {
    json remote;
    const char* key;
    json want;
  } cases[] = {
      {{{"release", "2026-09-17.0'; DROP TABLE x"}}, "release", "auto"},
      {{{"release", "2026/09/17.0"}}, "release", "auto"},
      {{{"release", 20260917}}, "release", "auto"},
      {{{"release", " 2026-09-17.0 "}}, "release", "2026-09-17.0"},
      {{{"fallback_release", "latest"}}, "fallback_release", builtin["fallback_release"]},
      {{{"fallback_release", "2026-05-01.3"}}, "fallback_release", "2026-05-01.3"},
      {{{"places_path", "theme=places/*.parquet'); SELECT 1; --"}},
       "places_path",
       builtin["places_path"]},
      {{{"places_path", "theme=places/type=place/part-*.parquet"}},
       "places_path",
       "theme=places/type=place/part-*.parquet"},
      {{{"divisions_path", "a b/*.parquet"}}, "divisions_path", builtin["divisions_path"]},
      {{{"pola", {{"nazwa", "names.common[2].value"}, {"email", "emails[1]"}}}},
       "pola",
       json({{"nazwa", "names.common[2].value"}, {"email", "emails[1]"}})},
      // One bad expression and the whole remote mapping gives way to the built-in one.
      {{{"pola", {{"nazwa", "names.primary"}, {"email", "emails[1] OR 1=1"}}}},
       "pola",
       builtin["pola"]},
      {{{"pola", {{"nazwa", "names..primary"}}}}, "pola", builtin["pola"]},
      {{{"pola", {{"nazwa", "names[x]"}}}}, "pola", builtin["pola"]},
      {{{"pola", "names.primary"}}, "pola", builtin["pola"]},
      {{{"branze", branze}}, "branze", branze},
      {{{"skorowidz_url", "https://example.org/place-index.json"}},
       "skorowidz_url",
       "https://example.org/place-index.json"},
  };
  use_manifest_address();
  for (const Case& c : cases) {
    json remote = c.remote;
    // Without a version the whole reply would be rejected as no manifest, and the check of the
    // single value would not be reached.
    remote["manifest_version"] = 1;
    serve_manifest(remote);
    overture_forget_manifest();
    json man = overture_manifest();
    // One bad value does not spoil the manifest: the state stays "ok" and that value alone is
    // replaced.
    EXPECT_EQ(man["_zdalny"], "ok") << remote.dump();
    EXPECT_EQ(man[c.key], c.want) << remote.dump();
  }
  EXPECT_EQ(log().back(), "overture: manifest pobrany z sieci");
}

TEST_F(ReleasesTest, DisabledSwitchesSearchOff) {
  struct Case {
    json notice;
    const char* want;
  } cases[] = {
      {"Przerwa techniczna do piatku.", "Przerwa techniczna do piatku."},
      {"", "Wyszukiwanie firm jest chwilowo wylaczone przez dostawce danych."},
      {nullptr, "Wyszukiwanie firm jest chwilowo wylaczone przez dostawce danych."},
  };
  use_manifest_address();
  for (const Case& c : cases) {
    json remote = {{"manifest_version", 1}, {"disabled", true}};
    // A null notice stands for a key that is not sent. A missing notice and an empty one must both
    // give the standard text, so the user always gets a reason.
    if (!c.notice.is_null()) remote["notice"] = c.notice;
    serve_manifest(remote);
    overture_forget_manifest();
    EXPECT_EQ(overture_dostepne(), std::make_pair(false, std::string(c.want))) << remote.dump();
  }
  // A notice alone does not switch search off, and it is not passed on as a reason while search is
  // available.
  serve_manifest({{"manifest_version", 1}, {"disabled", false}, {"notice", "x"}});
  overture_forget_manifest();
  EXPECT_EQ(overture_dostepne(), std::make_pair(true, std::string()));
}

TEST_F(ReleasesTest, NamedReleaseIsUsedWithoutListing) {
  use_manifest_address();
  // A concrete release in place of "auto" settles the question, so the bucket listing is not
  // needed.
  serve_manifest({{"manifest_version", 1}, {"release", "2026-09-17.0"}});
  EXPECT_EQ(overture_release(), "2026-09-17.0");
  EXPECT_EQ(overture_base(), "s3://overturemaps-us-west-2/release/2026-09-17.0");
  EXPECT_EQ(requests_to("/bucket/"), 0);
}

TEST_F(ReleasesTest, ListingGivesTheNewestReleaseForADay) {
  EXPECT_EQ(overture_release(), "2026-08-19.0");
  // Fatal, because back() on the next line needs at least one recorded request.
  ASSERT_EQ(requests_to("/bucket/"), 1);
  std::string target = server_.requests().back().target;
  // The parameters are looked for one by one, so their order in the query does not matter. The
  // slashes must arrive encoded as %2F.
  for (const char* key : {"list-type=2", "prefix=release%2F", "delimiter=%2F"})
    EXPECT_NE(target.find(key), std::string::npos) << target;

  // The new prefix comes after the closing tag, so the reply is no longer well-formed XML. The
  // release must still be found, which a strict XML parser would prevent.
  serve("/bucket/", WebReply::page(std::string(kListing) + "<Prefix>release/2026-10-01.0/</Prefix>",
                                   "application/xml"));
  clock_.advance(23 * 3600.0);
  EXPECT_EQ(overture_release(), "2026-08-19.0");  // cached
  EXPECT_EQ(requests_to("/bucket/"), 1);
  // 23 + 2 hours make 25 since the listing was fetched, past the one-day limit, so the bucket is
  // asked a second time.
  clock_.advance(2 * 3600.0);
  EXPECT_EQ(overture_release(), "2026-10-01.0");
  EXPECT_EQ(requests_to("/bucket/"), 2);
  EXPECT_EQ(overture_base(), "s3://overturemaps-us-west-2/release/2026-10-01.0");
  EXPECT_TRUE(log().empty());
}

TEST_F(ReleasesTest, ListingWithoutReleasesOrWithAnErrorGivesTheFallbackSilently) {
  struct Case {
    WebReply reply;
  } cases[] = {{status(403)},
               {WebReply::page("<Prefix>release/latest/</Prefix>")},
               {WebReply::page("not xml")}};
  // The server does answer in all these cases, but names no usable release. That gives the
  // fallback without a log line, unlike a failed connection, which is logged.
  for (const Case& c : cases) {
    serve("/bucket/", c.reply);
    overture_forget_release();
    EXPECT_EQ(overture_release(), OVERTURE_FALLBACK_RELEASE) << c.reply.body;
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(ReleasesTest, NetworkOffGivesTheFallbackForADay) {
  int closed = test::free_loopback_port();
  install_hooks("127.0.0.1", "http://127.0.0.1:" + std::to_string(closed) + "/");
  use_manifest_address();
  // The fallback differs from the built-in one, which shows that the remote manifest's value is
  // used when the listing cannot be reached.
  serve_manifest({{"manifest_version", 1}, {"fallback_release", "2026-05-01.0"}});
  const std::string line =
      "overture: nie ustalono najnowszego wydania (ConnectionFailed), uzywam 2026-05-01.0";
  EXPECT_EQ(overture_release(), "2026-05-01.0");
  EXPECT_EQ(log(), (std::vector<std::string>{"overture: manifest pobrany z sieci", line}));
  clock_.advance(12 * 3600.0 - 1);
  EXPECT_EQ(overture_release(), "2026-05-01.0");
  EXPECT_EQ(log().size(), 2u);  // not asked again
  // The two steps add up to 24 hours and one second, just past the day for which the failed lookup
  // was remembered. The lookup fails again and writes its line a second time.
  clock_.advance(12 * 3600.0 + 2);
  EXPECT_EQ(overture_release(), "2026-05-01.0");
  // One copy is kept because each call to log() returns a new vector, and begin and end must come
  // from the same one. Counting the line leaves room for the manifest, also expired by now, to log
  // its own.
  std::vector<std::string> lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
}

TEST_F(ReleasesTest, ManifestIsReusedForTwelveHours) {
  use_manifest_address();
  serve_manifest({{"manifest_version", 1}, {"notice", "A"}});
  EXPECT_EQ(overture_manifest()["notice"], "A");
  serve_manifest({{"manifest_version", 1}, {"notice", "B"}});
  clock_.advance(11 * 3600.0);
  EXPECT_EQ(overture_manifest()["notice"], "A");
  EXPECT_EQ(requests_to("/manifest.json"), 1);
  // At 13 hours the copy fetched at the start has expired. The new fetch starts its own twelve
  // hours, so the next step of 13 hours expires that one too.
  clock_.advance(2 * 3600.0);
  EXPECT_EQ(overture_manifest()["notice"], "B");
  EXPECT_EQ(requests_to("/manifest.json"), 2);
  // A failure is cached as well: retried only after twelve hours.
  serve("/manifest.json", status(503));
  clock_.advance(13 * 3600.0);
  EXPECT_EQ(overture_manifest()["_zdalny"], "blad: odpowiedz 503");
  serve_manifest({{"manifest_version", 1}, {"notice", "C"}});
  EXPECT_EQ(overture_manifest()["_zdalny"], "blad: odpowiedz 503");
  EXPECT_EQ(requests_to("/manifest.json"), 3);
}

TEST_F(ReleasesTest, SavingTheAddressDropsTheManifestCache) {
  // This first call leaves the built-in result in the cache. The clock does not move afterwards,
  // so the new notice can appear only if the settings route drops that cache.
  EXPECT_EQ(overture_manifest()["_zdalny"], "");
  serve_manifest({{"manifest_version", 1}, {"notice", "nowy"}});
  Request req;
  req.method = "POST";
  req.path = "/api/settings";
  req.body = json({{"overture_manifest_url", server_.base() + "/manifest.json"}}).dump();
  Reply reply = api_settings(req);
  ASSERT_EQ(reply.status, 200) << reply.body;
  json man = overture_manifest();
  EXPECT_EQ(man["_zdalny"], "ok");
  EXPECT_EQ(man["notice"], "nowy");
}

// The search through a local copy, with the field mapping from a remote manifest.
class RemoteMappingTest : public ReleasesTest {
 protected:
  // The base SetUp goes first because save_settings needs the database it creates. Both settings
  // are in place before any test asks for the manifest, so nothing older is cached.
  void SetUp() override {
    ReleasesTest::SetUp();
    Result<std::string> rel = test::write_place_release(data_.file("copy"));
    ASSERT_TRUE(rel.ok()) << rel.message();
    save_settings({{"overture_local_release", rel.value()},
                   {"overture_manifest_url", server_.base() + "/manifest.json"}});
  }
  // Supplies the boundary from the test's known shapes, so the search does not depend on another
  // way of finding it.
  static Result<PlaceBoundary> lookup(const std::string& id) {
    test::KnownBoundary b = test::known_boundary(id);
    return PlaceBoundary{b.wkb, b.x0, b.y0, b.x1, b.y1};
  }
  test::TempDir data_;
};

TEST_F(RemoteMappingTest, CategoryConditionUsesTheMappedExpression) {
  // Starts from a full copy because a remote mapping replaces the built-in one as a whole. Sending
  // the changed field alone would lose the others.
  json pola = OVERTURE_MANIFEST_WBUDOWANY()["pola"];
  pola["kategoria"] = "categories.alternate[1]";
  serve_manifest({{"manifest_version", 1}, {"pola", pola}});
  Result<SearchOutcome> r =
      overture_szukaj("div-square", {"local_business"}, true, 100, false, lookup);
  ASSERT_TRUE(r.ok()) << r.message();
  // A set, so the order of the rows does not matter. The sector check in the loop shows that each
  // row reports the code matched through the mapped expression.
  std::set<std::string> names;
  for (const json& row : r->rows) {
    names.insert(row["company"].get<std::string>());
    EXPECT_EQ(row["sector"], "local_business");
  }
  EXPECT_EQ(names, (std::set<std::string>{"Firma sq-bakery-1", "Firma sq-rest-1", "Firma sq-cafe-1",
                                          "Firma sq-straddle-in"}));
  // With the mapped expression, the primary codes no longer match anything.
  Result<SearchOutcome> primary =
      overture_szukaj("div-square", {"bakery"}, true, 100, true, lookup);
  ASSERT_TRUE(primary.ok()) << primary.message();
  EXPECT_EQ(primary->ile, 0);
}

TEST_F(RemoteMappingTest, MissingColumnIsNamedPlainly) {
  // These expressions are well formed, so the manifest accepts them and the fault shows only when
  // the search runs. The phone case shows that a column outside the category condition is checked
  // too.
  struct Case {
    const char* key;
    const char* expression;
  } cases[] = {
      {"kategoria", "categories.main"},
      {"kategoria", "sectors.primary"},
      {"telefon", "phone_numbers[1]"},
  };
  for (const Case& c : cases) {
    json pola = OVERTURE_MANIFEST_WBUDOWANY()["pola"];
    pola[c.key] = c.expression;
    serve_manifest({{"manifest_version", 1}, {"pola", pola}});
    overture_forget_manifest();
    Result<SearchOutcome> r = overture_szukaj("div-square", {"bakery"}, true, 100, false, lookup);
    ASSERT_FALSE(r.ok()) << c.expression;
    EXPECT_EQ(r.message(), std::string("brak kolumny ") + c.expression);
  }
}

TEST_F(RemoteMappingTest, RemoteFilesWithoutRemoteSupportFailPlainly) {
  // Back on the bucket: this machine has no network, so the remote-file extension cannot load.
  save_settings({{"overture_local_release", ""}});
  // Naming the release avoids the bucket listing, so the failure comes from reading the remote
  // files and not from looking up the newest release.
  serve_manifest({{"manifest_version", 1}, {"release", "2026-09-17.0"}});
  overture_forget_manifest();
  Result<SearchOutcome> r = overture_szukaj("div-square", {"bakery"}, true, 100, true, lookup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "brak rozszerzenia httpfs do plikow zdalnych");
}

}  // namespace
}  // namespace pellora
