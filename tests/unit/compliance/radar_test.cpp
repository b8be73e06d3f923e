// The news radar's own steps: dates, feeds (and hostile XML), article links of news pages,
// market tagging, reading one source, merging and the cache of a scan. No network: the fetch
// is a function the test gives.
#include "compliance/radar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compliance/radar_api.h"
#include "compliance/radar_internal.h"
#include "core/clock.h"
#include "harness/dns/fake_resolver.h"

namespace pellora {
namespace {

// ---- dates --------------------------------------------------------------------------------

struct DateCase {
  // The input exactly as a feed or page might give it, also used as the trace label, so a failing
  // row names itself.
  const char* text;
  const char* iso;  // nullptr: no date
};

// The ISO text has seconds and a numeric offset even when the input has neither: a missing zone
// reads as +00:00, EST becomes -05:00, and a fraction is padded to six digits, so .250 gives
// .250000. A date found inside other words counts as midnight, which is why the 14:00 after
// "Opublikowano 2026-03-10," is dropped. Days that do not exist, such as 30 February or month 13,
// give no date instead of rolling over, while 29 February 2024 is a real leap day.
TEST(RadarDate, ParsesEachFormAndKeepsTheOffset) {
  const DateCase cases[] = {
      {"Tue, 10 Mar 2026 09:00:00 GMT", "2026-03-10T09:00:00+00:00"},
      {"  Tue, 10 Mar 2026 09:00:00 GMT  ", "2026-03-10T09:00:00+00:00"},
      {"Tue, 10 Mar 2026 09:00:00 +0200", "2026-03-10T09:00:00+02:00"},
      {"Wed, 4 Feb 2026 23:15:07 -0530", "2026-02-04T23:15:07-05:30"},
      {"10 Mar 2026 09:00:00", "2026-03-10T09:00:00+00:00"},
      {"Tue, 10 Mar 2026 09:00 EST", "2026-03-10T09:00:00-05:00"},
      {"2026-03-10T09:00:00Z", "2026-03-10T09:00:00+00:00"},
      {"2026-03-10T09:00:00+01:00", "2026-03-10T09:00:00+01:00"},
      {"2026-03-10T09:00:00.250-03:00", "2026-03-10T09:00:00.250000-03:00"},
      {"2026-03-10T09:00:00.123456Z", "2026-03-10T09:00:00.123456+00:00"},
      {"2026-03-10 09:30", "2026-03-10T09:30:00+00:00"},
      {"2026-03-10", "2026-03-10T00:00:00+00:00"},
      {"Opublikowano 2026-03-10, 14:00", "2026-03-10T00:00:00+00:00"},
      {"2024-02-29", "2024-02-29T00:00:00+00:00"},
      {"2026-02-30", nullptr},
      {"Posted 2026-13-01", nullptr},
      {"Tue, 31 Feb 2026 09:00:00 GMT", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<RadarDate> d = _parse_date_any(c.text);
    if (!c.iso) {
      // The streamed d->iso is evaluated only when the expectation fails, and then d holds a
      // value, so the dereference never touches an empty optional.
      EXPECT_FALSE(d.has_value()) << d->iso;
      continue;
    }
    // Stops the test before the next line would dereference an empty optional.
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->iso, c.iso);
  }
}

// The text keeps the local offset while unix_seconds is the UTC moment. 11:00 at +0200 and 04:00
// at -05:00 are both 09:00 UTC, so the three spellings must give one number; entries from
// different countries can only be sorted correctly by that number.
TEST(RadarDate, TheMomentAccountsForTheOffset) {
  const int64_t nine_utc = unix_from_utc(2026, 3, 10, 9, 0, 0);
  EXPECT_EQ(_parse_date_any("Tue, 10 Mar 2026 09:00:00 GMT")->unix_seconds, nine_utc);
  EXPECT_EQ(_parse_date_any("Tue, 10 Mar 2026 11:00:00 +0200")->unix_seconds, nine_utc);
  EXPECT_EQ(_parse_date_any("2026-03-10T04:00:00-05:00")->unix_seconds, nine_utc);
}

// ---- feeds --------------------------------------------------------------------------------

struct FeedEntryExpect {
  // A wanted title equal to the link means the feed gave no usable title and the link took its
  // place.
  std::string title, link;
  const char* published;  // nullptr: null
};

// Compares in order, so a test using it also fixes the sequence of entries. The ASSERT checks
// return only from this helper: the size check protects the indexing below, but the calling test
// goes on after a failure here.
void expect_entries(const std::vector<RadarEntry>& got, const std::vector<FeedEntryExpect>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].title, want[i].title);
    EXPECT_EQ(got[i].link, want[i].link);
    if (want[i].published) {
      ASSERT_TRUE(got[i].published.has_value());
      EXPECT_EQ(got[i].published->iso, want[i].published);
    } else {
      EXPECT_FALSE(got[i].published.has_value());
    }
  }
}

// Four items give three entries. The title is trimmed and its entity decoded, an empty title is
// replaced by the link, an item with neither title nor link is dropped, and CDATA text keeps its
// angle brackets.
TEST(RadarFeed, Rss2ItemsInDocumentOrder) {
  const std::string rss = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0"><channel><title>Board news</title><link>https://board.example/</link>
<item><title> Fines &amp; orders </title><link>https://board.example/a</link>
  <pubDate>Tue, 10 Mar 2026 09:00:00 GMT</pubDate></item>
<item><title></title><link>https://board.example/untitled</link></item>
<item><description>neither title nor link</description></item>
<item><title><![CDATA[Guidelines <adopted>]]></title><link>https://board.example/c</link>
  <pubDate>not a date</pubDate><dc:date xmlns:dc="http://purl.org/dc/elements/1.1/">2026-01-01</dc:date></item>
</channel></rss>)";
  expect_entries(_parse_feed(rss),
                 {{"Fines & orders", "https://board.example/a", "2026-03-10T09:00:00+00:00"},
                  {"https://board.example/untitled", "https://board.example/untitled", nullptr},
                  // The first date child with text decides, even when it cannot be read.
                  {"Guidelines <adopted>", "https://board.example/c", nullptr}});
}

// In RSS 1.0 the items stand beside the channel, not inside it, so the reader must not look only
// among the channel's children. Names are compared without prefix and case: RDF:Item with Title
// and LINK gives an entry although the prefix RDF is declared only in lower case.
TEST(RadarFeed, Rss1ItemsWithNamespacedDates) {
  const std::string rdf = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
         xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel rdf:about="https://ap.example/"><title>AP</title><items/></channel>
  <item rdf:about="https://ap.example/1"><title>Boete voor bedrijf</title>
    <link>https://ap.example/1</link><dc:date>2026-02-01T10:00:00+01:00</dc:date></item>
  <RDF:Item><Title>Capitals count as the same name</Title><LINK>https://ap.example/2</LINK></RDF:Item>
</rdf:RDF>)";
  expect_entries(_parse_feed(rdf),
                 {{"Boete voor bedrijf", "https://ap.example/1", "2026-02-01T10:00:00+01:00"},
                  {"Capitals count as the same name", "https://ap.example/2", nullptr}});
}

// A later link replaces an earlier one, but only if it carries an address: href comes first, the
// element's text is used when href is empty, and a link with neither leaves the earlier address
// alone. The first entry has two dates and takes the one from updated, which stands first.
TEST(RadarFeed, AtomTakesTheLastLinkAndItsHref) {
  const std::string atom = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Blog</title>
  <entry><title type="text">Two links</title>
    <link rel="alternate" href="https://blog.example/first"/>
    <link rel="self" href="https://blog.example/second"/>
    <updated>2026-03-01T08:00:00Z</updated><published>2025-01-01T00:00:00Z</published></entry>
  <entry><title>Link as text</title><link href="">https://blog.example/text</link>
    <published>2026-03-02T08:00:00Z</published></entry>
  <entry><title>Empty link later</title><link href="https://blog.example/kept"/><link href=""/></entry>
</feed>)";
  expect_entries(_parse_feed(atom),
                 {{"Two links", "https://blog.example/second", "2026-03-01T08:00:00+00:00"},
                  {"Link as text", "https://blog.example/text", "2026-03-02T08:00:00+00:00"},
                  {"Empty link later", "https://blog.example/kept", nullptr}});
}

struct HostileCase {
  const char* name;
  // An owned string, since some of the documents are built at run time and are far too large to
  // write as literals.
  std::string xml;
};

// A refused document gives an empty list, not an exception and not a partial list. Several of
// these inputs contain a complete item, so one returned entry would mean that the document had
// been read after all.
TEST(RadarFeed, HostileOrBrokenDocumentsGiveNoEntries) {
  // Every level repeats the one before it ten times, so lol9 stands for 10^9 copies of three
  // characters, about 3 GB of text from a document of roughly a kilobyte. The parser has to give
  // up before expanding it.
  std::string lol = R"(<?xml version="1.0"?>
<!DOCTYPE rss [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<rss version="2.0"><channel><item><title>&lol9;</title><link>https://x.example/a</link></item>
</channel></rss>)";
  // The item has a link, and an entry without a title takes its link as title. Merely leaving the
  // entity blank would therefore still give one entry; the empty result shows that the whole
  // document is refused.
  std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<rss><channel><item><title>&secret;</title><link>https://x.example/b</link></item></channel></rss>)";
  // The item here is plain and would be read in a document without the DOCTYPE, so the reference
  // to an outside document type is what makes the result empty.
  std::string external_dtd = R"(<?xml version="1.0"?>
<!DOCTYPE rss SYSTEM "http://127.0.0.1:9/evil.dtd">
<rss><channel><item><title>t</title><link>https://x.example/c</link></item></channel></rss>)";
  // The tags are balanced, so depth is the only thing wrong with it. A reader that recursed once
  // per level without a bound could exhaust the stack at 100000 levels.
  std::string deep = "<rss><channel>";
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  deep += "<item><title>deep</title></item>";
  for (int i = 0; i < 100000; ++i) deep += "</x>";
  deep += "</channel></rss>";
  std::string huge = "<rss><channel><item><title>t</title><description>";
  // The filler alone is as long as the bound, so the tags around it push the document just past
  // the limit.
  huge += std::string(RADAR_FEED_MAX_BYTES, 'a');
  huge += "</description></item></channel></rss>";
  const HostileCase cases[] = {
      {"billion laughs", lol},
      {"external entity", external},
      {"external document type", external_dtd},
      {"nested deeper than the bound", deep},
      {"larger than the bound", huge},
      {"not well-formed", "<rss><channel><item><title>open"},
      {"not XML", "{\"items\": []}"},
      {"empty", ""},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(_parse_feed(c.xml).empty());
  }
  // The same shapes within the bounds are read, so the refusals above are the bounds' doing.
  std::string shallow = "<rss><channel>";
  // 100 wrappers instead of 100000. The item is found although it is not a direct child of the
  // channel, and its title alone, without a link, is enough for an entry.
  for (int i = 0; i < 100; ++i) shallow += "<x>";
  shallow += "<item><title>deep</title></item>";
  for (int i = 0; i < 100; ++i) shallow += "</x>";
  shallow += "</channel></rss>";
  EXPECT_EQ(_parse_feed(shallow).size(), 1u);
}

// ---- news pages ---------------------------------------------------------------------------

const std::set<std::string> kAllowed = {"dpa.example", "www.dpa.example", "other.example"};
// The section's own path carries no article hint, so "under the section" is seen on its own.
const std::string kBase = "https://www.dpa.example/en/press-room/";

// The text goes in unescaped, so callers can pass nested markup. Another attribute stands before
// href, so the link reader cannot rely on href coming first.
std::string anchor(const std::string& href, const std::string& text) {
  return "<a class=\"x\" href=\"" + href + "\">" + text + "</a>\n";
}

struct LinkCase {
  const char* name;
  std::string html;
  // Absolute addresses after resolving against kBase, with dropped queries and fragments already
  // removed. An empty list means that no anchor of the row is accepted.
  std::vector<std::string> links;  // expected keys in order
};

// Each row isolates one rule: its other properties are chosen to pass, or to give no second reason
// for acceptance. When a rule changes, the row named in the trace shows which one moved.
TEST(RadarLinks, TheRulesOfAnArticleLink) {
  const std::string t22 = "Twenty-two characters!";
  const std::string t21 = "Twenty-one characters";
  // The two texts mark the lower bound of the title length, so their lengths are checked first; an
  // edit to the wording could otherwise move the boundary unnoticed.
  ASSERT_EQ(t22.size(), 22u);
  ASSERT_EQ(t21.size(), 21u);
  // The upper bound from both sides: 201 characters are refused, 200 are accepted.
  const std::string t201(201, 'x');
  const std::string t200(200, 'y');
  // Written without the closing slash that kBase has, because expected links are built by
  // appending either a path or a query to it.
  const std::string room = "https://www.dpa.example/en/press-room";
  // The section is measured without its closing slash: /en/press-room has 14 characters.
  // /en/press-room/ and /en/press-roomx have 15 and are refused, /en/press-room/a has 16 and is
  // accepted. A numeric id lets even the bare section path through with its query. With id=abc the
  // query is dropped, which leaves the section page itself. Addresses that become equal after
  // dropping utm queries or fragments are listed once.
  const LinkCase cases[] = {
      {"22 characters are enough",
       anchor("/en/press-room/first-article", t22),
       {room + "/first-article"}},
      {"21 characters are not", anchor("/en/press-room/first-article", t21), {}},
      {"22 characters counted as characters, not bytes",
       anchor("/en/press-room/polish", "Zażółć gęślą jaźń, 22!"),
       {room + "/polish"}},
      {"200 characters still count", anchor("/en/press-room/long", t200), {room + "/long"}},
      {"201 characters do not", anchor("/en/press-room/long", t201), {}},
      {"navigation words, in any case, across markup",
       anchor("/en/press-room/a", "Subscribe to our Newsletter today") +
           anchor("/en/press-room/b", "Follow us on <b>LinkedIn</b> for more news") +
           "<A HREF='/en/press-room/c'><span>Read our</span> Privacy\n  Policy carefully</A>",
       {}},
      {"skipped schemes and fragments",
       anchor("#main-content-of-this-page", "Jump to the content of the page") +
           anchor("mailto:office@dpa.example", "Write to the office of the authority") +
           anchor("tel:+48111222333", "Call the office of the authority now") +
           anchor("javascript:void(0)", "Open the overlay with the details"),
       {}},
      {"hosts outside the list, even when they look like articles",
       anchor("https://elsewhere.example/news/2026/03/01/fine", "A very important news article") +
           anchor("https://other.example/blog/post", "An allowed host's blog post here"),
       {"https://other.example/blog/post"}},
      {"under the section: more than one character longer than its path",
       anchor("/en/press-room/", "The section page itself is no article") +
           anchor("/en/press-roomx", "A path one character longer here") +
           anchor("/en/press-room/a", "A path two characters longer here") +
           anchor("/en/elsewhere/page", "A page outside the section, no hint"),
       {room + "/a"}},
      {"article hints in the path",
       anchor("/pressemeddelelser/fine", "Authority fines a large retailer") +
           anchor("/about/organisation", "About the organisation and its staff") +
           anchor("/docweb/12345", "Provvedimento del 12 marzo sul caso") +
           anchor("/archive/2025-11/decision", "A decision filed under a dated path"),
       {"https://www.dpa.example/pressemeddelelser/fine", "https://www.dpa.example/docweb/12345",
        "https://www.dpa.example/archive/2025-11/decision"}},
      {"numeric ids keep their query; other queries are dropped",
       anchor("/en/press-room?id=42&lang=en", "The same section with a numeric id") +
           anchor("/en/press-room?lang=en&nid=7", "The section with a later numeric id") +
           anchor("/en/press-room?id=abc", "The section with a word for an id") +
           anchor("/en/press-room/item?utm=1", "An article with a tracking query") +
           anchor("/en/press-room/item?utm=2", "The same article, other tracking"),
       {room + "?id=42&lang=en", room + "?lang=en&nid=7", room + "/item"}},
      {"a fragment is not part of the link",
       anchor("/en/press-room/item#comments", "An article with a fragment on it") +
           anchor("/en/press-room/item", "The same article without a fragment"),
       {room + "/item"}},
      {"an anchor without a closing tag is not a link",
       "<a href=\"/en/press-room/open\">An anchor that never closes at all",
       {}},
      {"an unquoted href is not read",
       "<a href=/en/press-room/unquoted>An unquoted address, not read</a>",
       {}},
      {"other elements starting with a are not anchors",
       "<abbr href=\"/en/press-room/abbr\">An abbreviation, not a link</abbr>",
       {}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RadarEntry> got = _parse_html_links(c.html, kBase, kAllowed);
    std::vector<std::string> links;
    for (const RadarEntry& e : got) links.push_back(e.link);
    // Comparing whole lists checks order and duplicates together with which links are accepted.
    EXPECT_EQ(links, c.links);
  }
}

// These paths lie outside the section and get in through their /news/ part. A date in the path may
// use slashes or hyphens and single digits, so 2026-3-1 becomes 2026-03-01. An impossible date
// such as 2026/02/30 costs the entry its date, not its place in the list.
TEST(RadarLinks, TextIsCollapsedAndDatesComeFromThePath) {
  const std::string html =
      anchor("/news/2026/03/09/decision", "  <span>Decision</span>\n\t<em>on the</em> complaint ") +
      anchor("/news/2026-3-1/note", "A note published on the first") +
      anchor("/news/2026/02/30/impossible", "A date that cannot exist here") +
      anchor("/news/plain-article", "An article without any date at all");
  std::vector<RadarEntry> got = _parse_html_links(html, kBase, kAllowed);
  // Must hold before the entries are indexed below.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].title, "Decision on the complaint");
  ASSERT_TRUE(got[0].published.has_value());
  EXPECT_EQ(got[0].published->iso, "2026-03-09T00:00:00+00:00");
  ASSERT_TRUE(got[1].published.has_value());
  EXPECT_EQ(got[1].published->iso, "2026-03-01T00:00:00+00:00");
  EXPECT_FALSE(got[2].published.has_value());
  EXPECT_FALSE(got[3].published.has_value());
}

// All thirty anchors qualify, so only the limit cuts them, and it keeps the first ones in page
// order: numbers 0 to 11.
TEST(RadarLinks, AtMostTwelvePerPage) {
  std::string html;
  for (int i = 0; i < 30; ++i)
    html += anchor("/news/article-" + std::to_string(i),
                   "Article number " + std::to_string(i) + " of the authority");
  std::vector<RadarEntry> got = _parse_html_links(html, kBase, kAllowed);
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got.front().link, "https://www.dpa.example/news/article-0");
  EXPECT_EQ(got.back().link, "https://www.dpa.example/news/article-11");
}

TEST(RadarLinks, ManyUnclosedAnchorsStayFast) {
  // Without a closing tag anywhere, every anchor fails; the search must not start over for each.
  std::string html;
  // One repeat is 23 bytes, so the page is about 4.6 MB. Searching to the end again for each of
  // the 200000 anchors would read in the order of 10^11 bytes, while a single failed search
  // already shows that no closing tag follows.
  for (int i = 0; i < 200000; ++i) html += "<a href=\"/news/x\">text ";
  EXPECT_TRUE(_parse_html_links(html, kBase, kAllowed).empty());
}

// ---- tagging ------------------------------------------------------------------------------

struct TagCase {
  const char* title;
  // The markets the source itself stands for; "*" means that it is tied to none and only the title
  // can give a code.
  std::vector<std::string_view> source_markets;
  std::vector<std::string> codes;
};

// A source's own market is given even when the title names no country, as "Decision on a
// complaint" from an IE source shows, while "*" adds no code by itself. Matching ignores case,
// also for accented letters. Substrings count, so "Mexico" gives GB as well as MX; the padding
// lets "UK" match as the last word, yet "Ukraine" does not count as UK.
TEST(RadarTags, HintsAsPlainSubstringsOfThePaddedTitle) {
  const TagCase cases[] = {
      {"Mexico fines a retailer", {"*"}, {"GB", "MX"}},  // "ico" occurs in it
      {"UK regulator fines firm", {"*"}, {"GB"}},
      {"Ukraine update", {"*"}, {}},
      {"Update on the UK", {"*"}, {"GB"}},
      {"CNIL sanctionne une société", {"FR"}, {"FR"}},
      {"Nowe wytyczne UODO", {"PL"}, {"PL"}},
      {"Decision on a complaint", {"IE"}, {"IE"}},
      {"MÉXICO y România", {"*"}, {"GB", "MX", "RO"}},
      {"Spain and Italy agree", {"*"}, {"ES", "IT"}},
      {"Canada's CASL review", {"*"}, {"CA"}},
      {"Canada alone", {"*"}, {"CA"}},  // " canada" matches after the padding space
      {"GDPR fines in Europe", {"*"}, {}},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The order of the codes is compared too, so a change in the order of tagging fails here.
    EXPECT_EQ(_tag_markets(c.title, c.source_markets), c.codes);
  }
}

// Titles are matched regardless of case against lower-case hints, so a hint with a capital letter
// could never match and its market would silently miss titles. Only ASCII capitals are looked for.
TEST(RadarTags, EveryHintIsLowerCaseAndEveryCodeKnown) {
  ASSERT_EQ(_MARKET_TITLE_HINTS().size(), MARKETS().size());
  for (const auto& [code, hints] : _MARKET_TITLE_HINTS()) {
    SCOPED_TRACE(std::string(code));
    // A code missing from MARKETS would tag entries with a market the rest of the program cannot
    // look up.
    EXPECT_NE(find_code(MARKETS(), code), nullptr);
    EXPECT_FALSE(hints.empty());
    for (std::string_view h : hints)
      for (char ch : h) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << h;
  }
}

// ---- tables -------------------------------------------------------------------------------

TEST(RadarTables, SourcesAndAllowedHosts) {
  const auto& sources = RADAR_SOURCES();
  // The number is repeated in the route tests below, which expect 23 listed sources and 23 fetches
  // per scan. Adding or removing a source means changing them together.
  ASSERT_EQ(sources.size(), 23u);
  EXPECT_EQ(sources.front().id, "edpb");
  EXPECT_EQ(sources.back().id, "cnpd_pt");
  std::set<std::string_view> ids;
  for (const RadarSource& s : sources) {
    SCOPED_TRACE(std::string(s.id));
    // insert reports false for an id already present, so this catches duplicates. Ids must be
    // unique because failed sources are reported by id alone.
    EXPECT_TRUE(ids.insert(s.id).second);
    std::string host = radar_url_host(std::string(s.url));
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(std::string(s.url).rfind("https://", 0), 0u);
    EXPECT_TRUE(RADAR_ALLOW_HOSTS().count(host));
    std::string bare = host.rfind("www.", 0) == 0 ? host.substr(4) : host;
    EXPECT_TRUE(RADAR_ALLOW_HOSTS().count(bare));
    EXPECT_TRUE(RADAR_ALLOW_HOSTS().count("www." + bare));
    // A market here is either the wildcard or a known code; find_code gives a null pointer for an
    // unknown one.
    for (std::string_view m : s.markets) EXPECT_TRUE(m == "*" || find_code(MARKETS(), m)) << m;
  }
  EXPECT_FALSE(RADAR_ALLOW_HOSTS().count("example.com"));
  // The whole host is compared, not its beginning: an allowed name followed by further labels is
  // another host. Letter case does not matter, as the next line shows.
  EXPECT_FALSE(radar_host_allowed("https://EDPB.europa.eu.evil.example/", RADAR_ALLOW_HOSTS()));
  EXPECT_TRUE(radar_host_allowed("https://WWW.EDPB.EUROPA.EU/x", RADAR_ALLOW_HOSTS()));
}

// ---- one source ---------------------------------------------------------------------------

const double kNow = double(unix_from_utc(2026, 6, 1, 12, 0, 0));

// Gives ISO text, not a number, so the tests send dates through the same parsing as a real feed.
// Counting from kNow keeps the ages independent of the real date.
std::string day_before_now(int days) {
  return iso_utc(static_cast<int64_t>(kNow) - int64_t{days} * 86400);
}

// The title is put unescaped into both the title and the link, so it must be free of spaces and
// XML characters. Different titles give different links, which matters because merging removes
// entries with equal links. An empty date leaves out pubDate and makes the item undated.
std::string rss_with(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = "<rss version=\"2.0\"><channel>";
  for (const auto& [title, date] : items) {
    out += "<item><title>" + title + "</title><link>https://dpa.example/" + title + "</link>";
    if (!date.empty()) out += "<pubDate>" + date + "</pubDate>";
    out += "</item>";
  }
  return out + "</channel></rss>";
}

// The returned function owns the pages, so a temporary map may be passed. An address not in the
// map gives nullopt, which the radar treats as a failed fetch.
RadarFetch serving(std::map<std::string, RadarPage> pages) {
  return [pages = std::move(pages)](const std::string& url) -> std::optional<RadarPage> {
    auto it = pages.find(url);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  };
}

const RadarSource kFeedSource{"feed", "Feed (XX)", "https://dpa.example/rss", {"PL"}};

// The window is 300 days: 301 days old is dropped, 299 is kept, and an undated entry is kept since
// its age is unknown. At most ten entries remain, in feed order: recent, undated and n0 to n7. The
// content type is empty, so the feed is recognised by its text.
TEST(RadarSourceRead, WindowUndatedAndLimits) {
  std::vector<std::pair<std::string, std::string>> items = {
      {"old", day_before_now(301)},
      {"recent", day_before_now(299)},
      {"undated", ""},
  };
  for (int i = 0; i < 30; ++i) items.push_back({"n" + std::to_string(i), day_before_now(i)});
  RadarSourceResult r = _fetch_radar_source(
      kFeedSource, serving({{"https://dpa.example/rss", {rss_with(items), ""}}}), kAllowed, kNow);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(r.items.size(), 10u);
  EXPECT_EQ(r.items[0].title, "recent");
  EXPECT_EQ(r.items[1].title, "undated");
  EXPECT_EQ(r.items[2].title, "n0");
  // The reader stamps the source's label, id and markets on the entries; the parsers know nothing
  // about the source, and merging relies on these fields.
  for (const RadarEntry& e : r.items) {
    EXPECT_EQ(e.source, "Feed (XX)");
    EXPECT_EQ(e.source_id, "feed");
    EXPECT_EQ(e.markets, std::vector<std::string>{"PL"});
  }
}

// The cut to twenty comes before the window is applied. The 15 old entries use up their places,
// leaving 5 of the 10 new ones; filtering first would have given all 10.
TEST(RadarSourceRead, OnlyTheFirstTwentyEntriesAreConsidered) {
  std::vector<std::pair<std::string, std::string>> items;
  for (int i = 0; i < 15; ++i) items.push_back({"old" + std::to_string(i), day_before_now(400)});
  for (int i = 0; i < 10; ++i) items.push_back({"new" + std::to_string(i), day_before_now(1)});
  RadarSourceResult r = _fetch_radar_source(
      kFeedSource, serving({{"https://dpa.example/rss", {rss_with(items), ""}}}), kAllowed, kNow);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.items.size(), 5u);  // entries 16 to 20 only
}

struct DetectCase {
  const char* name;
  std::string text, type;
  size_t entries;
};

// Either the content type or the beginning of the text can decide, and leading blanks and the case
// of the XML declaration do not matter. An XML type without feed entries still gives the links of
// the page. Text that is neither counts as read with no entries: ok says that the source answered,
// not that it had news.
TEST(RadarSourceRead, FormatDetection) {
  const std::string feed = rss_with({{"a", ""}, {"b", ""}});
  const std::string page =
      "<html><body>" + anchor("/news/one-article", "One article of the day") + "</body></html>";
  const DetectCase cases[] = {
      {"feed by type", feed, "application/rss+xml", 2},
      {"feed by its start", "  \n" + feed, "text/plain", 2},
      {"xml declaration", "<?XML version='1.0'?>" + feed, "", 2},
      {"a page by its type", page, "text/html; charset=utf-8", 1},
      {"a page by its start", page, "application/octet-stream", 1},
      {"a page served as xml, with no feed in it", page, "application/xhtml+xml", 1},
      {"neither", "just some words", "text/plain", 0},
  };
  const RadarSource source{"news", "News", "https://www.dpa.example/news/", {"*"}};
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    RadarSourceResult r = _fetch_radar_source(
        source, serving({{"https://www.dpa.example/news/", {c.text, c.type}}}), kAllowed, kNow);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.items.size(), c.entries);
  }
  // No page is served, so the fetch gives nullopt. The id must be filled in even then, because the
  // merged result names failed sources by it.
  RadarSourceResult failed = _fetch_radar_source(source, serving({}), kAllowed, kNow);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.id, "news");
  // An exception from the fetch is turned into a failed result, so one broken source does not end
  // the scan of the others.
  RadarSourceResult thrown = _fetch_radar_source(
      source, [](const std::string&) -> std::optional<RadarPage> { throw std::runtime_error("x"); },
      kAllowed, kNow);
  EXPECT_FALSE(thrown.ok);
}

// ---- merging ------------------------------------------------------------------------------

RadarEntry entry(std::string title, std::string link, const char* date, std::string source,
                 std::vector<std::string> markets = {}) {
  RadarEntry e;
  e.title = std::move(title);
  e.link = std::move(link);
  // Without a date the optional stays empty, which is how merging recognises an undated entry.
  if (date) e.published = _parse_date_any(date);
  e.source = source;
  e.source_id = source;
  e.markets = std::move(markets);
  return e;
}

// Eight entries become six: "First again" has a link already seen, and the two entries with the
// same title and no link become one. Newest comes first, equal dates keep source order, and
// undated entries come last.
TEST(RadarMerge, DeduplicatesSortsAndCounts) {
  std::vector<RadarSourceResult> results(4);
  results[0] = {"a",
                true,
                {entry("First", "https://x/1", "2026-03-01", "a", {"GB"}),
                 entry("Undated A", "https://x/u", nullptr, "a"),
                 entry("Same day A", "https://x/s1", "2026-03-05", "a", {"GB", "MX"})}};
  results[1] = {"b", false, {}};
  // Reached but without entries: it counts in sources_reached and not in sources_ok, and it is not
  // listed as failed.
  results[2] = {"c", true, {}};
  results[3] = {"d",
                true,
                {entry("First again", "https://x/1", "2026-03-09", "d"),
                 entry("No link", "", "2026-03-02", "d"), entry("No link", "", "2026-03-03", "d"),
                 entry("Same day D", "https://x/s2", "2026-03-05", "d", {"MX"}),
                 entry("Undated D", "https://x/u2", nullptr, "d")}};
  // The second argument is the number of configured sources and comes back as sources_total.
  json r = radar_merge(results, 4);
  std::vector<std::string> titles;
  for (const json& item : r["items"]) titles.push_back(item["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Same day A", "Same day D", "No link", "First",
                                              "Undated A", "Undated D"}));
  // The later copy has the newer date, 9 March, yet the first one stays with its own date of 1
  // March. That is why it sorts below the entry of 2 March.
  EXPECT_EQ(r["items"][3]["source"], "a");  // the first source's copy is kept
  EXPECT_TRUE(r["items"][4]["published"].is_null());
  EXPECT_EQ(r["items"][0]["published"], "2026-03-05T00:00:00+00:00");
  // Counted after duplicates are removed, and an entry counts once for each of its markets: GB
  // from "First" and "Same day A", MX from the two entries of 5 March.
  EXPECT_EQ(r["per_market"], (json{{"GB", 2}, {"MX", 2}}));
  EXPECT_EQ(r["sources_failed"], json::array({"b"}));
  // a, c and d answered, but only a and d brought entries, hence 3 here and 2 for sources_ok.
  EXPECT_EQ(r["sources_reached"], 3);
  EXPECT_EQ(r["sources_ok"], 2);
  EXPECT_EQ(r["sources_total"], 4);
  EXPECT_EQ(r["window_days"], 300);
  // Only the failure reply carries an ok field, set to false, so its absence here is part of the
  // format.
  EXPECT_FALSE(r.contains("ok"));
}

// 13 sources with 10 entries each give 130, an hour apart, numbered from oldest to newest. Keeping
// 120 drops numbers 0 to 9, which is the whole of the first source: the cut follows the date, not
// the source order. per_market is counted after the cut, hence 120 and not 130.
TEST(RadarMerge, KeepsTheNewest120) {
  std::vector<RadarSourceResult> results;
  for (int s = 0; s < 13; ++s) {
    RadarSourceResult r{"s" + std::to_string(s), true, {}};
    for (int i = 0; i < 10; ++i) {
      // The running number is also the age order, so the link number alone tells which entries
      // survived.
      std::string day = iso_utc(unix_from_utc(2026, 1, 1, 0, 0, 0) + (s * 10 + i) * 3600);
      r.items.push_back(
          entry("t", "https://x/" + std::to_string(s * 10 + i), day.c_str(), r.id, {"PL"}));
    }
    results.push_back(std::move(r));
  }
  json r = radar_merge(results, 13);
  ASSERT_EQ(r["items"].size(), 120u);
  EXPECT_EQ(r["items"][0]["link"], "https://x/129");
  EXPECT_EQ(r["items"][119]["link"], "https://x/10");
  EXPECT_EQ(r["per_market"]["PL"], 120);
}

// ---- the scan and its cache --------------------------------------------------------------

struct CountingFetch {
  // Shared, so that copies of the fetch function and the test see one counter, and atomic because
  // several workers may call the function at once.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  RadarFetch fn() const {
    // The function holds its own pointer to the counter, not to this object, so it stays usable
    // after the object is gone.
    auto c = calls;
    return [c](const std::string& url) -> std::optional<RadarPage> {
      // The running number goes into the title, so a new scan gives different items than the one
      // before it; equal items therefore mean a cached result. The third call for an address
      // ending in 1 gives "item-31".
      int n = ++*c;
      if (url.find("fail") != std::string::npos) return std::nullopt;
      return RadarPage{
          rss_with({{"item-" + std::to_string(n) + url.substr(url.size() - 1), "2026-05-30"}}),
          "application/rss+xml"};
    };
  }
};

// A result is still served from the cache after 29:59 and is read again after 31 minutes. Force
// skips the cached result but stores the new one, which then has its own full lifetime.
TEST(RadarScan, CacheWithAndWithoutForce) {
  const std::vector<RadarSource> sources = {
      {"one", "One", "https://dpa.example/1", {"PL"}},
      {"bad", "Bad", "https://dpa.example/fail", {"*"}},
      {"two", "Two", "https://dpa.example/2", {"DE"}},
  };
  CountingFetch counting;
  FixedClock clock(kNow, 0);
  RadarCache cache;
  // The setup keeps pointers to the sources, hosts, clock and cache, so these must outlive the
  // scans made with it.
  RadarScanSetup setup{&sources, &kAllowed, counting.fn(), &clock, &cache, 8};

  json first = radar_scan_with(setup, false);
  // The failing source is counted too: it was asked once and not tried again.
  EXPECT_EQ(*counting.calls, 3);
  EXPECT_EQ(first["scanned_at"], iso_utc(static_cast<int64_t>(kNow)));
  EXPECT_EQ(first["sources_failed"], json::array({"bad"}));
  EXPECT_EQ(first["sources_ok"], 2);
  EXPECT_EQ(first["sources_total"], 3);

  // One second short of 30 minutes, so no source may be asked.
  clock.advance(29 * 60 + 59);
  json again = radar_scan_with(setup, false);
  EXPECT_EQ(*counting.calls, 3);
  EXPECT_EQ(again, first);

  json forced = radar_scan_with(setup, true);
  EXPECT_EQ(*counting.calls, 6);
  EXPECT_NE(forced["scanned_at"], first["scanned_at"]);
  EXPECT_NE(forced["items"], first["items"]);

  // The forced result is the one kept; it ages from its own scan.
  clock.advance(60);
  // The first scan is now 30:59 old but the forced one only a minute. Getting the forced result
  // without a fetch shows that the age runs from the newer scan.
  EXPECT_EQ(radar_scan_with(setup, false), forced);
  EXPECT_EQ(*counting.calls, 6);
  // Brings the forced result to 31 minutes, so all three sources are asked again and the count
  // goes from 6 to 9.
  clock.advance(30 * 60);
  json stale = radar_scan_with(setup, false);
  EXPECT_EQ(*counting.calls, 9);
  EXPECT_NE(stale["scanned_at"], forced["scanned_at"]);
}

TEST(RadarScan, ResultsInSourceOrderWhateverTheWorkers) {
  std::vector<RadarSource> sources;
  std::vector<std::string> urls;
  // The addresses, and likewise the ids below, are complete before a source refers to them. Adding
  // strings later could move them in memory and leave a view into them dangling.
  for (int i = 0; i < 23; ++i) urls.push_back("https://dpa.example/s" + std::to_string(i));
  for (int i = 0; i < 23; ++i) sources.push_back({"", "", urls[static_cast<size_t>(i)], {"*"}});
  // Every other source fails; the failures must be listed in source order.
  std::vector<std::string> ids;
  for (int i = 0; i < 23; ++i) ids.push_back("id" + std::to_string(i));
  for (int i = 0; i < 23; ++i) sources[static_cast<size_t>(i)].id = ids[static_cast<size_t>(i)];
  auto fetch = [](const std::string& url) -> std::optional<RadarPage> {
    // The number follows the last "s" of the address, which is why the search runs from the end:
    // "https" has one too. /s12 gives 12; odd numbers fail, so 11 sources fail and 12 succeed.
    int n = std::stoi(url.substr(url.rfind('s') + 1));
    if (n % 2) return std::nullopt;
    return RadarPage{rss_with({{"e" + std::to_string(n), "2026-05-01"}}), "text/xml"};
  };
  // One worker reads in order, while three or eight may finish in any order; the result has to be
  // the same.
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    FixedClock clock(kNow, 0);
    // A fresh cache for each round, or the second round would return the stored result of the
    // first without starting a worker.
    RadarCache cache;
    RadarScanSetup setup{&sources, &kAllowed, fetch, &clock, &cache, workers};
    json r = radar_scan_with(setup, false);
    json failed = json::array();
    for (int i = 1; i < 23; i += 2) failed.push_back(ids[static_cast<size_t>(i)]);
    EXPECT_EQ(r["sources_failed"], failed);
    // The even numbers from 0 to 22, one entry for each source that answered.
    ASSERT_EQ(r["items"].size(), 12u);
    EXPECT_EQ(r["items"][0]["title"], "e0");  // equal dates keep the source order
    EXPECT_EQ(r["items"][11]["title"], "e22");
  }
}

// Holding the lock during slow fetches would block other users of the cache for the whole scan, so
// it may be held only around access to the cache itself.
TEST(RadarScan, TheCacheLockIsFreeWhileSourcesAreRead) {
  const std::vector<RadarSource> sources = {{"one", "One", "https://dpa.example/1", {"PL"}},
                                            {"two", "Two", "https://dpa.example/2", {"PL"}}};
  test::Gate gate;
  // Both sources return the same link, so merging keeps one item, yet both still count in
  // sources_ok.
  RadarFetch held = [&](const std::string&) -> std::optional<RadarPage> {
    gate.pass();
    return RadarPage{rss_with({{"a", "2026-05-30"}}), "text/xml"};
  };
  FixedClock clock(kNow, 0);
  RadarCache cache;
  RadarScanSetup setup{&sources, &kAllowed, held, &clock, &cache, 8};
  json result;
  // The scan needs its own thread because it waits for the held fetches, which go on only when
  // this thread opens the gate. The result is read after the join, so the two threads do not touch
  // it at once.
  std::thread scan([&] { result = radar_scan_with(setup, false); });
  ASSERT_TRUE(gate.await_waiting(2));
  // Both sources are being read at once, and the cache can be taken meanwhile.
  const bool free_meanwhile = cache._radar_lock.try_lock();
  // Given back before the gate opens; a scan that needs the lock to store its result would
  // otherwise wait forever, and the join with it.
  if (free_meanwhile) cache._radar_lock.unlock();
  gate.open();
  scan.join();
  EXPECT_TRUE(free_meanwhile);
  EXPECT_EQ(result["sources_ok"], 2);
}

// ---- routes -------------------------------------------------------------------------------

TEST(RadarRoutes, SourcesListInOrderWithHosts) {
  json body = json::parse(api_radar_sources(Request{}).body);
  ASSERT_EQ(body["sources"].size(), 23u);
  EXPECT_EQ(body["sources"][0], (json{{"id", "edpb"},
                                      {"label", "EDPB"},
                                      {"markets", json::array({"*"})},
                                      {"host", "www.edpb.europa.eu"}}));
  EXPECT_EQ(body["sources"][4]["markets"], json::array({"GB"}));
  EXPECT_FALSE(body.contains("ok"));
}

struct ForceCase {
  const char* name;
  const char* type;
  const char* body;
  // Whether the request must cause a new scan; if not, the stored result has to answer it.
  bool fetches;
};

// Only a JSON content type, with or without a charset, makes the body count. The value is then
// judged by truth: true, "yes" and 1 force a scan, false and 0 do not. A body that cannot be read
// or is nested too deeply counts as no force and still gets status 200, not an error.
TEST(RadarRoutes, ForceIsReadOnlyFromAJsonBody) {
  CountingFetch counting;
  RadarFetch fetch = counting.fn();
  Request prime;
  prime.headers["Content-Type"] = "application/json";
  prime.body = "{\"force\": true}";
  // A forced scan first, so the cache behind the route holds a fresh result whatever ran before.
  // Without it the first unforced case might fetch simply because nothing was stored.
  Reply primed = api_radar_scan(prime, fetch);
  ASSERT_EQ(*counting.calls, 23);
  EXPECT_EQ(json::parse(primed.body)["sources_total"], 23);

  const ForceCase cases[] = {
      {"no body", "", "", false},
      {"another type", "text/plain", "{\"force\": true}", false},
      {"not JSON", "application/json", "{force", false},
      {"force off", "application/json", "{\"force\": false}", false},
      {"force zero", "application/json", "{\"force\": 0}", false},
      {"nested too deeply", "application/json",
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]"
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
       "]]]]]]]]]]]]]]]]]]]]]",
       false},
      {"force on", "application/json; charset=utf-8", "{\"force\": true}", true},
      {"force as text", "application/json", "{\"force\": \"yes\"}", true},
      {"force as one", "application/json", "{\"force\": 1}", true},
  };
  for (const ForceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    // An empty type leaves the header out altogether, which is different from sending it empty.
    if (*c.type) req.headers["Content-Type"] = c.type;
    req.body = c.body;
    // The counter keeps growing over the cases, so each one is judged by the difference: 23 for a
    // full scan, 0 for an answer from the cache.
    int before = *counting.calls;
    Reply reply = api_radar_scan(req, fetch);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(*counting.calls - before, c.fetches ? 23 : 0);
  }
}

// The kind appears both in the readable message and as a separate parameter, next to a fixed code.
// items and per_market are present but empty, so a reader of the reply finds the same containers
// as after a successful scan.
TEST(RadarRoutes, TheFailureReply) {
  EXPECT_EQ(radar_failure("no worker threads", 23),
            (json{{"ok", false},
                  {"error", "Radar: no worker threads"},
                  {"error_kod", "radar_failed"},
                  {"error_param", {{"kind", "no worker threads"}}},
                  {"items", json::array()},
                  {"per_market", json::object()},
                  {"sources_ok", 0},
                  {"sources_total", 23}}));
}

}  // namespace
}  // namespace pellora
