// Website reading against a hostile web server on loopback: redirect chains and loops, a name
// that answers the guard with a public address and the connection with a private one, huge and
// compressed bodies, wrong types and charsets, cookies across hops, time-outs and TLS.
// The guard refuses loopback by design, so these tests let 127.0.0.1 alone count as public.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>

#include "core/text.h"
#include "harness/dns/fake_resolver.h"
#include "harness/loopback.h"
#include "harness/temp_dir.h"
#include "harness/web/hostile_web_server.h"
#include "writing/address_guard_internal.h"
#include "writing/page_reader_internal.h"

namespace pellora {
namespace {

using test::HostileWebServer;
using test::WebReply;
using test::WebRequest;

// Pure ASCII, so the digest comes out the same under whatever charset the page is read, and long
// enough to pass the reader's check for too little text.
const std::string kArticle =
    "<html><head><title>Stolarnia Nowak</title>"
    "<meta name=\"description\" content=\"Meble na wymiar z litego drewna\"></head>"
    "<body><h1>O nas</h1><p>Od 1990 roku robimy szafy, stoly i kuchnie.</p></body></html>";
// The digest is the title, then the meta description, then the text of the whole document. The
// title belongs to that text as well, which is why it stands here twice.
const std::string kArticleDigest =
    "Stolarnia Nowak Meble na wymiar z litego drewna Stolarnia Nowak O nas Od 1990 roku robimy "
    "szafy, stoly i kuchnie.";

// The gzip format, or with `zlib_format` the zlib stream that "deflate" names in HTTP.
std::string gzip(const std::string& data, bool zlib_format = false) {
  // Zeroed fields leave zalloc and zfree null, which tells zlib to use its own allocator.
  z_stream z{};
  // A window of 15 bits alone gives the zlib wrapper. Adding 16 asks for the gzip header and
  // trailer instead, so both forms carry the same deflate data inside.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, zlib_format ? 15 : 15 + 16, 9,
               Z_DEFAULT_STRATEGY);
  // The bound depends on the settings given to deflateInit2, so it is asked for after that call. A
  // buffer of this size lets one deflate call with Z_FINISH write the whole stream, with no loop.
  std::string out(deflateBound(&z, data.size()), '\0');
  // zlib's input pointer is not const by default, but deflate only reads through it, so casting
  // const away changes nothing in the caller's string.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // The bound is larger than the real output. Without the cut the body would end in zero bytes
  // that are no part of the compressed stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The server's whole site, chosen by the exact target with its query string. The reply depends
// only on the target and the port, so tests can ask in any order, and a target not listed falls
// through to the 404 at the end. The port is needed because redirects to another host must name it
// to lead back to this server.
WebReply page_for(const WebRequest& req, int port) {
  const std::string& t = req.target;
  const std::string self = "http://127.0.0.1:" + std::to_string(port);
  if (t == "/article") return WebReply::page(kArticle);
  // /chain/<n>: n redirects to new addresses before the page.
  if (t.rfind("/chain/", 0) == 0) {
    // The prefix has 7 characters, so "/chain/5" leaves 5. It redirects to /chain/4 and so on down
    // to /chain/0, which is the article.
    int n = std::stoi(t.substr(7));
    if (n == 0) return WebReply::page(kArticle);
    // Odd numbers answer 302 and even ones 301, so one chain covers both. Each address in it is
    // new, so only the limit on redirects can stop the chain, not the check for loops.
    return WebReply::redirect(n % 2 ? 302 : 301, self + "/chain/" + std::to_string(n - 1));
  }
  if (t == "/loop") return WebReply::redirect(302, "/loop");
  // Two addresses that point at each other: the loop shows only on the second redirect, whose
  // target was already visited, unlike /loop, which names itself at once.
  if (t == "/ping") return WebReply::redirect(307, "/pong");
  if (t == "/pong") return WebReply::redirect(308, "/ping");
  if (t == "/empty-location") return WebReply::redirect(302, "");
  // Resolved against /dir/start this becomes /dir/next?x=1. Dropping the directory or the query
  // would end in the 404 below.
  if (t == "/dir/start") return WebReply::redirect(303, "next?x=1");
  if (t == "/dir/next?x=1") return WebReply::page(kArticle);
  if (t == "/to-private") return WebReply::redirect(302, "http://10.1.2.3/admin");
  if (t == "/to-metadata") return WebReply::redirect(301, "http://169.254.169.254/latest/");
  // This address and the next one carry the server's own port, so a refusal must come from the
  // guard's view of the host and not from a port where nobody listens.
  if (t == "/to-localhost")
    return WebReply::redirect(302, "http://localhost:" + std::to_string(port) + "/article");
  if (t == "/to-other-loopback")
    return WebReply::redirect(302, "http://127.0.0.2:" + std::to_string(port) + "/article");
  if (t == "/to-ftp") return WebReply::redirect(302, "ftp://firma.example/plik");
  if (t == "/to-rebinding")
    return WebReply::redirect(302, "http://rebind.example:" + std::to_string(port) + "/article");
  // The cookie's path is the root, so it applies to /cookie/check too. That target answers with or
  // without the cookie; the test looks at the recorded request header instead.
  if (t == "/cookie/set") {
    WebReply r = WebReply::redirect(302, "/cookie/check");
    r.headers.push_back("Set-Cookie: sid=abc123; Path=/");
    return r;
  }
  if (t == "/cookie/check") return WebReply::page(kArticle);
  // A redirect status laid over an ordinary page, with no Location added. The reader reports it as
  // an HTTP error 302, not as a redirect without a target, which is the case of /empty-location.
  if (t == "/no-location") {
    WebReply r = WebReply::page(kArticle);
    r.status = "HTTP/1.1 302 Found";
    return r;
  }
  if (t == "/missing") {
    WebReply r = WebReply::page(kArticle);
    r.status = "HTTP/1.1 404 Not Found";
    return r;
  }
  // A success code other than 200, with a readable body: the reader is expected to refuse it like
  // an error.
  if (t == "/accepted") {
    WebReply r = WebReply::page(kArticle);
    r.status = "HTTP/1.1 203 Non-Authoritative Information";
    return r;
  }
  if (t == "/pdf") return WebReply::page("%PDF-1.4 ...", "application/pdf");
  if (t == "/capitals") return WebReply::page(kArticle, "TEXT/HTML");
  if (t == "/plain")
    return WebReply::page("Zwykly tekst bez znacznikow, ale dosc dlugi, by go przeczytac.",
                          "text/plain");
  // Built without the page helper, so that no content type is set; the reader then shows the type
  // as "?".
  if (t == "/untyped") {
    WebReply r;
    r.body = kArticle;
    return r;
  }
  // The byte E9 is e with an acute accent in Latin-1 and is not valid UTF-8 before a space. No
  // charset is named, so the expected digest, with C3 A9 in its place, shows that the reader falls
  // back to Latin-1.
  if (t == "/latin1")
    return WebReply::page(
        "<title>Caf\xE9 \"Zielona\"</title><p>Kawa, herbata i ciasta domowe od rana.</p>",
        "text/html");
  // The literal is split after \x82 because a hex escape takes in every hex digit that follows:
  // joined up, the letters "ad" would become part of the escape.
  if (t == "/utf8")
    return WebReply::page(
        "<title>Pi\xC3\xB3rko</title><p>Zak\xC5\x82"
        "ad introligatorski w \xC5\x81odzi i okolicach od 1990.</p>",
        "text/html; charset=UTF-8");
  if (t == "/klingon") return WebReply::page(kArticle, "text/html; charset=klingon-42");
  if (t == "/title-only")
    return WebReply::page("<html><title>Dwadziescia znakow ab</title></html>");
  // Covers script and style content, tag names in capitals and entities. Named entities in lower
  // case turn into a space, so "tak&eacute;e" gives "tak e", while the numeric &#8364; and the
  // capitalised &Eacute; stay as written.
  if (t == "/markup")
    return WebReply::page(
        "<title>Piekarnia</title><style>p{color:red}</style><script>document.write('x')</script>"
        "<p>Chleb &amp; bulki&nbsp;codziennie, tak&eacute;e &#8364; i &Eacute;clair.</p>"
        "<SCRIPT>var secret = 1;</SCRIPT><p>Zapraszamy od poniedzialku do soboty.</p>");
  if (t == "/huge") {
    WebReply r = WebReply::page(std::string(1 << 20, 'x'), "text/plain");
    r.repeat = 5;  // 5 MB
    return r;
  }
  // The same 5 MB with no length stated, so the reader can stop only by counting what arrives.
  if (t == "/huge-unsized") {
    WebReply r = WebReply::page(std::string(1 << 20, 'x'), "text/plain");
    r.repeat = 5;
    r.no_length = true;
    return r;
  }
  if (t == "/gzip-bomb") {
    // Static, so the 64 MB are compressed once, on the first request. Deflate shrinks such a run
    // about a thousandfold, to well under the cap, so the cap holds only if it counts unpacked
    // bytes.
    static const std::string kBomb = gzip(std::string(64u << 20, 'x'));  // 64 MB unpacked
    WebReply r = WebReply::page(kBomb, "text/plain");
    r.headers.push_back("Content-Encoding: gzip");
    return r;
  }
  if (t == "/gzip-page") {
    WebReply r = WebReply::page(gzip(kArticle));
    r.headers.push_back("Content-Encoding: gzip");
    return r;
  }
  if (t == "/deflate-page") {
    WebReply r = WebReply::page(gzip(kArticle, true));
    r.headers.push_back("Content-Encoding: deflate");
    return r;
  }
  // The header promises gzip and the body is plain text: the reader must report bad compression
  // and not pass the raw bytes on as the page.
  if (t == "/broken-gzip") {
    WebReply r = WebReply::page("this is not compressed at all, whatever the header says");
    r.headers.push_back("Content-Encoding: gzip");
    return r;
  }
  WebReply r = WebReply::page("not here");
  r.status = "HTTP/1.1 404 Not Found";
  return r;
}

// Ties a fake resolver, the fetch settings and a running server together. A test may still add
// names to dns_ or change setup_ in its body, since both are used when a page is fetched.
class PageReaderTest : public ::testing::Test {
 protected:
  // The handler asks for the port when a request comes in, not here, where server_ is still being
  // built.
  PageReaderTest()
      : server_([this](const WebRequest& req) { return page_for(req, server_.port()); }) {
    // A name no test answers for is unknown, so that no look-up ever leaves the machine.
    dns_.fallback = test::no_name();
    dns_.set("firma.example", test::found("93.184.216.34"));
    setup_.guard = AddressGuardInternal::make(dns_, "127.0.0.1");
  }

  // The path is appended to the server's base address. The defaults of 6000 characters and a
  // timeout of 8 suit the ordinary cases; the size tests raise the first so that it does not cut
  // the text before the byte cap does.
  PageText fetch(const std::string& path, size_t max_chars = 6000, int timeout = 8) {
    return fetch_page_text_with(setup_, server_.base() + path, timeout, max_chars);
  }
  // Gives a successful fetch a printable value too, so a test that expected a refusal shows
  // "(digest)" instead of reading an empty optional.
  static std::string reason(const PageText& p) { return p.reason.value_or("(digest)"); }

  test::FakeResolver dns_;
  PageFetchSetup setup_;
  // Declared last, so it is built after the resolver and the settings and destroyed before them.
  HostileWebServer server_;
};

TEST_F(PageReaderTest, ReadsAPageIntoItsDigestWithTheFixedUserAgent) {
  PageText p = fetch("/article");
  ASSERT_TRUE(p.text) << reason(p);
  EXPECT_EQ(*p.text, kArticleDigest);
  EXPECT_FALSE(p.reason);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  // Header names are looked up in lower case. A missing header reads as an empty string through
  // this operator, so the comparison fails instead of throwing.
  EXPECT_EQ(reqs[0].headers["user-agent"], "Mozilla/5.0 (compatible; Pellora/1.0)");
  EXPECT_NE(reqs[0].headers["accept-encoding"].find("gzip"), std::string::npos);
}

TEST_F(PageReaderTest, RedirectChains) {
  struct Case {
    const char* path;
    const char* reason;  // nullptr: the article's digest
    // Requests that reached the server for this case, the last one included. This tells a target
    // refused before it was asked for from one refused after its answer.
    size_t requests;
  };
  // The limit is five redirects. /chain/5 asks for 5, 4, 3, 2, 1 and 0, six requests. /chain/6
  // asks for 6 down to 1, also six, and the sixth redirect is refused, so /chain/0 is not
  // requested.
  const Case cases[] = {
      {"/chain/5", nullptr, 6},  // five redirects to new addresses, then the page
      {"/chain/6", "za duzo przekierowan", 6},
      {"/loop", "petla przekierowan", 1},
      {"/ping", "petla przekierowan", 2},
      {"/empty-location", "przekierowanie bez adresu docelowego", 1},
      {"/dir/start", nullptr, 2},  // relative Location
      {"/to-private", "pominieto adres (adres w sieci prywatnej)", 1},
      {"/to-metadata", "pominieto adres (adres w sieci prywatnej)", 1},
      {"/to-localhost", "pominieto adres (adres lokalny)", 1},
      {"/to-other-loopback", "pominieto adres (adres w sieci prywatnej)", 1},
      {"/to-ftp", "strona nie odpowiada (nieobslugiwany protokol)", 1},
      {"/no-location", "strona zwrocila blad 302", 1},
  };
  // The server's record grows over the whole test, so each case is counted as the difference from
  // the total after the one before.
  size_t seen = 0;
  for (const Case& c : cases) {
    PageText p = fetch(c.path);
    if (c.reason) {
      EXPECT_EQ(reason(p), c.reason) << c.path;
      EXPECT_FALSE(p.text) << c.path;
    } else {
      // If the fetch failed, the reason takes the place of the text, and the failure message then
      // says why.
      EXPECT_EQ(p.text.value_or(reason(p)), kArticleDigest) << c.path;
    }
    size_t now = server_.requests().size();
    EXPECT_EQ(now - seen, c.requests) << c.path;
    seen = now;
  }
}

TEST_F(PageReaderTest, CookiesSetOnARedirectGoWithTheNextHop) {
  PageText p = fetch("/cookie/set");
  ASSERT_TRUE(p.text) << reason(p);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Checked with count, since the index operator could not tell a missing cookie header from an
  // empty one.
  EXPECT_EQ(reqs[0].headers.count("cookie"), 0u);
  EXPECT_EQ(reqs[1].target, "/cookie/check");
  EXPECT_EQ(reqs[1].headers["cookie"], "sid=abc123");
}

TEST_F(PageReaderTest, StatusTypeAndCharsetOfTheFinalResponse) {
  struct Case {
    const char* path;
    std::string expected;  // the digest, or the reason
  };
  const Case cases[] = {
      {"/missing", "strona zwrocila blad 404"},
      {"/accepted", "strona zwrocila blad 203"},
      {"/pdf", "strona nie jest tekstem (application/pdf)"},
      {"/untyped", "strona nie jest tekstem (?)"},
      {"/capitals", "strona nie jest tekstem (TEXT/HTML)"},  // the type test is case-sensitive
      {"/plain", "Zwykly tekst bez znacznikow, ale dosc dlugi, by go przeczytac."},
      {"/latin1",
       "Caf\xC3\xA9 \"Zielona\" Caf\xC3\xA9 \"Zielona\" Kawa, herbata i ciasta domowe od rana."},
      {"/utf8",
       "Pi\xC3\xB3rko Pi\xC3\xB3rko Zak\xC5\x82"
       "ad introligatorski w \xC5\x81odzi i okolicach od 1990."},
      {"/klingon", "strona nie odpowiada (nieznane kodowanie znakow)"},
      {"/title-only", "strona jest pusta lub nieczytelna (za malo tekstu)"},
      {"/markup",
       "Piekarnia Piekarnia Chleb bulki codziennie, tak e &#8364; i &Eacute;clair. Zapraszamy od "
       "poniedzialku do soboty."},
      {"/gzip-page", kArticleDigest},
      {"/deflate-page", kArticleDigest},
      {"/broken-gzip", "strona nie odpowiada (bledna kompresja)"},
  };
  for (const Case& c : cases) {
    PageText p = fetch(c.path);
    EXPECT_EQ(p.text.value_or(reason(p)), c.expected) << c.path;
    // Exactly one of text and reason is set: two equal flags would mean both or neither.
    EXPECT_NE(p.text.has_value(), p.reason.has_value()) << c.path;
  }
}

// The text of a plain-text body of x's is the body itself, so its length shows how much was
// read: whole pieces of 8192 bytes up to the one that crosses 1 500 000.
TEST_F(PageReaderTest, HugeAndCompressedBodiesAreReadOnlyToTheCap) {
  for (const char* path : {"/huge", "/huge-unsized", "/gzip-bomb"}) {
    // The character limit of about 100 million lies far above the byte cap, so only the byte cap
    // can end the text.
    PageText p = fetch(path, 100u << 20);
    ASSERT_TRUE(p.text) << path << ": " << reason(p);
    EXPECT_EQ(p.text->size(), kPageBytesKept) << path;
    EXPECT_EQ(p.text->find_first_not_of('x'), std::string::npos) << path;
  }
  // 183 pieces of 8192 bytes make 1 499 136, still below 1 500 000; the 184th brings the total to
  // 1 507 328, and reading stops there.
  EXPECT_EQ(kPageBytesKept, 1507328u);
  PageText p = fetch("/huge");
  ASSERT_TRUE(p.text) << reason(p);
  EXPECT_EQ(p.text->size(), 6000u);
}

TEST_F(PageReaderTest, AddressesRefusedBeforeAnyRequest) {
  struct Case {
    const char* url;
    const char* reason;
  };
  // An empty address and one of blanks get different reasons: the first counts as no address, the
  // second as an invalid one. Entries without a scheme are accepted as input and reach the same
  // guard.
  const Case cases[] = {
      {"", "brak adresu strony"},
      {"http://10.1.2.3/", "pominieto adres (adres w sieci prywatnej)"},
      {"169.254.169.254", "pominieto adres (adres w sieci prywatnej)"},
      {"http://[::1]/", "pominieto adres (adres w sieci prywatnej)"},
      {"https://[fe80::1]/", "pominieto adres (adres w sieci prywatnej)"},
      {"http://127.0.0.2/", "pominieto adres (adres w sieci prywatnej)"},
      {"drukarka.local", "pominieto adres (adres lokalny)"},
      {"http://[::1/", "pominieto adres (nieprawidlowy adres)"},
      {"   ", "pominieto adres (nieprawidlowy adres)"},
  };
  // The name is given a public answer on purpose, so the refusal can only come from its ending.
  // The zero look-ups checked below confirm that the resolver was not asked.
  dns_.set("drukarka.local", test::found("93.184.216.34"));
  for (const Case& c : cases)
    EXPECT_EQ(reason(fetch_page_text_with(setup_, c.url, 8, 6000)), c.reason) << c.url;
  EXPECT_EQ(dns_.asked("drukarka.local"), 0);
  EXPECT_EQ(server_.connections(), 0);
}

// Each failure carries its stable code and its variable parts beside its Polish text (the texts
// themselves are held by the tables above); the guard's reason inside has a code of its own.
TEST_F(PageReaderTest, EachFailureCarriesItsCodeAndParts) {
  struct Case {
    std::string url;  // a path on the test server, or a whole address
    std::string text;
    const char* code;
    // The guard's reason and the kind of failure each travel as a pair, the Polish text and its
    // code. The HTTP status is a number, not a string. A failure without variable parts has an
    // empty object, which does not compare equal to null.
    json params;
  };
  const Case cases[] = {
      {"", "brak adresu strony", "page_no_address", json::object()},
      {"http://10.1.2.3/",
       "pominieto adres (adres w sieci prywatnej)",
       "page_skipped",
       {{"guard", "adres w sieci prywatnej"}, {"guard_kod", "page_guard_private"}}},
      {"drukarka.local",
       "pominieto adres (adres lokalny)",
       "page_skipped",
       {{"guard", "adres lokalny"}, {"guard_kod", "page_guard_local"}}},
      {"   ",
       "pominieto adres (nieprawidlowy adres)",
       "page_skipped",
       {{"guard", "nieprawidlowy adres"}, {"guard_kod", "page_guard_invalid"}}},
      {"http://nikt.example/",
       "pominieto adres (nie da sie rozwiazac adresu)",
       "page_skipped",
       {{"guard", "nie da sie rozwiazac adresu"}, {"guard_kod", "page_guard_unresolved"}}},
      {"/chain/6", "za duzo przekierowan", "page_too_many_redirects", json::object()},
      {"/loop", "petla przekierowan", "page_redirect_loop", json::object()},
      {"/empty-location", "przekierowanie bez adresu docelowego", "page_redirect_no_target",
       json::object()},
      {"/to-ftp",
       "strona nie odpowiada (nieobslugiwany protokol)",
       "page_not_answering",
       {{"kind", "nieobslugiwany protokol"}, {"kind_kod", "page_kind_protocol"}}},
      {"/klingon",
       "strona nie odpowiada (nieznane kodowanie znakow)",
       "page_not_answering",
       {{"kind", "nieznane kodowanie znakow"}, {"kind_kod", "page_kind_charset"}}},
      {"/broken-gzip",
       "strona nie odpowiada (bledna kompresja)",
       "page_not_answering",
       {{"kind", "bledna kompresja"}, {"kind_kod", "page_kind_compression"}}},
      {"/missing", "strona zwrocila blad 404", "page_http_error", {{"status", 404}}},
      {"/pdf",
       "strona nie jest tekstem (application/pdf)",
       "page_not_text",
       {{"type", "application/pdf"}}},
      {"/untyped", "strona nie jest tekstem (?)", "page_not_text", {{"type", "?"}}},
      {"/title-only", "strona jest pusta lub nieczytelna (za malo tekstu)", "page_too_little_text",
       json::object()},
      {"/article", "(digest)", "", json::object()},
  };
  dns_.set("drukarka.local", test::found("93.184.216.34"));
  for (const Case& c : cases) {
    // An empty address must reach the reader as it is; put through fetch it would become the
    // server's root.
    const bool path = !c.url.empty() && c.url[0] == '/';
    PageText p = path ? fetch(c.url) : fetch_page_text_with(setup_, c.url, 8, 6000);
    EXPECT_EQ(reason(p), c.text) << c.url;
    EXPECT_EQ(p.reason_code, c.code) << c.url;
    EXPECT_EQ(p.reason_param, c.params) << c.url;
  }
  dns_.set("rebind.example", test::found("93.184.216.34"));
  setup_.connect_answers = {"rebind.example:" + std::to_string(server_.port()) + ":127.0.0.2"};
  PageText p = fetch("/to-rebinding");
  EXPECT_EQ(reason(p), "polaczenie trafilo do sieci prywatnej (rebinding?)");
  EXPECT_EQ(p.reason_code, "page_rebinding");
}

// The guard sees a public address; the connection's own look-up answers with loopback. The
// socket is refused before it connects: the server never sees a connection.
TEST_F(PageReaderTest, ANameThatAnswersPrivateForTheConnectionIsRefusedBeforeConnecting) {
  const std::string name = "rebind.example";
  dns_.set(name, test::found("93.184.216.34"));
  setup_.connect_answers = {name + ":" + std::to_string(server_.port()) + ":127.0.0.1"};
  const std::string url = "http://" + name + ":" + std::to_string(server_.port()) + "/article";

  // The same setup with loopback counted as public reaches the page: the connection really goes
  // to this server.
  PageText reachable = fetch_page_text_with(setup_, url, 8, 6000);
  ASSERT_TRUE(reachable.text) << reason(reachable);
  ASSERT_EQ(server_.connections(), 1);

  setup_.guard = AddressGuardInternal::make(dns_, "");
  PageText p = fetch_page_text_with(setup_, url, 8, 6000);
  EXPECT_EQ(reason(p), "polaczenie trafilo do sieci prywatnej (rebinding?)");
  // Still the one connection of the first fetch. Counting requests alone would not show whether a
  // socket had been opened and then dropped.
  EXPECT_EQ(server_.connections(), 1);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(PageReaderTest, ARedirectToANameThatRebindsIsRefusedBeforeConnecting) {
  dns_.set("rebind.example", test::found("93.184.216.34"));
  setup_.connect_answers = {"rebind.example:" + std::to_string(server_.port()) + ":127.0.0.2"};
  PageText p = fetch("/to-rebinding");
  EXPECT_EQ(reason(p), "polaczenie trafilo do sieci prywatnej (rebinding?)");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Without the check before connecting, the check of the connected peer still refuses the page
// before its body is read.
TEST_F(PageReaderTest, ThePeerIsCheckedAfterConnectingToo) {
  dns_.set("rebind.example", test::found("93.184.216.34"));
  setup_.guard = AddressGuardInternal::make(dns_, "");
  // Switches off the earlier check, so the connection is made and only the look at the peer's
  // address is left to refuse it.
  setup_.check_before_connect = false;
  setup_.connect_answers = {"rebind.example:" + std::to_string(server_.port()) + ":127.0.0.1"};
  PageText p = fetch_page_text_with(
      setup_, "http://rebind.example:" + std::to_string(server_.port()) + "/huge", 8, 100u << 20);
  EXPECT_EQ(reason(p), "polaczenie trafilo do sieci prywatnej (rebinding?)");
  EXPECT_FALSE(p.text);
}

TEST_F(PageReaderTest, InternationalNamesAreFetchedByTheirAsciiForm) {
  // Only the ASCII form is known to the resolver and to the connection. Had the reader looked up
  // the UTF-8 spelling, the fallback would have answered that there is no such name.
  const std::string ascii = "xn--za-6ja4f8n1l.example";
  dns_.set(ascii, test::found("127.0.0.1"));
  setup_.connect_answers = {ascii + ":" + std::to_string(server_.port()) + ":127.0.0.1"};
  PageText p = fetch_page_text_with(setup_,
                                    "http://za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.example:" +
                                        std::to_string(server_.port()) + "/article",
                                    8, 6000);
  EXPECT_EQ(p.text.value_or(reason(p)), kArticleDigest);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["host"], ascii + ":" + std::to_string(server_.port()));
}

TEST_F(PageReaderTest, ServersThatDoNotAnswer) {
  // Declared before the server whose handler holds a reference to it, so it outlives that server.
  test::Gate never;
  HostileWebServer silent([&](const WebRequest&) {
    never.pass(std::chrono::seconds(10));
    return WebReply::page(kArticle);
  });
  auto started = std::chrono::steady_clock::now();
  PageText p = fetch_page_text_with(setup_, silent.base() + "/", 1, 6000);
  EXPECT_EQ(reason(p), "strona nie odpowiada (przekroczony czas)");
  // The handler holds its reply for up to 10 seconds, so finishing in under 8 shows that the
  // reader's own limit of 1 ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  // Lets the waiting handler go now instead of at the end of its 10 seconds.
  never.open();

  // A port with no listener refuses the connection at once, which has to be reported as no
  // connection and not as a time-out.
  int closed = test::free_loopback_port();
  EXPECT_EQ(reason(fetch_page_text_with(setup_, "http://127.0.0.1:" + std::to_string(closed) + "/",
                                        2, 6000)),
            "strona nie odpowiada (brak polaczenia)");
}

TEST(PageReaderTls, AddressesWithoutASchemeAreFetchedOverVerifiedHttps) {
  test::TempDir dir;
  test::WebCertificates certs = test::WebCertificates::make(dir.path());
  HostileWebServer site([](const WebRequest&) { return WebReply::page(kArticle); }, certs.cert_file,
                        certs.key_file);
  HostileWebServer stranger([](const WebRequest&) { return WebReply::page(kArticle); },
                            certs.untrusted_cert_file, certs.untrusted_key_file);
  test::FakeResolver dns;
  PageFetchSetup setup;
  setup.guard = AddressGuardInternal::make(dns, "127.0.0.1");
  // The reader trusts the test's own authority through this file. The first server's certificate
  // is accepted by it; the second server uses the pair made to be untrusted.
  setup.ca_file = certs.ca_file;

  PageText p =
      fetch_page_text_with(setup, "127.0.0.1:" + std::to_string(site.port()) + "/", 8, 6000);
  EXPECT_EQ(p.text.value_or(p.reason.value_or("")), kArticleDigest);
  EXPECT_EQ(site.requests().size(), 1u);

  PageText q = fetch_page_text_with(setup, stranger.base("https") + "/", 8, 6000);
  EXPECT_EQ(q.reason.value_or("(digest)"), "strona nie odpowiada (blad TLS)");
  // The handshake fails before HTTP begins, so neither the path nor any header reaches a server
  // that could not prove its name.
  EXPECT_EQ(stranger.requests().size(), 0u);
}

}  // namespace
}  // namespace pellora
