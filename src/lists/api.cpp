#include "lists/api.h"

#include <algorithm>
#include <limits>

#include "common/address.h"
#include "common/messages.h"
#include "common/state.h"
#include "common/suppression.h"
#include "common/tokens.h"
#include "core/case_fold.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "lists/lists.h"
#include "storage/db.h"

namespace pellora {

namespace {

std::string text_of(const json& body, const char* key) { return json_text(body, key); }

// A whole number from a JSON member, clamped to [lo, hi]: numbers are cut towards zero, texts
// must hold a whole number, and a number beyond the range counts as the nearest end of it.
// Anything else is refused plainly rather than stored half-understood.
long long whole_number(const json& body, const char* key, long long dflt, long long lo,
                       long long hi) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return dflt;
  if (it->is_boolean()) return std::clamp(it->get<bool>() ? 1LL : 0LL, lo, hi);
  if (it->is_string() && trim(it->get_ref<const std::string&>()).empty()) return dflt;
  if (auto v = json_whole(*it, lo, hi)) return *v;
  throw HttpError(Reply::error(std::string("'") + key + "' must be a whole number.", 400));
}

// How many contacts the picker lists at most; the user narrows the rest by searching.
constexpr size_t kContactsShown = 50;

// One change to a list's own row, under the write lock.
template <typename... Args>
void update_list(std::string_view sql, const Args&... args) {
  std::lock_guard<std::mutex> lock(_db_lock);
  db().run(sql, args...);
}

// The token names the templates of a list may use. The one place where a list's own columns
// are to join the built-in names once lists have columns of their own.
const TokenNames& template_token_names(long long /*list_id*/) { return builtin_token_names(); }

}  // namespace

Reply api_list_create(const Request& req) {
  // The upload is taken out of the request: a million-row file would otherwise be held as the
  // raw body, its parsed form and the CSV text all at once.
  json body = take_json_body(req);
  std::string market = text_of(body, "market");
  if (market.empty()) market = "GB";
  // The CSV is by far the largest part of the body: moved out rather than copied, and the
  // parsed body let go before the import, which holds the rest of its memory.
  std::string csv;
  auto it = body.find("csv");
  if (it != body.end() && it->is_string())
    csv = std::move(it->get_ref<std::string&>());
  else
    csv = text_of(body, "csv");
  std::string name = trim(text_of(body, "name")), source = trim(text_of(body, "source"));
  body = json();
  // What the import held goes back to the system when the request is over (the HTTP adapter
  // does it for every large request).
  return utworz_liste_z_csv(name, market, source, csv);
}

Reply api_list_account(const Request& req) {
  json body = json_body(req);
  // Account ids are positive and 0 means none, so nothing below 0 names an account.
  long long account = whole_number(body, "account_id", 0, 0, std::numeric_limits<long long>::max());
  update_list("UPDATE lists SET account_id = ?1 WHERE id = ?2", account, req.path_id(0));
  return Reply::ok();
}

Reply api_list_aistyle(const Request& req) {
  json body = json_body(req);
  long long style = whole_number(body, "ai_style", 80, 40, 100);
  long long length = whole_number(body, "ai_length", 120, 40, 300);
  update_list("UPDATE lists SET ai_style = ?1, ai_length = ?2 WHERE id = ?3", style, length,
              req.path_id(0));
  return Reply::ok();
}

Reply api_list_readweb(const Request& req) {
  json body = json_body(req);
  int on = body.contains("read_website") && json_truthy(body["read_website"]) ? 1 : 0;
  update_list("UPDATE lists SET read_website = ?1 WHERE id = ?2", on, req.path_id(0));
  return Reply::ok();
}

Reply api_list_template(const Request& req) {
  json body = json_body(req);
  std::string subject = text_of(body, "subject_tpl");
  std::string tpl = text_of(body, "body_tpl");
  std::string footer = text_of(body, "footer");
  // A token the program does not know would reach every recipient as it is written, so it is
  // refused here, named, before anything is stored. The footer is sent as written and holds no
  // tokens.
  const TokenNames& allowed = template_token_names(req.path_id(0));
  for (const std::string* text : {&subject, &tpl}) {
    if (std::optional<std::string> unknown = first_unknown_token(*text, allowed)) {
      json reply = err_body("unknown_token", {*unknown}, {{"token", *unknown}});
      reply["token"] = *unknown;
      return Reply::json_reply(reply, 400);
    }
  }
  update_list("UPDATE lists SET subject_tpl = ?1, body_tpl = ?2, footer = ?3 WHERE id = ?4",
              subject, tpl, footer, req.path_id(0));
  return Reply::ok(footer_warning_members(footer));
}

// The picker of one contact (the sample of the writing service): a whole list can hold a hundred
// thousand rows, so the rows are read one at a time and only the first matches are kept.
Reply api_list_contacts(const Request& req) {
  const long long lid = req.path_id(0);
  const std::string q = fold_case(trim(req.param("q")));
  Db conn = db();
  if (!conn.query_one("SELECT id FROM lists WHERE id = ?1", lid)) return err_reply("no_such_list");
  Stmt st = conn.prepare(
      "SELECT id, email, company, contact_name, city, status FROM contacts WHERE list_id = ?1 "
      "ORDER BY id");
  st.bind(1, lid);
  json shown = json::array();
  long long matched = 0;
  while (st.step()) {
    if (!q.empty()) {
      // Both sides folded alike (as the sent-history search does), so "łódź" finds "Łódź".
      std::string hay;
      for (int i = 1; i <= 4; ++i) {
        fold_case_into(st.text(i), hay);
        hay += '\n';
      }
      if (hay.find(q) == std::string::npos) continue;
    }
    ++matched;
    if (shown.size() < kContactsShown) shown.push_back(st.row());
  }
  return Reply::ok({{"contacts", shown}, {"total", matched}, {"q", q}});
}

namespace {

// A whole number from a query key: absent or empty gives `dflt`; anything else that is not a
// whole number is refused plainly (a page asked for by a hand-made address should not silently
// start somewhere else).
long long query_whole(const Request& req, const char* key, long long dflt, long long lo,
                      long long hi) {
  const std::string v = trim(req.param(key));
  if (v.empty()) return dflt;
  if (auto n = saturated_whole(v, lo, hi)) return *n;
  throw HttpError(Reply::error(std::string("'") + key + "' must be a whole number.", 400));
}

constexpr long long kPageDefault = 100;
constexpr long long kPageMax = 500;

}  // namespace

Reply api_list_contacts_page(const Request& req) {
  const long long lid = req.path_id(0);
  const std::string status = trim(req.param("status"));
  const std::string verdict = trim(req.param("verdict"));
  const std::string q = fold_case(trim(req.param("q")));
  const long long limit = query_whole(req, "limit", kPageDefault, 1, kPageMax);
  const long long max_id = std::numeric_limits<long long>::max();
  const bool has_after = !trim(req.param("after")).empty();
  const bool has_before = !trim(req.param("before")).empty();
  const bool last = trim(req.param("last")) == "1";
  const long long after = query_whole(req, "after", 0, 0, max_id);
  const long long before = query_whole(req, "before", max_id, 0, max_id);
  // Backwards when the page is asked for by its end: the rows below `before`, or the last page.
  const bool backwards = !has_after && (has_before || last);

  Db conn = db();
  if (!conn.query_one("SELECT id FROM lists WHERE id = ?1", lid)) return err_reply("no_such_list");

  // Only fixed fragments chosen here go into the text; every value is bound. The (list_id,
  // status) and (list_id, verify_state) indexes end in the row id, so each filter is a seek.
  std::string sql =
      "SELECT id, company, contact_name, email, city, addr_type, status, "
      "COALESCE(verify_state, '') AS verify_state, COALESCE(verify_reason, '') AS verify_reason, "
      "COALESCE(replied, '') AS replied, COALESCE(bounced, '') AS bounced "
      "FROM contacts WHERE list_id = ?1";
  if (!status.empty()) sql += " AND status = ?2";
  if (verdict == "none")
    sql += " AND (verify_state IS NULL OR verify_state = '')";
  else if (!verdict.empty())
    sql += " AND verify_state = ?3";
  sql += backwards ? " AND id < ?4 ORDER BY id DESC" : " AND id > ?4 ORDER BY id";
  Stmt st = conn.prepare(sql);
  st.bind(1, lid);
  if (!status.empty()) st.bind(2, status);
  if (!verdict.empty() && verdict != "none") st.bind(3, verdict);
  st.bind(4, backwards ? before : after);

  std::vector<json> rows;
  bool more_beyond = false;  // a row past the far end of the page
  while (st.step()) {
    if (!q.empty()) {
      std::string hay;
      fold_case_into(st.text(3), hay);
      hay += '\n';
      fold_case_into(st.text(1), hay);
      if (hay.find(q) == std::string::npos) continue;
    }
    if (static_cast<long long>(rows.size()) == limit) {
      more_beyond = true;
      break;
    }
    rows.push_back(st.row());
  }
  if (backwards) std::reverse(rows.begin(), rows.end());
  // The near end: asked from a cursor means something lies on its other side, as far as the
  // user can go back to (a row may have been deleted since; the page then simply comes back
  // shorter, never wrong).
  bool more_before = backwards ? more_beyond : has_after && after > 0;
  bool more_after = backwards ? (has_before && before != max_id) : more_beyond;
  json list = json::array();
  for (json& r : rows) list.push_back(std::move(r));
  return Reply::ok({{"contacts", list}, {"more_before", more_before}, {"more_after", more_after}});
}

Reply api_contact_delete(const Request& req) {
  const long long cid = req.path_id(0);
  std::lock_guard<std::mutex> lock(_db_lock);
  Db conn = db();
  Tx tx(conn);
  auto row = conn.query_one("SELECT status FROM contacts WHERE id = ?1", cid);
  if (!row) return err_reply("no_such_contact");
  if ((*row)["status"] == "sending") return err_reply("contact_sending");
  conn.run("DELETE FROM contacts WHERE id = ?1", cid);
  tx.commit();
  return Reply::ok();
}

Reply api_contact_unsub(const Request& req) {
  // An action route reads its body like every other: one that is not JSON is refused before
  // anything changes.
  json_body(req);
  const long long cid = req.path_id(0);
  std::lock_guard<std::mutex> lock(_db_lock);
  Db conn = db();
  Tx tx(conn);
  auto row = conn.query_one("SELECT status, email FROM contacts WHERE id = ?1", cid);
  if (!row) return err_reply("no_such_contact");
  if ((*row)["status"] == "sending") return err_reply("contact_sending");
  // Into the store, and every list's row of the address with it; a row being sent this moment
  // is left to its send, which was already under way.
  long long changed = suppress_address(conn, (*row)["email"].get<std::string>(),
                                       SuppressReason::Unsub, "page", now_iso())
                          .contacts;
  tx.commit();
  return Reply::ok({{"changed", changed}});
}

Reply api_list_delete(const Request& req) {
  long long lid = req.path_id(0);
  bool active;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    active = STATE.running && STATE.list_id && *STATE.list_id == lid;
  }
  if (active) return err_reply("list_active");
  std::lock_guard<std::mutex> lock(_db_lock);
  Db conn = db();
  Tx tx(conn);
  conn.run("DELETE FROM contacts WHERE list_id = ?1", lid);
  conn.run("DELETE FROM lists WHERE id = ?1", lid);
  tx.commit();
  return Reply::ok();
}

}  // namespace pellora
