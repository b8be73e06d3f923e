// The news radar against a local web server playing its sources: feeds of each kind, news pages,
// redirects within and out of the allowed hosts, a source that never answers, one that fails,
// an oversized body, a billion-laughs feed. The allow-list and the guard refuse loopback by
// design, so the tests give their own host table and let 127.0.0.1 alone count as public.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compliance/radar_internal.h"
#include "core/clock.h"
#include "harness/dns/fake_resolver.h"
#include "harness/web/hostile_web_server.h"
#include "writing/address_guard_internal.h"
#include "writing/radar_fetch_internal.h"

namespace pellora {
namespace {

using test::HostileWebServer;
using test::WebReply;
using test::WebRequest;

// Every test that filters by date uses this moment, noon UTC on 20 March 2026, so the results do
// not depend on the day the tests run.
const double kNow = double(unix_from_utc(2026, 3, 20, 12, 0, 0));

// One item ten days old, one about ten months old and one without a date. Only the old one falls
// outside the window; a missing date does not drop an entry.
const std::string kRss2 = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0"><channel><title>Board</title>
<item><title>Board adopts guidelines on consent</title><link>https://board.example/1</link>
  <pubDate>Tue, 10 Mar 2026 09:00:00 GMT</pubDate></item>
<item><title>Old statement from last year</title><link>https://board.example/old</link>
  <pubDate>Tue, 13 May 2025 09:00:00 GMT</pubDate></item>
<item><title>Undated note on Mexico</title><link>https://board.example/undated</link></item>
</channel></rss>)";

// In this format the items sit directly under rdf:RDF, not inside a channel, and the date comes
// from the dc namespace with a zone offset.
const std::string kRss1 = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
 xmlns:dc="http://purl.org/dc/elements/1.1/">
<item rdf:about="https://ap.example/boete"><title>Boete voor datalek in Nederland</title>
  <link>https://ap.example/boete</link><dc:date>2026-03-12T10:00:00+01:00</dc:date></item>
</rdf:RDF>)";

// The entry has two link elements, and the second has the same address as the first item of kRss2.
// The scan test relies on that to get a duplicate across two sources.
const std::string kAtom = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Blog</title>
<entry><title>UK regulator fines firm</title>
  <link rel="alternate" href="https://blog.example/first"/>
  <link rel="self" href="https://board.example/1"/>
  <updated>2026-03-11T08:00:00Z</updated></entry>
</feed>)";

// Entity a is 10 characters and each later one repeats the one before it ten times, so h would
// grow to 100 million characters. The secret entity names a local file, whose content would end up
// in the title if external entities were loaded.
const std::string kBillionLaughs = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">
<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<rss><channel><item><title>&h;&secret;</title><link>https://x.example/</link></item></channel></rss>)";

// Runs the fetcher against one local server that plays every host. The host names differ only in
// the URL and in the allowed_ list, so a test chooses a host to check the list and a path to
// choose the reply.
class RadarSources : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_.fallback = test::found("127.0.0.1");
    // The setup keeps a pointer to allowed_, so the set must live as long as setup_ is used.
    setup_.allowed = &allowed_;
    setup_.guard = AddressGuardInternal::make(dns_, "127.0.0.1");
    // Each entry has the form host:port:address and sends that name to the local server.
    // foreign.test is included on purpose: it could be reached, so its refusal must come from the
    // allow-list and not from a failed connection.
    for (const char* host : {"feeds.test", "www.feeds.test", "news.test", "foreign.test"})
      setup_.connect_answers.push_back(std::string(host) + ":" + std::to_string(server_.port()) +
                                       ":127.0.0.1");
    // Keeps the test of the silent source short; its reply is held for up to 60 seconds.
    setup_.timeout_seconds = 1;
  }
  void TearDown() override {
    // The gate opens before the server stops, because a handler still waiting in /hold would
    // otherwise stay there for the rest of its 60 seconds.
    hold_.open();  // lets a held reply go once the client has given up
    server_.stop();
  }

  std::string at(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server_.port()) + path;
  }

  // Chooses the reply by the exact target and ignores the Host header, so each path works on every
  // host; the scan test reads /atom from news.test this way. Unknown targets get the 404 at the
  // end.
  WebReply reply(const WebRequest& req) {
    const std::string& t = req.target;
    if (t == "/rss2") return WebReply::page(kRss2, "application/rss+xml; charset=utf-8");
    if (t == "/rss1") return WebReply::page(kRss1, "application/rdf+xml");
    if (t == "/atom") return WebReply::page(kAtom, "application/atom+xml");
    if (t == "/laughs") return WebReply::page(kBillionLaughs, "application/rss+xml");
    // The byte E9 is é in ISO-8859-1 and is not valid UTF-8 here. The document has no XML
    // declaration, so only the charset in the content type tells how to decode it.
    if (t == "/latin1")
      return WebReply::page(
          "<rss><channel><item><title>Caf\xE9 fined in Luxembourg</title>"
          "<link>https://lu.example/cafe</link></item></channel></rss>",
          "text/xml; charset=iso-8859-1");
    // Seven anchors, of which four count as articles: a relative link, an absolute one to another
    // allowed host, one with a numeric id and one with a long worded path. The newsletter link,
    // the one with the short text and the one to elsewhere.example must not come back.
    if (t == "/news/") {
      std::string page =
          "<html><body><nav><a href=\"/newsletter\">Sign up for the newsletter "
          "of the authority</a></nav>";
      page += "<a href=\"/news/2026/03/05/decision\">Decision on a complaint about a shop</a>";
      page += "<a href='" + at("news.test", "/news/2026/03/06/fine") +
              "'>Authority fines a telecom operator</a>";
      page += "<a href=\"/news/short\">Twenty-one character</a>";
      page +=
          "<a href=\"http://elsewhere.example/news/2026/03/07/x\">An article on another "
          "site entirely</a>";
      page += "<a href=\"/news?id=17\">A press release with a numeric id</a>";
      page +=
          "<a href=\"/news/press-release-on-the-annual-report\">Annual report of the "
          "authority published</a></body></html>";
      return WebReply::page(page, "text/html; charset=utf-8");
    }
    if (t == "/to-other-allowed") return WebReply::redirect(302, at("news.test", "/rss2"));
    if (t == "/to-www") return WebReply::redirect(301, at("www.feeds.test", "/rss1"));
    if (t == "/to-foreign") return WebReply::redirect(302, at("foreign.test", "/rss2"));
    if (t == "/loop") return WebReply::redirect(302, "/loop");
    // /chain/5 redirects to /chain/4 and so on down to /chain/0, which serves the feed: n
    // redirects, then a page. The part after the seven characters of the prefix must be a number,
    // since std::stoi throws otherwise.
    if (t.rfind("/chain/", 0) == 0) {
      int n = std::stoi(t.substr(7));
      if (n == 0) return WebReply::page(kAtom, "application/atom+xml");
      return WebReply::redirect(302, "/chain/" + std::to_string(n - 1));
    }
    // The body is a good feed, so only the status can make this source fail.
    if (t == "/broken") {
      WebReply r = WebReply::page(kRss2, "application/rss+xml");
      r.status = "HTTP/1.1 500 Internal Server Error";
      return r;
    }
    if (t == "/empty") return WebReply::page("", "application/rss+xml");
    if (t == "/huge") {
      WebReply r = WebReply::page("<rss><channel>", "application/rss+xml");
      // Replaces the short body set above; only the content type from page() is kept. 1000 bytes
      // sent 5000 times make 5,000,000.
      r.body = std::string(1000, 'x');
      r.repeat = 5000;  // 5 MB
      return r;
    }
    if (t == "/hold") {
      // Waits far longer than the client's one second timeout, until TearDown opens the gate.
      hold_.pass(std::chrono::seconds(60));
      return WebReply::page(kRss2, "application/rss+xml");
    }
    WebReply r = WebReply::page("not here", "text/plain");
    r.status = "HTTP/1.1 404 Not Found";
    return r;
  }

  test::FakeResolver dns_;
  test::Gate hold_;
  std::set<std::string> allowed_ = {"feeds.test", "www.feeds.test", "news.test"};
  RadarFetchSetup setup_;
  // Declared last, so it is built after the members its handler uses and destroyed before them.
  HostileWebServer server_{[this](const WebRequest& r) { return reply(r); }};
};

TEST_F(RadarSources, EachFeedKindIsReadAndCutToTheWindow) {
  struct Case {
    const char* path;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"/rss2", {"Board adopts guidelines on consent", "Undated note on Mexico"}},
      {"/rss1", {"Boete voor datalek in Nederland"}},
      {"/atom", {"UK regulator fines firm"}},
      {"/latin1", {"Café fined in Luxembourg"}},
  };
  // Stands in for the shipped fetcher, so the reading code under test gets its pages through this
  // fixture's hosts and guard.
  RadarFetch fetch = [this](const std::string& u) { return radar_get_with(setup_, u); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = at("feeds.test", c.path);
    RadarSource source{"src", "Source", url, {"*"}};
    RadarSourceResult r = _fetch_radar_source(source, fetch, allowed_, kNow);
    ASSERT_TRUE(r.ok);
    std::vector<std::string> titles;
    for (const RadarEntry& e : r.items) titles.push_back(e.title);
    EXPECT_EQ(titles, c.titles);
  }
  const std::string atom_url = at("feeds.test", "/atom");
  RadarSource atom{"a", "A", atom_url, {"*"}};
  RadarSourceResult r = _fetch_radar_source(atom, fetch, allowed_, kNow);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].link, "https://board.example/1");  // the second link element
  // The source is marked "*", and the market GB comes from the UK in the entry's title. The news
  // page test shows the other case, where a source marked PL passes PL on to its entries.
  EXPECT_EQ(r.items[0].markets, std::vector<std::string>{"GB"});
  ASSERT_TRUE(r.items[0].published.has_value());
  EXPECT_EQ(r.items[0].published->iso, "2026-03-11T08:00:00+00:00");
}

TEST_F(RadarSources, TheRequestCarriesTheRadarsHeaders) {
  ASSERT_TRUE(radar_get_with(setup_, at("feeds.test", "/rss2")).has_value());
  std::vector<WebRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Header names are looked up in lower case. The [] operator would add a missing header as empty,
  // which is possible because seen is a local copy that may change, and the comparison would then
  // fail.
  EXPECT_EQ(seen[0].headers["user-agent"], RADAR_USER_AGENT);
  EXPECT_EQ(seen[0].headers["accept"], RADAR_ACCEPT);
}

TEST_F(RadarSources, ANewsPageGivesItsArticleLinks) {
  RadarFetch fetch = [this](const std::string& u) { return radar_get_with(setup_, u); };
  const std::string url = at("feeds.test", "/news/");
  RadarSource page{"dpa", "DPA (PL)", url, {"PL"}};
  RadarSourceResult r = _fetch_radar_source(page, fetch, allowed_, kNow);
  ASSERT_TRUE(r.ok);
  std::vector<std::string> links;
  for (const RadarEntry& e : r.items) links.push_back(e.link);
  // The links keep their order on the page, and relative ones are completed with the host and port
  // of the page they were found on.
  EXPECT_EQ(links, (std::vector<std::string>{
                       at("feeds.test", "/news/2026/03/05/decision"),
                       at("news.test", "/news/2026/03/06/fine"),
                       at("feeds.test", "/news?id=17"),
                       at("feeds.test", "/news/press-release-on-the-annual-report"),
                   }));
  ASSERT_TRUE(r.items[0].published.has_value());
  // The page gives no dates, so this one is read from the path /2026/03/05/ and set to midnight
  // UTC. The last link has no date in its path and is kept without one.
  EXPECT_EQ(r.items[0].published->iso, "2026-03-05T00:00:00+00:00");
  EXPECT_FALSE(r.items[3].published.has_value());
  EXPECT_EQ(r.items[0].markets, std::vector<std::string>{"PL"});
}

TEST_F(RadarSources, WhatMakesASourceFail) {
  struct Case {
    const char* name;
    std::string url;
    bool read;
  };
  // The two chain cases fix the limit on both sides: five redirects are followed, six are not. In
  // the foreign cases the host stands first in the URL once and behind a redirect once, because
  // each hop has to be checked.
  const Case cases[] = {
      {"a redirect to another allowed host is followed", at("feeds.test", "/to-other-allowed"),
       true},
      {"so is one to the www form of a host", at("feeds.test", "/to-www"), true},
      {"five redirects and a feed", at("feeds.test", "/chain/5"), true},
      {"a sixth redirect", at("feeds.test", "/chain/6"), false},
      {"a redirect to a host outside the list", at("feeds.test", "/to-foreign"), false},
      {"a redirect loop", at("feeds.test", "/loop"), false},
      {"status 500", at("feeds.test", "/broken"), false},
      {"status 404", at("feeds.test", "/nothing-here"), false},
      {"an empty body", at("feeds.test", "/empty"), false},
      {"a host outside the list", at("foreign.test", "/rss2"), false},
      {"a source that never answers in time", at("feeds.test", "/hold"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(radar_get_with(setup_, c.url).has_value(), c.read);
  }
  // Nothing ever asked the foreign host.
  for (const WebRequest& req : server_.requests()) {
    auto host = req.headers.find("host");
    ASSERT_NE(host, req.headers.end());
    // The Host header also carries the port, so the name is searched for and not compared as a
    // whole.
    EXPECT_EQ(host->second.find("foreign.test"), std::string::npos);
  }
}

TEST_F(RadarSources, TheGuardStillRefusesLoopbackWithoutTheTestsExemption) {
  // Only the exemption changes; the host is still on the list and still resolves to 127.0.0.1. The
  // zero connections show that the refusal comes before anything is sent.
  setup_.guard = AddressGuardInternal::make(dns_, "");
  EXPECT_FALSE(radar_get_with(setup_, at("feeds.test", "/rss2")).has_value());
  EXPECT_EQ(server_.connections(), 0);
  // And the shipped fetcher allows none of the test's hosts at all.
  EXPECT_FALSE(_radar_get(at("feeds.test", "/rss2")).has_value());
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(RadarSources, AnOversizedBodyIsCutAfterTheLimit) {
  std::optional<RadarPage> page = radar_get_with(setup_, at("feeds.test", "/huge"));
  ASSERT_TRUE(page.has_value());
  // A body that is too long is still a success with shortened text. It may pass the limit by at
  // most one piece, because the data arrives in pieces and the last one is kept whole.
  EXPECT_GE(page->text.size(), RADAR_BODY_LIMIT);
  EXPECT_LE(page->text.size(), RADAR_BODY_LIMIT + RADAR_PIECE_BYTES);
}

TEST_F(RadarSources, ABillionLaughsFeedIsReachedButGivesNothing) {
  RadarFetch fetch = [this](const std::string& u) { return radar_get_with(setup_, u); };
  const std::string url = at("feeds.test", "/laughs");
  RadarSource laughs{"l", "L", url, {"*"}};
  RadarSourceResult r = _fetch_radar_source(laughs, fetch, allowed_, kNow);
  // The fetch itself worked, so the source counts as reached, but neither the growing title nor
  // the local file may produce an entry.
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.items.empty());
}

TEST_F(RadarSources, AWholeScanMergesAndDeduplicatesAcrossSources) {
  const std::string rss2 = at("feeds.test", "/rss2"), atom = at("news.test", "/atom"),
                    broken = at("feeds.test", "/broken"), rss1 = at("feeds.test", "/rss1"),
                    redirected = at("feeds.test", "/to-other-allowed");
  // Five sources with only three distinct entries between them. "blog" repeats the link of the
  // first entry of "board", and "again" is redirected to the same feed as "board". "broken"
  // answers 500 and must not stop the others.
  const std::vector<RadarSource> sources = {
      {"board", "Board", rss2, {"*"}},       {"blog", "Blog", atom, {"*"}},
      {"broken", "Broken", broken, {"DE"}},  {"ap", "AP (NL)", rss1, {"NL"}},
      {"again", "Again", redirected, {"*"}},
  };
  FixedClock clock(kNow, 0);
  // A new cache, so nothing from another scan can answer in place of the server.
  RadarCache cache;
  RadarScanSetup scan{
      &sources, &allowed_, [this](const std::string& u) { return radar_get_with(setup_, u); },
      &clock,   &cache,    8};
  json r = radar_scan_with(scan, false);
  EXPECT_EQ(r["sources_failed"], json::array({"broken"}));
  EXPECT_EQ(r["sources_reached"], 4);
  // "blog" and "again" give entries that earlier sources already gave: they count all the same.
  EXPECT_EQ(r["sources_ok"], 4);
  std::vector<std::string> titles, sources_of;
  for (const json& item : r["items"]) {
    titles.push_back(item["title"]);
    sources_of.push_back(item["source"]);
  }
  // The newest entry comes first and the undated one last. The merged entry keeps the title and
  // source of "board", which stands earlier in the list.
  EXPECT_EQ(titles, (std::vector<std::string>{"Boete voor datalek in Nederland",
                                              "Board adopts guidelines on consent",
                                              "Undated note on Mexico"}));
  EXPECT_EQ(sources_of, (std::vector<std::string>{"AP (NL)", "Board", "Board"}));
  // GB comes from the duplicate in "blog": its title is dropped, but its market is added to the
  // kept entry. MX comes from the title of the undated note.
  EXPECT_EQ(r["per_market"], (json{{"GB", 1}, {"MX", 1}, {"NL", 1}}));
}

}  // namespace
}  // namespace pellora
