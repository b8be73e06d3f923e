/*
 * Calls the access, CSRF and host guards, the index and about handlers and the welcome page
 * builder directly, with hand-built requests and no server in between. A guard answers with an
 * empty optional to let a request through, or with the reply that refuses it. Tests that need
 * settings or a database use a fixture which points the process-wide locations at a temporary
 * folder first. Most checks are tables of cases, so a new rule usually means a new row.
 */
#include "app/gateway.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/welcome_texts.h"
#include "core/paths.h"
#include "core/utf8_path.h"
#include "harness/temp_dir.h"
#include "harness/test_env.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace pellora {
namespace {

// The path is stored as given, without being parsed: a "?t=..." written into it would stay part of
// the path, so parameters belong in `query`.
Request make(const std::string& method, const std::string& path,
             std::map<std::string, std::string> headers = {},
             std::map<std::string, std::string> query = {}) {
  Request r;
  r.method = method;
  r.path = path;
  for (auto& [k, v] : headers) r.headers[k] = v;
  r.query = std::move(query);
  return r;
}

class GatewayTest : public ::testing::Test {
 protected:
  // The locations must point into the temporary folder before init_db runs, since the database
  // path is taken from them.
  void SetUp() override {
    pellora::test::set_env("XDG_CONFIG_HOME", dir_.file("config"));
    test::use_locations_in(dir_);
    init_db();
  }
  test::TempDir dir_;
};

TEST(AccessToken, IsThirtyTwoUrlSafeCharactersAndStableForTheRun) {
  const std::string& k = ACCESS_TOKEN();
  EXPECT_EQ(k.size(), 32u);
  EXPECT_EQ(k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Comparing addresses shows that both calls return the same object, not merely two equal
  // strings.
  EXPECT_EQ(&k, &ACCESS_TOKEN());
  EXPECT_EQ(APP_URL(), "http://127.0.0.1:5000/?t=" + k);
}

TEST_F(GatewayTest, AccessGuardLetsOnlyKeyHoldersThrough) {
  const std::string key = ACCESS_TOKEN();
  struct Case {
    const char* what;
    Request req;
    int status;  // 0: passes
    const char* type;
  };
  // The key is accepted from the cookie, the header or the t parameter. The near misses are the
  // key with one character more, its first 31 of 32 characters, and the right key under another
  // cookie's name. A refusal is JSON below /api/ and plain text elsewhere.
  const Case cases[] = {
      {"api without key", make("GET", "/api/state"), 403, "application/json"},
      {"page without key", make("GET", "/anything.js"), 403, "text/plain; charset=utf-8"},
      {"root answers for itself", make("GET", "/"), 0, ""},
      {"favicon is free", make("GET", "/favicon.ico"), 0, ""},
      {"cookie", make("GET", "/api/state", {{"Cookie", "a=b; pellora_key=" + key + "; c=d"}}), 0,
       ""},
      {"header", make("GET", "/api/state", {{"x-pellora-key", key}}), 0, ""},
      {"query", make("GET", "/api/state", {}, {{"t", key}}), 0, ""},
      {"wrong cookie", make("GET", "/api/state", {{"Cookie", "pellora_key=" + key + "x"}}), 403,
       "application/json"},
      {"prefix of the key", make("GET", "/api/state", {}, {{"t", key.substr(0, 31)}}), 403,
       "application/json"},
      {"key in another cookie", make("GET", "/api/state", {{"Cookie", "other=" + key}}), 403,
       "application/json"},
  };
  for (const Case& c : cases) {
    auto refusal = _access_guard(c.req);
    if (c.status == 0) {
      EXPECT_FALSE(refusal.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(refusal.has_value()) << c.what;
    EXPECT_EQ(refusal->status, c.status) << c.what;
    EXPECT_EQ(refusal->content_type, c.type) << c.what;
  }
  // The table above has already asserted that this same request is refused, so the optional can be
  // dereferenced without a check.
  auto api = _access_guard(make("GET", "/api/state"));
  EXPECT_EQ(json::parse(api->body),
            json({{"ok", false},
                  {"error",
                   "No access key. Open Pellora through the Otworz_Pellora.url shortcut or the "
                   "address shown in the starter window."},
                  {"error_kod", "no_access_key"}}));
  EXPECT_EQ(_access_guard(make("GET", "/x"))->body, "Brak klucza dostepu.");
}

// Everything after the host and port is cut off, whether it starts with a slash or a #. Input that
// lacks a scheme or a host, such as "null" or "://host", becomes an empty string.
TEST(OriginOf, ReducesUrlsToSchemeAndLowerCaseHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:5000", "http://localhost:5000"},
      {"HTTP://LOCALHOST:5000/some/page?x=1", "http://localhost:5000"},
      {"http://127.0.0.1:5000#frag", "http://127.0.0.1:5000"},
      {"null", ""},
      {"", ""},
      {"http://", ""},
      {"://host", ""},
      {"https://evil.example", "https://evil.example"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(origin_of(in), want) << in;
}

TEST(CsrfGuard, RefusesStateChangesFromForeignPages) {
  struct Case {
    const char* what;
    Request req;
    bool refused;
  };
  const Case cases[] = {
      {"GET passes", make("GET", "/api/state", {{"Origin", "http://evil.example"}}), false},
      {"HEAD passes", make("HEAD", "/api/about", {{"Origin", "http://evil.example"}}), false},
      {"non-api path", make("POST", "/other", {{"Origin", "http://evil.example"}}), false},
      {"foreign origin", make("POST", "/api/quit", {{"Origin", "http://evil.example"}}), true},
      {"foreign with port 5000",
       make("POST", "/api/quit", {{"Origin", "http://evil.example:5000"}}), true},
      {"null origin", make("POST", "/api/quit", {{"Origin", "null"}}), true},
      {"no origin, no referer", make("POST", "/api/quit"), false},
      {"allowed localhost", make("POST", "/api/quit", {{"Origin", "http://localhost:5000"}}),
       false},
      {"allowed upper case", make("POST", "/api/quit", {{"Origin", "HTTP://LOCALHOST:5000"}}),
       false},
      {"allowed ipv6", make("POST", "/api/quit", {{"Origin", "http://[::1]:5000"}}), false},
      {"https is another origin", make("POST", "/api/quit", {{"Origin", "https://127.0.0.1:5000"}}),
       true},
      {"referer used without origin",
       make("POST", "/api/quit", {{"Referer", "http://evil.example/page"}}), true},
      {"referer of our page", make("POST", "/api/quit", {{"Referer", "http://127.0.0.1:5000/"}}),
       false},
      {"own Host header",
       make("DELETE", "/api/lists/1",
            {{"Origin", "http://pellora.local:5000"}, {"Host", "Pellora.Local:5000"}}),
       false},
      {"Host not matching",
       make("POST", "/api/quit", {{"Origin", "http://a.example"}, {"Host", "b.example"}}), true},
  };
  for (const Case& c : cases) {
    auto r = _csrf_guard(c.req);
    EXPECT_EQ(r.has_value(), c.refused) << c.what;
    if (r) {
      EXPECT_EQ(r->status, 403);
      EXPECT_EQ(json::parse(r->body),
                (json{{"ok", false},
                      {"error", "Odrzucono zadanie z obcego zrodla (ochrona CSRF)."},
                      {"error_kod", "csrf_refused"}}));
    }
  }
}

// Covers the three outcomes of index: the key in the address gives a redirect that moves it into
// the cookie, the cookie gives the page, and anything else gives the welcome page with status 403.
TEST_F(GatewayTest, IndexRedirectsWithTheCookieThenServesThePage) {
  Reply redirect = index(make("GET", "/", {}, {{"t", ACCESS_TOKEN()}}));
  EXPECT_EQ(redirect.status, 302);
  // Copied into a map so that the checks do not depend on the order of the headers.
  std::map<std::string, std::string> h(redirect.headers.begin(), redirect.headers.end());
  EXPECT_EQ(h["Location"], "/");
  EXPECT_EQ(h["Set-Cookie"],
            "pellora_key=" + ACCESS_TOKEN() + "; HttpOnly; SameSite=Strict; Path=/");

  Reply page = index(make("GET", "/", {{"Cookie", "pellora_key=" + ACCESS_TOKEN()}}));
  EXPECT_EQ(page.status, 200);
  // The reply only names the file to send, so this passes without the page existing in the
  // temporary folder.
  EXPECT_EQ(page.file_path, path_join(locations().BUNDLE_DIR, locations().INDEX_FILE));

  // The welcome page speaks the interface language.
  struct Case {
    const char* lang;
    const char* title;
    const char* heading;
  };
  const Case cases[] = {
      {"pl", "<title>Pellora - brak klucza</title>", "Pellora dziala, ale to okno nie ma klucza"},
      {"en", "<title>Pellora - no key</title>", "Pellora is running, but this window has no key"},
      {"de", "<title>Pellora - kein Schlüssel</title>", "diesem Fenster fehlt der Schlüssel"},
      {"ar", "<html lang=\"ar\" dir=\"rtl\">", "لكن هذه النافذة لا تملك المفتاح"},
  };
  for (const Case& c : cases) {
    // The language is saved before each request because index gets no language from the request
    // itself.
    save_settings({{"lang", c.lang}});
    Reply welcome = index(make("GET", "/", {}, {{"t", "wrong"}}));
    EXPECT_EQ(welcome.status, 403) << c.lang;
    EXPECT_NE(welcome.body.find(c.title), std::string::npos) << c.lang;
    EXPECT_NE(welcome.body.find(c.heading), std::string::npos) << c.lang;
    EXPECT_NE(welcome.body.find(locations().DATA_DIR), std::string::npos) << c.lang;
    // The program's own Polish words stay below another language's, as a block of their own.
    const bool polish_below =
        welcome.body.find(
            "<section lang=\"pl\" dir=\"ltr\">\n<h1>Pellora dziala, ale to okno "
            "nie ma klucza</h1>") != std::string::npos;
    EXPECT_EQ(polish_below, std::string(c.lang) != "pl") << c.lang;
  }
}

// The Polish page is the one it has always been, byte for byte.
TEST(WelcomePage, PolishIsUnchanged) {
  // Binary mode keeps line endings as they are stored, so a fixture checked out with converted
  // line endings fails the comparison.
  std::ifstream f(std::string(PELLORA_FIXTURES) + "/welcome_pl.html", std::ios::binary);
  std::string want((std::istreambuf_iterator<char>(f)), {});
  // A fixture that cannot be opened reads as an empty string, and this reports it before the
  // comparison does.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(welcome_html("C:\\Users\\Dane\\Pellora", "pl"), want);
  // A language the program does not know gets the Polish page.
  EXPECT_EQ(welcome_html("C:\\Users\\Dane\\Pellora", "xx"), want);
}

// Every interface language has its page, each sentence filled in.
TEST(WelcomePage, EveryInterfaceLanguageHasItsTexts) {
  for (const char* lang : UI_LANGS) {
    SCOPED_TRACE(lang);
    const WelcomeText* found = nullptr;
    for (const WelcomeText& w : WELCOME_TEXTS())
      if (std::string(w.lang) == lang) found = &w;
    ASSERT_NE(found, nullptr);
    for (const char* part : {found->title, found->heading, found->intro, found->open_file,
                             found->in_folder, found->window, found->note})
      EXPECT_TRUE(part && *part);
    EXPECT_NE(welcome_html("/dane", lang).find(std::string("<html lang=\"") + lang + "\""),
              std::string::npos);
  }
  // The loop finds a text for each interface language; equal sizes then rule out a surplus or
  // repeated entry.
  EXPECT_EQ(WELCOME_TEXTS().size(), std::size(UI_LANGS));
}

// The expected text also fixes the order of replacement. The ampersand has to be handled first:
// done last, it would turn "&lt;" into "&amp;lt;".
TEST(WelcomePage, EscapesTheFolderName) {
  std::string html = welcome_html("C:\\Users\\<script>&", "pl");
  EXPECT_NE(html.find("C:\\Users\\&lt;script&gt;&amp;"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST_F(GatewayTest, AboutAnswersEvenWhenTheDatabaseIsUnreadable) {
  json about = json::parse(api_about(make("GET", "/api/about")).body);
  // The version, schema and language count are written out as literals, so they have to be updated
  // here whenever the program's own values change.
  EXPECT_EQ(about["version"], "7.9.5");
  EXPECT_EQ(about["schema"], 7);
  EXPECT_EQ(about["schema_expected"], 7);
  EXPECT_EQ(about["languages"], 16);
  EXPECT_EQ(about["counts"], json({{"lists", 0}, {"contacts", 0}, {"sent", 0}}));
  EXPECT_GT(about["db_size"].get<long long>(), 0);
  // A folder where the database file should be. (The file itself cannot be removed while the
  // program holds it open on Windows, so the locations move to a broken one instead.)
  Locations moved = locations();
  moved.DB_PATH = path_join(moved.DATA_DIR, "folder.db");
  std::filesystem::create_directory(path_from_utf8(moved.DB_PATH));
  // This changes the locations for the whole process. The next test of this fixture sets its own
  // again in SetUp.
  init_locations(moved);
  json broken = json::parse(api_about(make("GET", "/api/about")).body);
  // An unreadable database shows up as schema 0 and zero counts in an ordinary JSON reply, not as
  // an exception.
  EXPECT_EQ(broken["schema"], 0);
  EXPECT_EQ(broken["counts"]["lists"], 0);
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

TEST(HostGuard, OnlyTheProgramsOwnAddressIsServed) {
  struct Case {
    const char* host;
    const char* path;
    bool refused;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", "/", false},
      {"localhost:5000", "/api/state", false},
      {"LOCALHOST:5000", "/", false},
      {"evil.example:5000", "/", true},
      {"127.0.0.1.nip.io:5000", "/", true},
      {"localhost.evil:5000", "/", true},
      {"127.0.0.1", "/", true},
      {"127.0.0.1:5001", "/", true},
      {"", "/", true},
      {"127.0.0.1:5000", "http://evil.example/", true},  // absolute-form request target
  };
  for (const Case& c : cases) {
    Request r;
    r.method = "GET";
    r.path = c.path;
    // An empty string in the table means the header is not set at all, rather than set to an empty
    // value.
    if (*c.host) r.headers["Host"] = c.host;
    auto refusal = _host_guard(r, 5000);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.host << " " << c.path;
    if (refusal) {
      EXPECT_EQ(refusal->status, 403);
    }
  }
  // Here the method is left empty too, so the refusal does not depend on it.
  Request missing;
  missing.path = "/";
  EXPECT_TRUE(_host_guard(missing, 5000).has_value());
}

}  // namespace
}  // namespace pellora
