/*
 * Checks how json_whole turns a JSON value into a whole number within given bounds. One table
 * drives integers, reals, text and other JSON types through the real parser, because the parser
 * decides whether a number arrives as signed, unsigned or floating point. A second test builds
 * values that JSON text cannot express.
 */
#include "core/whole_number.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace pellora {
namespace {

using nlohmann::json;

constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();

TEST(JsonWhole, OutOfRangeValuesTakeTheNearestEndInsteadOfWrapping) {
  struct Case {
    const char* body;  // {"v": ...} as a client sends it
    // Both ends are inclusive: -5 with the bounds 0 to kMax gives 0.
    long long lo, hi;
    // Empty means the value is not a whole number at all, as opposed to one that was clamped.
    std::optional<long long> want;
  };
  // The long digit strings aim at overflow while digits are accumulated. "18446744073709551616" is
  // 2^64, which wraps to 0 in 64 bits, yet kMax is wanted. "9223372036854775806" is one below the
  // limit and must come back exactly, so clamping may not start early.
  const Case cases[] = {
      // Integers the parser keeps as unsigned, beyond the signed range.
      {"18446744073709551615", 40, 100, 100},
      {"9223372036854775808", kMin, kMax, kMax},
      {"9223372036854775807", kMin, kMax, kMax},
      {"-9223372036854775808", kMin, kMax, kMin},
      {"-9223372036854775809", kMin, kMax, kMin},  // parsed as a real
      // Reals: the fraction is cut towards zero, huge ones clamp.
      {"1e300", 1, 365000, 365000},
      {"-1e300", 1, 365000, 1},
      {"1e19", kMin, kMax, kMax},
      {"9.3e18", kMin, kMax, kMax},
      {"-9.3e18", kMin, kMax, kMin},
      {"55.9", 40, 100, 55},
      {"-0.7", -10, 10, 0},
      {"-7.9", -10, 10, -7},
      // Text: any number of digits, optional sign, surrounding white space.
      {"\"99999999999999999999999999\"", 40, 300, 300},
      {"\"-99999999999999999999999999\"", 40, 300, 40},
      {"\" +120 \"", 40, 300, 120},
      {"\"00000000000000000000000007\"", kMin, kMax, 7},
      {"\"9223372036854775808\"", kMin, kMax, kMax},
      {"\"9223372036854775807\"", kMin, kMax, kMax},
      {"\"9223372036854775806\"", kMin, kMax, kMax - 1},
      {"\"92233720368547758080\"", kMin, kMax, kMax},
      {"\"18446744073709551616\"", kMin, kMax, kMax},
      {"\"-18446744073709551616\"", kMin, kMax, kMin},
      {"\"-9223372036854775807\"", kMin, kMax, kMin + 1},
      {"\"-9223372036854775808\"", kMin, kMax, kMin},
      // In range: unchanged.
      {"7", 0, kMax, 7},
      {"-5", kMin, kMax, -5},
      {"-5", 0, kMax, 0},
      // Not a whole number.
      {"\"12.5\"", kMin, kMax, std::nullopt},
      {"\"1e3\"", kMin, kMax, std::nullopt},
      {"\"abc\"", kMin, kMax, std::nullopt},
      {"\"\"", kMin, kMax, std::nullopt},
      {"\"-\"", kMin, kMax, std::nullopt},
      {"\"1 2\"", kMin, kMax, std::nullopt},
      {"true", kMin, kMax, std::nullopt},
      {"null", kMin, kMax, std::nullopt},
      {"[1]", kMin, kMax, std::nullopt},
      {"{\"a\": 1}", kMin, kMax, std::nullopt},
  };
  for (const Case& c : cases) {
    // The body is spliced in as raw JSON, so quotes inside it make the value text: 7 is a number
    // and "7" a string.
    json v = json::parse(std::string("{\"v\": ") + c.body + "}")["v"];
    EXPECT_EQ(json_whole(v, c.lo, c.hi), c.want) << c.body;
  }
}

TEST(JsonWhole, InfinitiesAndNaNFromOutsideTheParser) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json_whole(json(inf), 1, 10), 10);
  EXPECT_EQ(json_whole(json(-inf), 1, 10), 1);
  // NaN has no nearest end, so unlike the infinities it gives no value.
  EXPECT_EQ(json_whole(json(std::numeric_limits<double>::quiet_NaN()), 1, 10), std::nullopt);
}

}  // namespace
}  // namespace pellora
