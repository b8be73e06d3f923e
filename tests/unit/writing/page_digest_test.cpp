// The digest of a page (scripts and styles out, title, description, text without tags and
// entities) and the charset rule that turns the body into text first.
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "writing/page_reader_internal.h"

namespace pellora {
namespace {

// Runs tables of small inputs through the two steps that turn a downloaded page into prompt text,
// and compares the results exactly. Decoding comes first in use: it turns the bytes into UTF-8 by
// the charset of the content type. The digest then strips the markup and cuts the text to a number
// of characters. Large broken inputs are run through the digest as well, to check that it copes
// with their size.
struct DigestCase {
  const char* name;
  std::string html;
  std::string digest;
};

TEST(PageDigest, RulesOnSmallPages) {
  // The digest puts the title first, then the description, then the text of the page. Since
  // removing tags leaves the title's words in that text, a title shows up twice. A removed tag or
  // entity leaves a space, so "x<>y" gives "x y", and runs of white space are then joined into
  // one.
  const DigestCase cases[] = {
      {"script content never reaches the text",
       "<p>Hello</p><script>var x = '<p>secret</p>';</script><p>World</p>", "Hello World"},
      {"script in capitals with attributes",
       "<SCRIPT type=\"text/javascript\">alert(1)</ScRiPt>Tekst", "Tekst"},
      {"each script ends at the nearest closing tag", "<script>a</script>keep<script>b</script>",
       "keep"},
      {"a script without its closing tag leaves its content as text", "<p>A</p><script>var b",
       "A var b"},
      {"style content never reaches the text", "<style>body{color:red}</style>Widoczne",
       "Widoczne"},
      {"a title hidden in a script is no title", "<script><title>x</title></script>Body", "Body"},
      {"title first, then the text that holds it again",
       "<html><head><title>  Firma\n  Kowalski </title></head><body>Oferta</body></html>",
       "Firma Kowalski Firma Kowalski Oferta"},
      {"description in double quotes",
       "<meta name=\"description\" content=\"Producent   mebli\n z Poznania\">Meble",
       "Producent mebli z Poznania Meble"},
      {"description in single quotes, attribute names in capitals",
       "<META NAME='Description' CONTENT='Opis'>x", "Opis x"},
      {"content before name is not found", "<meta content=\"Opis\" name=\"description\">Tekst",
       "Tekst"},
      {"the value ends at the next quote of either kind",
       "<meta name=\"description\" content=\"Firma O'Brien\">", "Firma O"},
      {"the first matching meta tag counts",
       "<meta charset=\"utf-8\"><meta name=\"keywords\" content=\"k\">"
       "<meta name=\"description\" content=\"Drugi\"><meta name=\"description\" "
       "content=\"Trzeci\">",
       "Drugi"},
      {"entities of lower-case letters become spaces, others stay",
       "A&amp;B&nbsp;C &#39;D&Auml;E &copy;", "A B C &#39;D&Auml;E"},
      {"an ampersand that starts no entity stays", "AT&T &; & x&y", "AT&T &; & x&y"},
      {"a tag runs to the next '>'", "1 <b>2</b> 3 <a href='x>y'>4", "1 2 3 y'>4"},
      {"a '<' with no '>' after it is text", "a < b and c", "a < b and c"},
      {"an empty tag goes too", "x<>y", "x y"},
      {"Unicode white space runs become one space",
       "A\xC2\xA0\xC2\xA0"
       "B\xE2\x80\x83\xE3\x80\x80"
       "C\n\t D",
       "A B C D"},
      {"nothing but markup gives nothing", "<html><body><div></div></body></html>", ""},
      {"empty page", "", ""},
  };
  // The limit of 6000 is far above these inputs, so nothing here is cut.
  for (const DigestCase& c : cases) EXPECT_EQ(page_digest(c.html, 6000), c.digest) << c.name;
}

TEST(PageDigest, CutsToTheGivenNumberOfCharactersNotBytes) {
  // Five characters take 8 bytes here. A cut after 5 bytes would split the two-byte letter that
  // starts at the fifth.
  EXPECT_EQ(page_digest("za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g", 5), "za\xC5\xBC\xC3\xB3\xC5\x82");
  std::string long_text(10000, 'x');
  EXPECT_EQ(page_digest("<title>T</title>" + long_text, 6000).size(), 6000u);
  // The title once by itself and once as part of the page text, each followed by a space, before
  // the run of x.
  EXPECT_EQ(page_digest("<title>T</title>" + long_text, 6000).substr(0, 4), "T T ");
}

// Megabytes of hostile markup must come through in linear time and without deep recursion.
TEST(PageDigest, HostileMarkupOfMegabytes) {
  const size_t n = 3 * 1000 * 1000;
  struct Case {
    const char* name;
    std::string html;
  };
  auto fill = [&](const std::string& unit) {
    std::string s;
    while (s.size() < n) s += unit;
    // Whole units are added, so the result may pass n by less than one unit.
    return s;
  };
  // An opening without its end invites a search to the end of the input. Repeating that search for
  // each of the many openings would take quadratic time.
  const Case cases[] = {
      {"unclosed scripts", fill("<script>")},
      {"unclosed titles", fill("<title>")},
      {"unclosed meta tags", fill("<meta name='description' ")},
      {"'<' without '>'", fill("<")},
      {"deep nesting", fill("<div>") + "tekst" + fill("</div>")},
      {"entity-like runs", fill("&abcdefghij")},
  };
  for (const Case& c : cases) {
    std::string d = page_digest(c.html, 6000);
    EXPECT_LE(utf8_length(d), 6000u) << c.name;
  }
  // About 600,000 nested tags, which recursion per level would turn into stack depth. Just the
  // word between them remains.
  EXPECT_EQ(page_digest(fill("<div>") + "tekst" + fill("</div>"), 6000), "tekst");
  // Without a '>' after it, each '<' is text, so there is enough to fill the limit of 10.
  EXPECT_EQ(page_digest(fill("<"), 10).size(), 10u);
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  const char* content_type;
  std::string text;
};

TEST(PageDecoding, CharsetRule) {
  // The bytes C3 B3 show the default: under text/html they are read as two Latin-1 characters,
  // under other types as one UTF-8 letter. A sequence cut off at the end, such as E2 82, gives one
  // U+FFFD and not one per byte. Some literals are split because a hex escape would otherwise take
  // in a following letter such as b or c.
  const DecodeCase cases[] = {
      {"named UTF-8", "Zaż\xC3\xB3\xC5\x82\xC4\x87", "text/html; charset=utf-8",
       "Zaż\xC3\xB3\xC5\x82\xC4\x87"},
      {"named charset in quotes and capitals", "caf\xE9", "text/html; Charset=\"ISO-8859-1\"",
       "caf\xC3\xA9"},
      {"named Latin-2", "\xB1\xE6", "text/html; charset=iso-8859-2", "\xC4\x85\xC4\x87"},
      {"named windows-1250", "\xB9\x9C", "text/html;charset=windows-1250", "\xC4\x85\xC5\x9B"},
      {"text type without a charset is ISO-8859-1", "\xC3\xB3", "text/html", "\xC3\x83\xC2\xB3"},
      {"other type without a charset is UTF-8", "\xC3\xB3", "application/xhtml+xml", "\xC3\xB3"},
      {"no type at all is UTF-8", "\xC3\xB3", "", "\xC3\xB3"},
      {"bytes that are not UTF-8 become U+FFFD",
       "a\xFF"
       "b\xC3"
       "c\xE2\x82",
       "text/html; charset=utf-8",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"},
      {"a byte the named charset lacks becomes U+FFFD", "a\x81z", "text/html; charset=windows-1250",
       "a\xEF\xBF\xBDz"},
      {"ASCII has no high bytes", "a\xE9z", "text/plain; charset=us-ascii", "a\xEF\xBF\xBDz"},
  };
  for (const DecodeCase& c : cases) {
    Result<std::string> got = decode_page_bytes(c.bytes, c.content_type);
    // Stops before the result is dereferenced below, and shows the failure's message.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
    EXPECT_EQ(*got, c.text) << c.name;
  }
}

// A charset that is named but not known is reported as an error and not replaced by the default
// for the type.
TEST(PageDecoding, AnUnknownCharsetIsAFailure) {
  Result<std::string> got = decode_page_bytes("abc", "text/html; charset=klingon-42");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "nieznane kodowanie znakow");
}

}  // namespace
}  // namespace pellora
