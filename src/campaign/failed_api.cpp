#include "campaign/failed_api.h"

#include "common/messages.h"
#include "core/text.h"
#include "storage/db.h"

namespace pellora {

namespace {

constexpr long long kContactsShown = 200;

// The failed contacts that may be sent again: not refused for good, not bounced.
constexpr const char* kRetryable =
    "list_id = ?1 AND status = 'error' AND COALESCE(bounced, '') = '' "
    "AND COALESCE(fail_kod, '') <> 'smtp_hard'";

}  // namespace

Reply api_list_failed(const Request& req) {
  const long long lid = req.path_id(0);
  Db conn = db();
  std::optional<json> list = conn.query_one("SELECT id FROM lists WHERE id = ?1", lid);
  if (!list) return err_reply("no_such_list");
  json reasons = json::array();
  long long total = 0;
  for (json& row :
       conn.query(std::string("SELECT COALESCE(fail_kod, '') AS fail_kod, COUNT(*) AS count, "
                              "MAX(COALESCE(fail_reason, '')) AS reason FROM contacts WHERE ") +
                      kRetryable + " GROUP BY 1 ORDER BY 2 DESC, 1",
                  lid)) {
    total += row["count"].get<long long>();
    reasons.push_back(std::move(row));
  }
  const long long bounced = conn.scalar(
      "SELECT COUNT(*) FROM contacts WHERE list_id = ?1 AND status = 'error' AND "
      "(COALESCE(bounced, '') <> '' OR COALESCE(fail_kod, '') = 'smtp_hard')",
      lid);
  json contacts = json::array();
  for (json& row : conn.query(std::string("SELECT id, email, company, COALESCE(fail_reason, '') AS "
                                          "fail_reason, COALESCE(fail_kod, '') AS fail_kod, "
                                          "COALESCE(tries, 0) AS tries FROM contacts WHERE ") +
                                  kRetryable + " ORDER BY id LIMIT ?2",
                              lid, kContactsShown))
    contacts.push_back(std::move(row));
  return Reply::ok(
      {{"total", total}, {"reasons", reasons}, {"contacts", contacts}, {"bounced", bounced}});
}

Reply api_list_retry_failed(const Request& req) {
  const long long lid = req.path_id(0);
  json body = json_body(req);
  std::optional<std::string> kod;
  if (auto it = body.find("fail_kod"); it != body.end() && !it->is_null()) kod = json_text(*it);
  int changed = 0;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    Tx tx(conn);
    std::optional<json> list = conn.query_one("SELECT name FROM lists WHERE id = ?1", lid);
    if (!list) return err_reply("no_such_list");
    name = json_text(*list, "name");
    // A contact refused for a line break in its data is corrected on the way back: each line
    // break in the fields that go into the message's headers becomes a space, so the same
    // refusal does not come again. (The expressions of SET see the row as it was.)
    std::string sql =
        "UPDATE contacts SET status = 'pending', tries = 0, retry_at = '', fail_reason = '', "
        "fail_kod = ''";
    for (const char* column : {"company", "contact_name", "city", "sector", "website"}) {
      const std::string c = column;
      sql += ", " + c + " = CASE WHEN fail_kod = 'smtp_line_break' THEN replace(replace(replace(" +
             c + ", char(13) || char(10), ' '), char(13), ' '), char(10), ' ') ELSE " + c + " END";
    }
    sql += std::string(" WHERE ") + kRetryable;
    if (kod) {
      sql += " AND COALESCE(fail_kod, '') = ?2";
      changed = conn.run(sql, lid, *kod);
    } else {
      changed = conn.run(sql, lid);
    }
    tx.commit();
  }
  if (changed > 0) log_t("retried_failed", static_cast<long long>(changed), name);
  return Reply::ok({{"count", changed}});
}

}  // namespace pellora
