#include "core/json_flat.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// Flat objects: the fast reader must read them, and exactly as the general parser does.
TEST(JsonFlatTest, FlatObjectsReadAsTheGeneralParserReadsThem) {
  const std::string cases[] = {
      "{}",
      " \t\r\n{ } \n",
      R"({"name":"Klienci","market":"PL","csv":"email\n\"a@b.pl\"\r\n"})",
      R"({"a":1,"b":-0,"c":1.5e3,"d":18446744073709551615,"e":18446744073709551616,"f":-9223372036854775809})",
      R"({"t":true,"f":false,"n":null,"x":0.1,"y":1E-2})",
      R"({"esc":"\"\\\/\b\f\n\r\t","u":"\u0041\u00f3\u20ac\ud83d\ude00","nul":"a\u0000b"})",
      "{\"utf8\":\"\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xe2\x82\xac \xf0\x9f\x98\x80\"}",
      R"({"k":"first","k":"last"})",
      R"({"":""})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::optional<json> fast = parse_flat_object(text);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, json::parse(text));
    EXPECT_EQ(fast->dump(), json::parse(text).dump());  // the same number types as well
  }
  EXPECT_EQ((*parse_flat_object(R"({"k":"first","k":"last"})"))["k"], "last");
  EXPECT_EQ((*parse_flat_object(R"({"nul":"a\u0000b"})"))["nul"], "a\0b"s);
  // A NUL byte ends the input for the general parser; the fast reader agrees.
  const std::string cut = "{\"a\":1}\0{\"a\":[2]"s;
  ASSERT_TRUE(parse_flat_object(cut).has_value());
  EXPECT_EQ(*parse_flat_object(cut), json::parse(cut));
}

// Everything else is left to the general parser, which rejects the malformed ones itself.
TEST(JsonFlatTest, OtherShapesAndMalformedTextAreLeftToTheGeneralParser) {
  const std::string cases[] = {
      "",
      "null",
      "[1,2]",
      "\"text\"",
      R"({"a":{"b":1}})",
      R"({"a":[1]})",
      "\xef\xbb\xbf{\"a\":1}",  // byte-order mark
      R"({"a":1,})",
      R"({"a" 1})",
      R"({a:1})",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":1e})",
      R"({"a":-})",
      R"({"a":tru})",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\ud83d"})",
      R"({"a":"\ud83dx"})",
      R"({"a":"\ude00"})",
      R"({"a":"\ud83d\u0041"})",
      "{\"a\":\"line\nbreak\"}",      // raw control character
      "{\"a\":\"\xc0\xaf\"}",          // overlong form
      "{\"a\":\"\xed\xa0\x80\"}",      // encoded surrogate
      "{\"a\":\"\xf4\x90\x80\x80\"}",  // above U+10FFFF
      "{\"a\":\"\xc5\"}",              // cut sequence
      R"({"a":"open)",
      "{\"a\":1",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_flat_object(text).has_value());
  }
}

}  // namespace
}  // namespace pellora
