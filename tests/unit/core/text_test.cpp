/*
 * Checks the text helpers one call at a time: printf-style filling from typed arguments, Base64 in
 * its standard and URL-safe forms, trimming, and UTF-8 lowering and length. Expected values are
 * mostly literals, while the Base64 test also feeds encoded output back to the decoder.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(FormatPrintf, FillsPlaceholdersInOrder) {
  struct Case {
    const char* tpl;
    // Surplus arguments are ignored, and a placeholder with no argument left stays in the text as
    // written.
    std::vector<FmtArg> args;
    const char* want;
  };
  const Case cases[] = {
      {"AI (%s): %d chars in %.1fs%s",
       {std::string("openai"), 812LL, 2.349, std::string("")},
       "AI (openai): 812 chars in 2.3s"},
      {"100%% done %d", {7LL}, "100% done 7"},
      {"missing %s and %d", {std::string("one")}, "missing one and %d"},
      {"%d", {std::string("text")}, "text"},
      {"no placeholder", {1LL}, "no placeholder"},
      {"trailing %", {1LL}, "trailing %"},
      {"%x stays", {1LL}, "%x stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_printf(c.tpl, c.args), c.want) << c.tpl;
}

TEST(Base64, RoundTripsAndRejectsMalformedInput) {
  // The last string needs its explicit length because it holds a zero byte, where a C string would
  // end.
  for (std::string s : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                        std::string("\xff\x00\x10zażółć", 12)}) {
    auto back = base64_decode(base64_encode(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  for (const char* bad : {"abc", "ab=c", "a===", "Zm9v!A==", "=AAA", "AA==AAAA"})
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
}

TEST(Base64Url, HasNoPaddingAndUrlSafeAlphabet) {
  // Three 0xfb bytes are "+/v7" in standard Base64, so both replaced characters come up; 24 bytes
  // give 24 / 3 * 4 = 32 characters.
  std::string bytes(24, '\xfb');
  std::string s = base64url_nopad(bytes);
  EXPECT_EQ(s.size(), 32u);
  EXPECT_EQ(s.find_first_of("+/="), std::string::npos);
}

TEST(Trim, RemovesAsciiAndUnicodeSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xc2\xa0x\xe2\x80\x83"), "x");  // no-break space, em space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("żółć"), "żółć");
}

TEST(Utf8Lower, LowersNonAsciiLetters) {
  EXPECT_EQ(utf8_lower("ŻÓŁĆ Ab"), "żółć ab");
  EXPECT_EQ(utf8_length("żółć"), 4u);
}

}  // namespace
}  // namespace pellora
