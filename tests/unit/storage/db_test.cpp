/*
 * Checks that an unsigned JSON number too large for a signed 64-bit integer matches no row when
 * bound to a query.
 */
#include "storage/db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "harness/db_fixture.h"

namespace pellora {
namespace {

class DbBindTest : public test::DbTest {};

TEST_F(DbBindTest, UnsignedJsonAboveTheSignedRangeNeverMatchesANegativeId) {
  Db conn = db();
  conn.exec("INSERT INTO lists(id, name, created) VALUES (-1, 'minus', 'x'), (5, 'five', 'x')");
  const json huge = std::numeric_limits<std::uint64_t>::max();  // wraps to -1 as a signed value
  ASSERT_TRUE(huge.is_number_unsigned());
  EXPECT_FALSE(conn.query_one("SELECT name FROM lists WHERE id = ?1", huge).has_value());
  // An unsigned value within the signed range still has to bind as a number and find its row.
  auto five = conn.query_one("SELECT name FROM lists WHERE id = ?1", json(5u));
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ((*five)["name"], "five");
}

}  // namespace
}  // namespace pellora
