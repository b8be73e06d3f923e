#include "mail/inbox.h"

#include <cstdio>
#include <mutex>

#include "common/address.h"
#include "common/messages.h"
#include "core/text.h"
#include "mail/connection_reasons.h"
#include "mail/smtp.h"
#include "storage/db.h"

namespace pellora {

namespace {

// Fetches a section of many messages at once; when the server refuses the batch, each message
// is asked for on its own, so one unreadable message only skips itself. False only when the
// connection is gone.
bool fetch_each(ImapSession& session, const std::vector<long long>& uids,
                const std::string& section, std::vector<ImapSession::Fetched>& out) {
  if (session.uid_fetch_peek(uids, section, out)) return true;
  out.clear();
  for (long long uid : uids) {
    if (!session.alive()) return false;
    std::vector<ImapSession::Fetched> one;
    if (session.uid_fetch_peek({uid}, section, one)) out.insert(out.end(), one.begin(), one.end());
  }
  return session.alive();
}

bool contains_any(const std::string& text, const std::vector<std::string>& pieces) {
  for (const std::string& p : pieces)
    if (text.find(p) != std::string::npos) return true;
  return false;
}

std::string imap_date(const Clock& clock, int days_back) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  LocalTime today = clock.local_now();
  LocalTime d = utc_fields(unix_from_utc(today.year, today.month, today.day, 12, 0, 0) -
                           static_cast<int64_t>(days_back) * 86400);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", d.day, kMonths[d.month - 1], d.year);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- marking contacts

int _mark_contact(const std::string& addr, const std::string& field) {
  if (field != "bounced" && field != "replied") return 0;
  try {
    // The column name is one of the two fixed names checked above, never outside text.
    std::string find = "SELECT id FROM contacts WHERE lower(email) = ?1 AND COALESCE(" + field +
                       ", '') = '' AND EXISTS (SELECT 1 FROM sent WHERE lower(sent.email) = ?1) "
                       "ORDER BY id LIMIT 1";
    std::string mark =
        field == "bounced"
            ? "UPDATE contacts SET bounced = ?1, status = CASE WHEN status = 'pending' THEN "
              "'error' ELSE status END WHERE id = ?2"
            : "UPDATE contacts SET replied = ?1 WHERE id = ?2";
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    Tx tx(conn);
    auto row = conn.query_one(find, addr);
    if (!row) return 0;
    conn.run(mark, now_iso(), (*row)["id"].get<long long>());
    tx.commit();
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------- scanning

std::pair<long long, long long> _scan_bounces_and_replies(ImapSession& session,
                                                          const MailOptions& options) {
  long long bounces = 0, replies = 0;
  try {
    const Clock& clock = options.clock ? *options.clock : system_clock();
    std::vector<long long> uids;
    if (!session.uid_search("SINCE " + imap_date(clock, BOUNCE_WINDOW_DAYS), uids) || uids.empty())
      return {0, 0};
    if (uids.size() > BOUNCE_WINDOW_MAX)
      uids.erase(uids.begin(), uids.end() - static_cast<long>(BOUNCE_WINDOW_MAX));
    // Headers decide most messages; only delivery reports are read whole. PEEK keeps every
    // message's read state as the user left it.
    std::vector<ImapSession::Fetched> heads;
    if (!fetch_each(session, uids, "HEADER.FIELDS (FROM SUBJECT IN-REPLY-TO REFERENCES)", heads))
      return {0, 0};
    for (const ImapSession::Fetched& head : heads) {
      if (head.data.empty()) continue;
      MessageHeaders h = _read_headers(head.data);
      std::string subject = utf8_lower(h.subject);
      bool report = contains_any(h.from, _BOUNCE_FROM()) || contains_any(subject, _BOUNCE_SUBJ());
      if (report) {
        std::vector<ImapSession::Fetched> whole;
        if (!session.uid_fetch_peek({head.uid}, "", whole)) {
          if (!session.alive()) break;
          continue;
        }
        if (whole.empty() || whole.front().data.empty()) continue;
        std::string text = _msg_text(whole.front().data);
        if (!_is_hard_bounce(text)) continue;
        for (const std::string& a : _all_addresses(text))
          if (a != h.from) bounces += _mark_contact(a, "bounced");
        continue;
      }
      bool prefixed = false;
      for (const std::string& p : REPLY_PREFIXES())
        if (subject.rfind(p, 0) == 0) prefixed = true;
      if (!h.from.empty() && (h.threaded || prefixed)) replies += _mark_contact(h.from, "replied");
    }
  } catch (const std::exception&) {
    // The pass is best effort; what it marked stays marked.
  }
  return {bounces, replies};
}

MailboxScan _scan_one_mailbox(const std::string& host, const std::string& port,
                              const std::string& user, const std::string& password, const Cfg& cfg,
                              const MailOptions& options) {
  MailboxScan result;
  try {
    auto port_no = _port_number(port, 993);
    if (!port_no) {
      result.error = "Port IMAP \"" + port + "\" nie jest poprawnym numerem portu.";
      return result;
    }
    std::string error;
    auto session = ImapSession::open(trim(host), *port_no, user, password, options, error);
    if (!session) {
      result.error = error;
      return result;
    }
    if (!session->select("INBOX")) {
      result.error = session->error();
      return result;
    }
    std::vector<long long> uids;
    if (!session->uid_search(std::string("SUBJECT \"") + UNSUB_TAG + "\"", uids)) {
      if (!session->alive()) {
        result.error = session->error();
        return result;
      }
      session->logout();
      result.error = kImapSearchFailed;
      return result;
    }
    std::vector<ImapSession::Fetched> heads;
    if (!fetch_each(*session, uids, "HEADER.FIELDS (SUBJECT)", heads)) {
      result.error = session->error();
      return result;
    }
    for (const ImapSession::Fetched& head : heads) {
      if (head.data.empty()) continue;
      std::string token = _unsub_token(_read_headers(head.data).subject);
      if (token.empty()) continue;
      std::string email, market;
      bool unsubscribed = false;
      {
        std::lock_guard<std::mutex> lock(_db_lock);
        Db conn = db();
        Tx tx(conn);
        auto row = conn.query_one(
            "SELECT c.id, c.email, c.status, l.market FROM contacts c "
            "LEFT JOIN lists l ON l.id = c.list_id WHERE c.token = ?1 ORDER BY c.id LIMIT 1",
            token);
        if (row && (*row)["status"] != "unsub") {
          conn.run("UPDATE contacts SET status = 'unsub' WHERE id = ?1",
                   (*row)["id"].get<long long>());
          tx.commit();
          unsubscribed = true;
          email = (*row)["email"].is_string() ? (*row)["email"].get<std::string>() : "";
          market = (*row)["market"].is_string() ? (*row)["market"].get<std::string>() : "";
          if (market.empty()) market = "GB";
        }
      }
      if (unsubscribed) {
        ++result.unsubscribed;
        send_unsub_confirmation(cfg, email, market, options);
      }
      if (!session->uid_store_seen(head.uid) && !session->alive()) {
        result.error = session->error();
        return result;
      }
    }
    auto [b, r] = _scan_bounces_and_replies(*session, options);
    result.bounces = b;
    result.replies = r;
    session->logout();
  } catch (const std::exception& e) {
    result.error = e.what();
    result.bounces = 0;
    result.replies = 0;
  }
  return result;
}

ScanResult scan_unsubscribes(const MailOptions& options) {
  ScanResult result;
  long long bounces = 0, replies = 0;
  std::vector<std::string> errors;
  try {
    std::vector<json> scannable;
    for (const json& acc : list_accounts(true)) {
      if (json_text(acc, "active") != "1") continue;
      if (trim(json_text(acc, "imap_host")).empty() || json_text(acc, "smtp_pass").empty())
        continue;
      scannable.push_back(acc);
    }
    if (!scannable.empty()) {
      for (const json& acc : scannable) {
        MailboxScan one = _scan_one_mailbox(
            json_text(acc, "imap_host"), json_text(acc, "imap_port"), json_text(acc, "smtp_user"),
            json_text(acc, "smtp_pass"), account_as_cfg(acc), options);
        result.count += one.unsubscribed;
        bounces += one.bounces;
        replies += one.replies;
        if (one.error) {
          std::string label = json_text(acc, "label");
          if (label.empty()) label = json_text(acc, "smtp_user");
          errors.push_back(label + ": " + *one.error);
        }
      }
    } else {
      Settings s = get_settings();
      if (trim(s["imap_host"]).empty() || trim(s["smtp_user"]).empty()) {
        result.error = kNoImapAccount;
        return result;
      }
      MailboxScan one = _scan_one_mailbox(s["imap_host"], s["imap_port"], s["smtp_user"],
                                          s["smtp_pass"], flat_cfg(s), options);
      result.count += one.unsubscribed;
      bounces += one.bounces;
      replies += one.replies;
      if (one.error) errors.push_back(*one.error);
    }
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  if (bounces) log_t("bounced_n", bounces);
  if (replies) log_t("replies_n", replies);
  if (!errors.empty()) {
    std::string joined;
    for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    result.error = joined;
  }
  return result;
}

}  // namespace pellora
