/*
 * Answers the page's requests about markets: the catalogue, facts about the rules, and the market
 * chosen for a list. The two reading handlers pass the current interface language to the catalogue
 * functions and wrap the result. The writing handler checks the code first and then updates the
 * list in a transaction under _db_lock.
 */
#include "compliance/api.h"

#include <mutex>

#include "common/messages.h"
#include "compliance/markets.h"
#include "storage/db.h"

namespace pellora {

// The language is looked up for this request, so the page gets the new texts on its next load
// after the setting changes.
Reply api_markets(const Request&) { return Reply::json_reply(markets_for_lang(ui_lang())); }

Reply api_rules_info(const Request&) { return Reply::json_reply(rules_info(ui_lang())); }

Reply api_list_market(const Request& req) {
  const json body = json_body(req);
  const auto it = body.find("market");
  // A missing member and one that is not a string, such as a number, both become the empty string,
  // so a single check below refuses them all.
  const std::string code = it != body.end() && it->is_string() ? it->get<std::string>() : "";
  // Checked before the database is opened, so a refused request neither waits for the write lock
  // nor touches the list.
  if (!is_market(code)) return err_reply("unknown_market", 400);

  Db conn = db();
  {
    // Declared before the transaction and therefore released after it: locals are destroyed in
    // reverse order, so the transaction is finished before another writer can enter.
    std::lock_guard<std::mutex> lock(_db_lock);
    Tx tx(conn);
    // The values are bound in the order of the question marks, the market first and then the list
    // id from the path. An id that matches no row updates nothing and raises no error.
    conn.run("UPDATE lists SET market=? WHERE id=?", code, req.path_id(0));
    tx.commit();
  }
  return Reply::ok();
}

}  // namespace pellora
