// The campaign's next-contact selection in its four forms reads the partial indexes made for it,
// so that contacts it passes over (judged bad, or named ones in a role-only campaign) are not
// read again on every tick. The query texts are the selection's own: a partial index is used
// only when the query repeats its conditions.
#include <gtest/gtest.h>

#include "harness/db_fixture.h"

namespace pellora {
namespace {

class NextContactPlanTest : public test::DbTest {};

std::string plan_of(Db& conn, const std::string& sql) {
  Stmt st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  std::string out;
  while (st.step()) out += st.text(3) + "\n";
  return out;
}

TEST_F(NextContactPlanTest, EachFormReadsTheIndexOfTheContactsItMayTake) {
  const std::string base =
      "SELECT * FROM contacts WHERE list_id = ? AND status = 'pending' AND (bounced IS NULL OR "
      "bounced = '')";
  const std::string skip_bad = " AND (verify_state IS NULL OR verify_state <> 'bad')";
  const std::string role = " AND addr_type = 'role'";
  const std::string order = " ORDER BY id LIMIT 1";
  struct Case {
    std::string sql;
    const char* index;
  };
  const Case cases[] = {
      {base + skip_bad + order, "USING INDEX ix_contacts_next (list_id=? AND status=?)"},
      {base + skip_bad + role + order,
       "USING INDEX ix_contacts_next_role (list_id=? AND status=? AND addr_type=?)"},
      // Without the check of bad verdicts no contact is passed over for it.
      {base + order, "USING INDEX ix_contacts_list_status (list_id=? AND status=?)"},
  };
  Db conn = db();
  // A filled list, so that the planner weighs real tables rather than empty ones.
  conn.exec(
      "INSERT INTO lists(id, name, created) VALUES (1, 'A', 'x');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO contacts(list_id, email, token, addr_type, status, verify_state) "
      "SELECT 1, 'a@b.pl', 't', CASE WHEN i % 3 = 0 THEN 'role' ELSE 'named' END, "
      "CASE WHEN i < 1000 AND i % 10 <> 0 THEN 'sent' ELSE 'pending' END, "
      "CASE WHEN i % 10 = 0 THEN 'bad' ELSE 'ok' END FROM n");
  for (const Case& c : cases) {
    std::string plan = plan_of(conn, c.sql);
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.sql << "\n" << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.sql << "\n" << plan;
  }
  // The entries are exactly the contacts each form may take, first in id order.
  for (const auto& [sql, want] :
       {std::pair{base + skip_bad + order, 1001LL},
        std::pair{base + skip_bad + role + order, 1002LL}, std::pair{base + order, 10LL}}) {
    Stmt st = conn.prepare(sql);
    st.bind(1, 1LL);
    ASSERT_TRUE(st.step()) << sql;
    EXPECT_EQ(st.int64(0), want) << sql;
  }
}

}  // namespace
}  // namespace pellora
