/*
 * Checks that two byte strings compare equal only when their length and every byte match, running
 * each pair in both orders.
 */
#include "core/constant_time.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {
namespace {

TEST(EqualConstantTime, EqualOnlyForTheSameBytes) {
  using namespace std::string_literals;
  struct Case {
    // Names the row in a failure message, where raw bytes such as \xff would be hard to read.
    const char* what;
    std::string given;
    std::string expected;
    bool want;
  };
  const std::string key = "Q2hhbmdlIG1lIG5vdCBwbGVhc2U";
  // The s suffix builds strings with their full length, so "ab\0c" keeps four bytes; a plain
  // literal would stop at the zero byte and leave "ab" on both sides.
  const Case cases[] = {
      {"the same key", key, key, true},
      {"both empty", "", "", true},
      {"first byte differs", "R" + key.substr(1), key, false},
      {"last byte differs", key.substr(0, key.size() - 1) + "V", key, false},
      {"a middle byte differs in one bit", "Q2hhbmdlIG1lIG5vdCBwbGVhc2V", key, false},
      {"a prefix of the key", key.substr(0, 10), key, false},
      {"the key and one more byte", key + "x", key, false},
      {"nothing given", "", key, false},
      {"something given, empty key", "a", "", false},
      {"bytes after a zero byte count", "ab\0c"s, "ab\0d"s, false},
      {"zero bytes alike", "ab\0c"s, "ab\0c"s, true},
      {"bytes above 127", "\xff\x80"s, "\xff\x81"s, false},
      {"bytes above 127 alike", "\xff\x80"s, "\xff\x80"s, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_constant_time(c.given, c.expected), c.want) << c.what;
    // The order of the two does not change the answer.
    EXPECT_EQ(equal_constant_time(c.expected, c.given), c.want) << c.what << " (swapped)";
  }
}

}  // namespace
}  // namespace pellora
