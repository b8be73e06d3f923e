#include "lists/history.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/address.h"
#include "common/messages.h"
#include "common/suppression.h"
#include "core/case_fold.h"
#include "core/clock.h"
#include "core/json_stream.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "lists/api.h"
#include "lists/csv.h"
#include "lists/delivery_journal.h"
#include "storage/db.h"
#include "storage/row_writer.h"
#include "storage/text_search.h"

namespace pellora {

namespace {
std::string text(const json& v) { return json_text(v); }

Reply download(BodyProducer producer, const std::string& file_name) {
  Reply r = Reply::streamed("text/csv; charset=utf-8", std::move(producer));
  r.headers.push_back({"Content-Disposition", "attachment; filename=" + file_name});
  return r;
}
}  // namespace

std::string csv_safe(const std::string& s) {
  if (!s.empty() && std::string("=+-@\t\r").find(s[0]) != std::string::npos) return "'" + s;
  return s;
}

std::string csv_safe(const json& v) { return v.is_null() ? std::string() : csv_safe(text(v)); }

std::string safe_file_name(const std::string& name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (ok) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  if (out.size() > 40) out.resize(40);
  return out.empty() ? "lista" : out;
}

namespace {

// Writes every row of `st` as one CSV record: each column's text, guarded against formulas
// where `guarded` says so. Text columns are written from SQLite's own buffer, without a copy
// per cell: the bytes are those of csv_safe() followed by append_csv_field().
void write_csv_rows(Stmt& st, const std::vector<bool>& guarded, char delim, BodyWriter& w) {
  RowWriter rows(st);
  // The bytes that make a field quoted.
  bool special[256] = {};
  for (char c : {'"', '\r', '\n', delim}) special[static_cast<unsigned char>(c)] = true;
  std::string cell;
  while (st.step()) {
    std::string& out = w.buffer();
    for (size_t i = 0; i < guarded.size(); ++i) {
      if (i) out += delim;
      int col = static_cast<int>(i);
      const std::string_view value = rows.text_view(col, cell);
      // A leading character a spreadsheet would read as a formula gets a quote mark before it.
      bool prefix = false;
      if (guarded[i] && !value.empty() && !rows.is_null(col)) {
        char c = value[0];
        prefix = c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
      }
      bool quoted = false;
      for (char c : value)
        if (special[static_cast<unsigned char>(c)]) {
          quoted = true;
          break;
        }
      if (!quoted) {
        if (prefix) out += '\'';
        out += value;
        continue;
      }
      out += '"';
      if (prefix) out += '\'';
      for (char c : value) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
    w.written();
  }
}

}  // namespace

void write_export_csv(long long list_id, BodyWriter& w) {
  // The address check's verdict and its reason come last, so that programs reading the first
  // eight columns by position read them as before.
  // The delivery state of the contact's latest message (delivered, unconfirmed or refused, empty
  // when none was sent) comes after them, for the same reason.
  w.write(csv_record({"firma", "imie", "email", "miasto", "branza", "strona", "typ_adresu",
                      "status", "weryfikacja", "powod_weryfikacji", "wysylka"},
                     ','));
  Db conn = db();
  Stmt st = conn.prepare(
      "SELECT company, contact_name, email, city, sector, website, addr_type, status, "
      "COALESCE(verify_state, ''), COALESCE(verify_reason, ''), CASE WHEN status IN ('pending', "
      "'skipped') AND COALESCE(fail_kod, '') = '' THEN '' ELSE COALESCE((SELECT delivery FROM "
      "sent WHERE lower(sent.email) = lower(contacts.email) AND sent.list_id = contacts.list_id "
      "ORDER BY sent.id DESC LIMIT 1), '') END "
      "FROM contacts WHERE list_id = ?1 ORDER BY id");
  st.bind(1, list_id);
  write_csv_rows(st, {true, true, true, true, true, true, false, false, false, false, false}, ',',
                 w);
}

void write_report_csv(const std::string& from, const std::string& to, BodyWriter& w) {
  w.write("\xEF\xBB\xBF");
  w.write(
      csv_record({"data_wyslania", "adres", "firma", "rynek", "podstawa_prawna", "temat", "lista",
                  "zrodlo_listy", "typ_adresu", "status", "odpowiedzial", "odbicie", "doreczenie"},
                 ';'));
  // Every attempt that may have gone out is here, with its delivery state last: "delivered",
  // "unconfirmed" (handed over, no confirmation) or "refused" (the recipient refused for good).
  std::string sql =
      "SELECT s.ts, s.email, s.company, s.market, s.basis, s.subject, l.name AS list_name, "
      "l.source AS list_source, c.addr_type, c.status, c.replied, c.bounced, "
      "COALESCE(s.delivery, 'delivered') "
      "FROM sent s LEFT JOIN lists l ON l.id = s.list_id LEFT JOIN contacts c ON c.id = "
      "s.contact_id WHERE (?1 = '' OR s.ts >= ?1) AND (?2 = '' OR s.ts <= ?2 || "
      "'T23:59:59+00:00') ORDER BY s.ts, s.id";
  Db conn = db();
  Stmt st = conn.prepare(sql);
  st.bind_all(from, to);
  write_csv_rows(
      st, {false, true, true, false, true, true, true, true, false, false, false, false, false},
      ';', w);
}

std::string export_list_csv(long long list_id) {
  return Reply::streamed("", [list_id](BodyWriter& w) { write_export_csv(list_id, w); }).collect();
}

std::string report_csv(const std::string& from, const std::string& to) {
  return Reply::streamed("", [from, to](BodyWriter& w) { write_report_csv(from, to, w); })
      .collect();
}

Reply api_sent_list(const Request& req) {
  // The query and every searched text are folded alike (fold_contains), so upper-case letters
  // beyond ASCII are found too; a NUL in the query is a character like any other.
  std::string q = fold_case(trim(req.param("q")));
  std::string sql =
      "SELECT s.id, s.company, s.email, s.subject, s.market, s.basis, s.ts, c.replied, c.bounced, "
      "COALESCE(s.delivery, 'delivered') AS delivery FROM sent s LEFT JOIN contacts c ON c.id = "
      "s.contact_id";
  const std::string search = " fold_contains(?1, s.email, s.company, s.subject, s.body)";

  if (req.has_param("limit") || req.has_param("before")) {
    Db conn = db();
    if (!q.empty()) register_fold_contains(conn);
    // One page, newest first. The cursor is the id of the last row of the page before, so
    // the next page starts by a seek on the id and rows sent meanwhile never shift it.
    constexpr long long kPageRows = 100, kMaxPageRows = 1000;
    long long limit = saturated_whole(req.param("limit"), 1, kMaxPageRows).value_or(kPageRows);
    // A cursor that is not a whole number is ignored: the page starts at the newest row.
    std::optional<long long> before =
        saturated_whole(req.param("before"), 0, std::numeric_limits<long long>::max());
    std::string where;
    if (!q.empty()) where += search;
    if (before) where += std::string(where.empty() ? "" : " AND") + " s.id < ?2";
    if (!where.empty()) sql += " WHERE" + where;
    // One row more than asked tells whether an older page exists.
    sql += " ORDER BY s.id DESC LIMIT ?3";
    Stmt st = conn.prepare(sql);
    if (!q.empty()) st.bind(1, q);
    if (before) st.bind(2, *before);
    st.bind(3, limit + 1);
    json list = json::array();
    bool more = false;
    while (st.step()) {
      if (static_cast<long long>(list.size()) == limit) {
        more = true;
        break;
      }
      list.push_back(st.row());
    }
    long long all = conn.scalar("SELECT COUNT(*) FROM sent");
    json next = more ? list.back()["id"] : json(nullptr);
    long long total = static_cast<long long>(list.size());
    return Reply::json_reply(
        {{"sent", std::move(list)}, {"total", total}, {"all", all}, {"q", q}, {"next", next}});
  }

  // The whole history can be far larger than memory should hold: it is written row by row.
  // The keys come in sorted order (all, q, sent, total), so the count of rows is known by the
  // time it is written. One read transaction gives the count of all rows and the rows from the
  // same moment; with the write-ahead log it does not hold up a send that commits meanwhile.
  sql += q.empty() ? " ORDER BY s.id" : " WHERE" + search + " ORDER BY s.id";
  return Reply::streamed("application/json", [sql, q](BodyWriter& w) {
    Db conn = db();
    if (!q.empty()) register_fold_contains(conn);
    Tx read(conn, Tx::Mode::Deferred);
    long long all = conn.scalar("SELECT COUNT(*) FROM sent");
    Stmt st = conn.prepare(sql);
    if (!q.empty()) st.bind(1, q);
    RowWriter rows(st);
    std::string& head = w.buffer();
    head += "{\"all\":";
    append_json_int(head, all);
    head += ",\"q\":";
    // The same replacement of malformed text as the rest of the reply.
    append_json_string(head, q);
    head += ",\"sent\":[";
    long long total = 0;
    while (st.step()) {
      std::string& out = w.buffer();
      if (total++) out += ',';
      rows.append_json(out);
      w.written();
    }
    std::string& tail = w.buffer();
    tail += "],\"total\":";
    append_json_int(tail, total);
    tail += '}';
    w.written();
  });
}

Reply api_sent_one(const Request& req) {
  Db conn = db();
  auto row = conn.query_one(
      "SELECT id, body, COALESCE(delivery, 'delivered') AS delivery, COALESCE(message_id, '') AS "
      "message_id FROM sent WHERE id = ?1",
      req.path_id(0));
  if (!row) return err_reply("no_queue", 404);
  json body = (*row)["body"];
  return Reply::ok({{"id", (*row)["id"]},
                    {"body", body.is_null() ? json("") : body},
                    {"delivery", (*row)["delivery"]},
                    {"message_id", (*row)["message_id"]}});
}

Erasure forget_address(const std::string& email, const Clock& clock) {
  // Today's local midnight is at most a day (and an hour of summer time) before now: three days
  // cover it, with room for a clock or time zone set back.
  constexpr int64_t kKeptSeconds = 3 * 86400;
  const std::string kept_from = iso_utc(static_cast<int64_t>(clock.now()) - kKeptSeconds);
  Erasure erased;
  std::lock_guard<std::mutex> lock(_db_lock);
  Db conn = db();
  Tx tx(conn);
  conn.run(
      "UPDATE contacts SET status = 'unsub', company = '', contact_name = '', city = '', "
      "sector = '', website = '' WHERE lower(email) = ?1",
      email);
  // The address itself stays in the suppression store: without it nothing would keep it from
  // the next list it stands on, which is what the person asked for.
  suppress_address(conn, email, SuppressReason::Unsub, "erasure",
                   iso_utc(static_cast<int64_t>(clock.now())));
  // Before the rows go: without them the day's count would drop, and each erasure would let
  // one more message out that day.
  conn.run(
      "INSERT INTO erased_sends(account_id, ts, delivery) SELECT COALESCE(account_id, 0), ts, "
      "COALESCE(delivery, 'delivered') FROM sent WHERE lower(email) = ?1 AND ts >= ?2",
      email, kept_from);
  conn.run("DELETE FROM erased_sends WHERE ts < ?1", kept_from);
  erased.sent_removed = conn.run("DELETE FROM sent WHERE lower(email) = ?1", email);
  erased.contacts = conn.scalar("SELECT COUNT(*) FROM contacts WHERE lower(email) = ?1", email);
  tx.commit();
  // Deliveries whose history row could not be written wait in the journal beside the database;
  // they are messages of this address too. An erasure that cannot reach them has not erased
  // everything, and must not say so.
  Result<long long> journaled = forget_in_delivery_journal(email);
  if (!journaled)
    throw std::runtime_error("erasure: the delivery journal could not be rewritten: " +
                             journaled.message());
  erased.sent_removed += static_cast<int>(journaled.value());
  return erased;
}

Reply api_forget_contact(const Request& req) {
  json body = json_body(req);
  std::string email;
  if (body.contains("email") && body["email"].is_string()) email = body["email"];
  email = utf8_lower(trim(email));
  if (!valid_email(email)) return err_reply("bad_email");
  Erasure erased = forget_address(email, system_clock());
  log_t("forgot_contact", email, erased.sent_removed);
  return Reply::ok({{"contacts", erased.contacts}, {"sent_removed", erased.sent_removed}});
}

Reply api_purge_sent(const Request& req) {
  json body = json_body(req);
  // A thousand years back reaches before any message was sent: the largest span there is.
  constexpr long long kMaxDays = 365LL * 1000;
  long long days = 90;
  if (body.contains("days")) {
    std::optional<long long> v = json_whole(body["days"], std::numeric_limits<long long>::min(),
                                            std::numeric_limits<long long>::max());
    // Zero counts as not given; a negative number still clears at least one day back.
    if (v && *v != 0) days = std::clamp(*v, 1LL, kMaxDays);
  }
  std::string cutoff = iso_utc(static_cast<int64_t>(system_clock().now()) - days * 86400);
  int cleared = 0;
  {
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    cleared =
        conn.run("UPDATE sent SET body = '' WHERE ts < ?1 AND COALESCE(body, '') <> ''", cutoff);
  }
  log_t("purged_bodies", cleared, days);
  return Reply::ok({{"cleared", cleared}});
}

Reply api_export_list(const Request& req) {
  long long lid = req.path_id(0);
  std::string name;
  {
    Db conn = db();
    auto row = conn.query_one("SELECT name FROM lists WHERE id = ?1", lid);
    if (!row) return err_reply("no_such_list");
    name = text((*row)["name"]);
  }
  return download([lid](BodyWriter& w) { write_export_csv(lid, w); },
                  "pellora_" + safe_file_name(name) + ".csv");
}

Reply api_report(const Request& req) {
  LocalTime t = system_clock().local_now();
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day);
  std::string from = trim(req.param("from")), to = trim(req.param("to"));
  return download([from, to](BodyWriter& w) { write_report_csv(from, to, w); },
                  std::string("pellora_raport_") + date + ".csv");
}

}  // namespace pellora
