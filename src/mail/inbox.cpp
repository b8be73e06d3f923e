#include "mail/inbox.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "common/address.h"
#include "common/messages.h"
#include "common/suppression.h"
#include "core/text.h"
#include "mail/auto_reply.h"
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

namespace {

// Whether the program ever wrote to the address, in any of its forms. The caller holds the
// connection; one seek in ix_sent_email per form.
bool was_mailed(Db& conn, const std::vector<std::string>& keys) {
  Stmt st = conn.prepare("SELECT 1 FROM sent WHERE lower(email) = ?1 LIMIT 1");
  for (const std::string& key : keys) {
    st.reset();
    st.bind(1, key);
    if (st.step()) return true;
  }
  return false;
}

bool was_mailed(const std::string& addr) {
  try {
    Db conn = db();
    return was_mailed(conn, suppression_keys(addr));
  } catch (const std::exception&) {
    return false;
  }
}

// Reports of a passing failure counted since the program started, by Message-ID (or the header
// itself when it has none): the pass reads the same 30 days at every scan, and a report that
// marks nothing would otherwise be counted, and logged, each time. Bounded: past the bound the
// memory starts again, and a report may then be counted once more.
class SeenReports {
 public:
  bool first_sighting(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_.size() >= kMax) seen_.clear();
    return seen_.insert(key).second;
  }

 private:
  static constexpr size_t kMax = 4096;
  std::mutex mutex_;
  std::set<std::string> seen_;  // guarded by mutex_
};

SeenReports& seen_soft_reports() {
  static SeenReports seen;
  return seen;
}

}  // namespace

int _mark_contact(const std::string& addr, const std::string& field) {
  if (field != "bounced" && field != "replied") return 0;
  try {
    const std::vector<std::string> keys = suppression_keys(addr);
    if (keys.empty()) return 0;
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    Tx tx(conn);
    if (!was_mailed(conn, keys)) return 0;
    Suppressed done = suppress_address(
        conn, addr, field == "bounced" ? SuppressReason::Bounce : SuppressReason::Reply, "scan",
        now_iso());
    tx.commit();
    return done.stored || done.contacts > 0 ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------- scanning

BounceReplyPass _scan_bounces_and_replies(ImapSession& session, const MailOptions& options) {
  BounceReplyPass counts;
  try {
    const Clock& clock = options.clock ? *options.clock : system_clock();
    std::vector<long long> uids;
    if (!session.uid_search("SINCE " + imap_date(clock, BOUNCE_WINDOW_DAYS), uids) || uids.empty())
      return counts;
    if (uids.size() > BOUNCE_WINDOW_MAX)
      uids.erase(uids.begin(), uids.end() - static_cast<long>(BOUNCE_WINDOW_MAX));
    // Headers decide most messages; only delivery reports are read whole. PEEK keeps every
    // message's read state as the user left it.
    std::vector<ImapSession::Fetched> heads;
    if (!fetch_each(session, uids, kScanHeaderFields, heads)) return counts;
    for (const ImapSession::Fetched& head : heads) {
      if (head.data.empty()) continue;
      MessageHeaders h = _read_headers(head.data);
      std::string subject = utf8_lower(h.subject);
      // Before the test for an automatic answer: reports carry Auto-Submitted too.
      bool report = contains_any(h.from, _BOUNCE_FROM()) || contains_any(subject, _BOUNCE_SUBJ());
      if (report) {
        std::vector<ImapSession::Fetched> whole;
        if (!session.uid_fetch_peek({head.uid}, "", whole)) {
          if (!session.alive()) break;
          continue;
        }
        if (whole.empty() || whole.front().data.empty()) continue;
        std::string text = _msg_text(whole.front().data);
        if (_is_hard_bounce(text)) {
          for (const std::string& a : _all_addresses(text))
            if (a != h.from) counts.bounces += _mark_contact(a, "bounced");
        } else if (_is_soft_bounce(text)) {
          bool ours = false;
          for (const std::string& a : _all_addresses(text))
            if (a != h.from && was_mailed(a)) ours = true;
          if (ours &&
              seen_soft_reports().first_sighting(h.message_id.empty() ? head.data : h.message_id))
            ++counts.soft_bounces;
        }
        continue;
      }
      // An out-of-office notice answers the message too (Gmail's carries In-Reply-To), but no
      // person read it.
      if (is_automatic_reply(h)) continue;
      bool prefixed = false;
      for (const std::string& p : REPLY_PREFIXES())
        if (subject.rfind(p, 0) == 0) prefixed = true;
      if (!h.from.empty() && (h.threaded || prefixed))
        counts.replies += _mark_contact(h.from, "replied");
    }
  } catch (const std::exception&) {
    // The pass is best effort; what it marked stays marked.
  }
  return counts;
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
          email = (*row)["email"].is_string() ? (*row)["email"].get<std::string>() : "";
          // The person asked to hear no more from the user, not from one list: the store keeps
          // the address off every list, and its rows elsewhere are marked with it.
          suppress_address(conn, email, SuppressReason::Unsub, "scan", now_iso());
          tx.commit();
          unsubscribed = true;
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
    BounceReplyPass pass = _scan_bounces_and_replies(*session, options);
    result.bounces = pass.bounces;
    result.replies = pass.replies;
    result.soft_bounces = pass.soft_bounces;
    session->logout();
  } catch (const std::exception& e) {
    result.error = e.what();
    result.bounces = 0;
    result.replies = 0;
    result.soft_bounces = 0;
  }
  return result;
}

ScanResult scan_unsubscribes(const MailOptions& options) {
  ScanResult result;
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
        result.bounces += one.bounces;
        result.replies += one.replies;
        result.soft_bounces += one.soft_bounces;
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
      result.bounces += one.bounces;
      result.replies += one.replies;
      result.soft_bounces += one.soft_bounces;
      if (one.error) errors.push_back(*one.error);
    }
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  if (result.bounces) log_t("bounced_n", result.bounces);
  if (result.replies) log_t("replies_n", result.replies);
  if (result.soft_bounces) log_t("soft_bounced_n", result.soft_bounces);
  if (!errors.empty()) {
    std::string joined;
    for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    result.error = joined;
  }
  return result;
}

}  // namespace pellora
