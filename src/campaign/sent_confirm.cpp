#include "campaign/sent_confirm.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "campaign/sent_confirm_internal.h"
#include "common/messages.h"
#include "core/http.h"
#include "core/text.h"
#include "mail/accounts.h"
#include "mail/imap_session.h"
#include "mail/sent_copies.h"
#include "storage/db.h"

namespace pellora {

namespace {

struct Attempt {
  long long id = 0;
  long long contact_id = 0;
  std::string email;
  std::string message_id;
};

Attempt attempt_of(Stmt& st) { return Attempt{st.int64(0), st.int64(1), st.text(2), st.text(3)}; }

// The account's attempts worth a look now, in id order: those never looked at, then, when the
// account keeps copies, those looked at before it was known that copies were kept before them.
// Rows that cannot be looked for (an id no server may see, or one given up this run) are passed
// over without counting, up to SENT_CHECK_ROWS_READ rows read.
std::vector<Attempt> attempts_to_look_at(Db& conn, long long account_id, const std::string& cutoff,
                                         bool keeps_copies, SentConfirmMemory& memory, double now) {
  std::vector<Attempt> out;
  size_t read = 0;
  auto take = [&](Stmt& st) {
    while (out.size() < SENT_CHECK_ATTEMPTS_PER_PASS && read < SENT_CHECK_ROWS_READ && st.step()) {
      ++read;
      Attempt a = attempt_of(st);
      if (message_id_searchable(a.message_id) && memory.attempt_due(a.id, now)) out.push_back(a);
    }
  };
  {
    Stmt st = conn.prepare(
        "SELECT id, COALESCE(contact_id, 0), COALESCE(email, ''), COALESCE(message_id, '') "
        "FROM sent INDEXED BY ix_sent_unconfirmed WHERE account_id = ?1 "
        "AND delivery = 'unconfirmed' AND ts <= ?2 "
        "AND COALESCE(sent_check, '') = '' ORDER BY id");
    st.bind_all(account_id, cutoff);
    take(st);
  }
  if (keeps_copies) {
    Stmt st = conn.prepare(
        "SELECT s.id, COALESCE(s.contact_id, 0), COALESCE(s.email, ''), "
        "COALESCE(s.message_id, '') FROM sent s INDEXED BY ix_sent_unconfirmed "
        "WHERE s.account_id = ?1 "
        "AND s.delivery = 'unconfirmed' AND s.ts <= ?2 AND s.sent_check = 'absent' "
        "AND (SELECT d.sent_check FROM sent d WHERE d.account_id = ?1 AND d.id < s.id "
        "AND d.delivery = 'delivered' AND COALESCE(d.message_id, '') <> '' "
        "ORDER BY d.id DESC LIMIT 1) = 'found' ORDER BY s.id");
    st.bind_all(account_id, cutoff);
    take(st);
  }
  std::sort(out.begin(), out.end(), [](const Attempt& a, const Attempt& b) { return a.id < b.id; });
  return out;
}

// Delivered messages of the account not looked for yet that tell whether it keeps copies: the
// nearest one before each attempt (what decides that attempt) and its latest ones.
std::vector<Attempt> probes_for(Db& conn, long long account_id, const std::string& cutoff,
                                const std::vector<Attempt>& attempts) {
  std::vector<Attempt> out;
  std::set<long long> seen;
  auto add = [&](const std::optional<json>& row) {
    if (!row || out.size() >= SENT_CHECK_PROBES_PER_PASS) return;
    Attempt a{(*row)["id"].get<long long>(), 0, "", json_text(*row, "message_id")};
    if (json_text(*row, "sent_check").empty() && message_id_searchable(a.message_id) &&
        seen.insert(a.id).second)
      out.push_back(a);
  };
  for (const Attempt& u : attempts)
    add(
        conn.query_one("SELECT id, message_id, COALESCE(sent_check, '') AS sent_check FROM sent "
                       "WHERE account_id = ?1 AND id < ?2 AND delivery = 'delivered' "
                       "AND COALESCE(message_id, '') <> '' ORDER BY id DESC LIMIT 1",
                       account_id, u.id));
  for (const json& row :
       conn.query("SELECT id, message_id, '' AS sent_check FROM sent WHERE account_id = ?1 "
                  "AND delivery = 'delivered' AND COALESCE(message_id, '') <> '' "
                  "AND COALESCE(sent_check, '') = '' AND +ts <= ?2 ORDER BY id DESC LIMIT 2",
                  account_id, cutoff))
    add(row);
  return out;
}

std::string shown(const std::string& email) { return email.empty() ? std::string("-") : email; }

struct AccountPass {
  long long confirmed = 0;
  long long not_sent = 0;
  std::optional<std::string> error;
};

// A delivered message looked for: found shows that the account keeps copies.
void settle_probe(Db& conn, long long account_id, const Attempt& probe, SentCopy state,
                  const std::string& now_text) {
  if (state != SentCopy::kFound && state != SentCopy::kAbsent) return;
  std::lock_guard<std::mutex> lock(_db_lock);
  Tx tx(conn);
  conn.run(
      "UPDATE sent SET sent_check = ?1 WHERE id = ?2 AND delivery = 'delivered' "
      "AND COALESCE(sent_check, '') = ''",
      state == SentCopy::kFound ? "found" : "absent", probe.id);
  if (state == SentCopy::kFound)
    conn.run(
        "UPDATE accounts SET keeps_copies = ?1 WHERE id = ?2 AND COALESCE(keeps_copies, '') = ''",
        now_text, account_id);
  tx.commit();
}

// An attempt found in the folder: it went out.
bool settle_found(Db& conn, long long account_id, const Attempt& a, const std::string& now_text) {
  std::lock_guard<std::mutex> lock(_db_lock);
  Tx tx(conn);
  // The engine may have had its confirmation meanwhile; then there is nothing left to settle.
  if (conn.run("UPDATE sent SET delivery = 'delivered', sent_check = 'found' WHERE id = ?1 "
               "AND delivery = 'unconfirmed'",
               a.id) == 0)
    return false;
  conn.run(
      "UPDATE contacts SET status = 'sent', fail_reason = '', fail_kod = '' WHERE id = ?1 AND "
      "((status = 'error' AND fail_kod = 'unconfirmed') OR status = 'sending')",
      a.contact_id);
  // Found there, it shows as much as a confirmed message that the account keeps copies.
  conn.run(
      "UPDATE accounts SET keeps_copies = ?1 WHERE id = ?2 AND COALESCE(keeps_copies, '') = ''",
      now_text, account_id);
  tx.commit();
  return true;
}

enum class Absence { kNotSent, kMarked, kDeferred, kLeft };

// An attempt missing from every sent-mail folder. Not sent when the account keeps copies and
// kept them when the attempt went out (its nearest earlier delivered message was found there).
// While that message has not been looked for yet, the attempt waits for a later pass; else it
// is only marked as looked for, so that it is not looked for again and again.
Absence settle_absent(Db& conn, long long account_id, const Attempt& a) {
  std::lock_guard<std::mutex> lock(_db_lock);
  Tx tx(conn);
  auto row = conn.query_one("SELECT delivery FROM sent WHERE id = ?1", a.id);
  if (!row || json_text(*row, "delivery") != "unconfirmed") return Absence::kLeft;
  auto contact = conn.query_one(
      "SELECT status, COALESCE(fail_kod, '') AS fail_kod FROM contacts WHERE id = ?1",
      a.contact_id);
  std::string status = contact ? json_text(*contact, "status") : "";
  // Still being sent: the server's reply to the final dot may yet come.
  if (status == "sending") return Absence::kLeft;
  auto account = conn.query_one(
      "SELECT COALESCE(keeps_copies, '') AS keeps_copies FROM accounts WHERE id = ?1", account_id);
  auto before = conn.query_one(
      "SELECT COALESCE(sent_check, '') AS sent_check, message_id FROM sent WHERE account_id = ?1 "
      "AND id < ?2 AND delivery = 'delivered' AND COALESCE(message_id, '') <> '' "
      "ORDER BY id DESC LIMIT 1",
      account_id, a.id);
  if (before && json_text(*before, "sent_check").empty() &&
      message_id_searchable(json_text(*before, "message_id")))
    return Absence::kDeferred;
  bool keeps = account && !json_text(*account, "keeps_copies").empty() && before &&
               json_text(*before, "sent_check") == "found";
  if (!keeps) {
    conn.run("UPDATE sent SET sent_check = 'absent' WHERE id = ?1 AND delivery = 'unconfirmed'",
             a.id);
    tx.commit();
    return Absence::kMarked;
  }
  conn.run("DELETE FROM sent WHERE id = ?1 AND delivery = 'unconfirmed'", a.id);
  // Back to the queue only when this attempt was all the contact had: another one in the
  // history may have gone out. Looked up by the address, which is indexed, as contact_id is not.
  if (status == "error" && json_text(*contact, "fail_kod") == "unconfirmed" &&
      conn.scalar("SELECT COUNT(*) FROM sent WHERE lower(email) = lower(?1) AND contact_id = ?2",
                  a.email, a.contact_id) == 0)
    conn.run(
        "UPDATE contacts SET status = 'pending', fail_reason = '', fail_kod = '', retry_at = '' "
        "WHERE id = ?1",
        a.contact_id);
  tx.commit();
  return Absence::kNotSent;
}

AccountPass pass_one_account(const json& acc, const MailOptions& options, const Clock& clock,
                             SentConfirmMemory& memory) {
  AccountPass result;
  long long account_id = acc["id"].get<long long>();
  double now = clock.now();
  std::string now_text = iso_utc(static_cast<int64_t>(now));
  std::string cutoff = iso_utc(static_cast<int64_t>(std::floor(now)) - SENT_CHECK_AFTER_S);

  if (!memory.account_due(account_id, now)) return result;
  std::vector<Attempt> attempts, probes;
  {
    Db conn = db();
    auto keeps = conn.query_one(
        "SELECT COALESCE(keeps_copies, '') AS keeps_copies FROM accounts WHERE id = ?1",
        account_id);
    bool keeps_copies = keeps && !json_text(*keeps, "keeps_copies").empty();
    attempts = attempts_to_look_at(conn, account_id, cutoff, keeps_copies, memory, now);
    if (attempts.empty()) return result;
    probes = probes_for(conn, account_id, cutoff, attempts);
  }

  // The network part: no lock and no database connection held.
  std::vector<std::string> ids;
  for (const Attempt& p : probes) ids.push_back(p.message_id);
  for (const Attempt& a : attempts) ids.push_back(a.message_id);
  SentCopies found;
  bool broken = false;
  {
    std::optional<int> port = _port_number(json_text(acc, "imap_port"), 993);
    if (!port) {
      memory.account_failed(account_id, now);
      result.error =
          "Port IMAP \"" + json_text(acc, "imap_port") + "\" nie jest poprawnym numerem portu.";
      return result;
    }
    std::string error;
    auto session =
        ImapSession::open(trim(json_text(acc, "imap_host")), *port, json_text(acc, "smtp_user"),
                          json_text(acc, "smtp_pass"), options, error);
    if (!session) {
      memory.account_failed(account_id, now);
      result.error = error;
      return result;
    }
    found = find_sent_copies(*session, ids);
    broken = !session->alive();
    session->logout();
    if (found.folders.empty() || broken)
      memory.account_failed(account_id, now);
    else
      memory.account_ok(account_id);
  }
  if (!found.error.empty()) result.error = found.error;

  Db conn = db();
  for (size_t i = 0; i < probes.size(); ++i)
    settle_probe(conn, account_id, probes[i], found.states[i], now_text);
  for (size_t k = 0; k < attempts.size(); ++k) {
    const Attempt& a = attempts[k];
    SentCopy state = found.states[probes.size() + k];
    if (state == SentCopy::kFound) {
      memory.attempt_settled(a.id);
      if (settle_found(conn, account_id, a, now_text)) {
        ++result.confirmed;
        log_t("attempt_confirmed", shown(a.email));
      }
    } else if (state == SentCopy::kAbsent) {
      Absence outcome = settle_absent(conn, account_id, a);
      if (outcome == Absence::kDeferred) {
        memory.attempt_unanswered(a.id, now);
      } else {
        memory.attempt_settled(a.id);
      }
      if (outcome == Absence::kNotSent) {
        ++result.not_sent;
        log_t("attempt_not_sent", shown(a.email));
      }
    } else if (state == SentCopy::kUnknown && !found.folders.empty() && !broken) {
      // The account answered, but not for this one: it waits, a bounded number of times.
      memory.attempt_unanswered(a.id, now);
    }
  }
  return result;
}

long long unconfirmed_count() {
  Db conn = db();
  return conn.scalar("SELECT COUNT(*) FROM sent WHERE delivery = 'unconfirmed'");
}

std::mutex g_pass_running;

}  // namespace

// ---------------------------------------------------------------- memory

namespace {
double wait_after(int failures) {
  double wait = SENT_CHECK_RETRY_S;
  for (int i = 1; i < failures && wait < SENT_CHECK_MAX_WAIT_S; ++i) wait *= 2;
  return std::min(wait, SENT_CHECK_MAX_WAIT_S);
}
}  // namespace

bool SentConfirmMemory::account_due(long long account_id, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accounts_.find(account_id);
  return it == accounts_.end() || now >= it->second.until;
}

void SentConfirmMemory::account_failed(long long account_id, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Wait& w = accounts_[account_id];
  ++w.failures;
  w.until = now + wait_after(w.failures);
}

void SentConfirmMemory::account_ok(long long account_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_.erase(account_id);
}

bool SentConfirmMemory::attempt_due(long long sent_id, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = attempts_.find(sent_id);
  if (it == attempts_.end()) return true;
  return it->second.failures < SENT_CHECK_MAX_UNANSWERED && now >= it->second.until;
}

void SentConfirmMemory::attempt_unanswered(long long sent_id, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Wait& w = attempts_[sent_id];
  ++w.failures;
  w.until = now + wait_after(w.failures);
}

void SentConfirmMemory::attempt_settled(long long sent_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  attempts_.erase(sent_id);
}

int SentConfirmMemory::unanswered(long long sent_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = attempts_.find(sent_id);
  return it == attempts_.end() ? 0 : it->second.failures;
}

// ---------------------------------------------------------------- the pass

SentConfirmResult _confirm_unconfirmed_attempts(const MailOptions& options, const Clock& clock,
                                                SentConfirmMemory& memory) {
  SentConfirmResult result;
  std::unique_lock<std::mutex> running(g_pass_running, std::try_to_lock);
  std::vector<std::string> errors;
  if (running.owns_lock()) {
    try {
      for (const json& acc : list_accounts(true)) {
        if (json_text(acc, "active") != "1") continue;
        if (trim(json_text(acc, "imap_host")).empty() || json_text(acc, "smtp_pass").empty())
          continue;
        AccountPass one;
        try {
          one = pass_one_account(acc, options, clock, memory);
        } catch (const std::exception& e) {
          one.error = e.what();
        }
        result.confirmed += one.confirmed;
        result.not_sent += one.not_sent;
        if (one.error) {
          std::string label = json_text(acc, "label");
          if (label.empty()) label = json_text(acc, "smtp_user");
          errors.push_back(label + ": " + *one.error);
        }
      }
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  try {
    result.still_unconfirmed = unconfirmed_count();
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  for (size_t i = 0; i < errors.size(); ++i) result.error += (i ? "; " : "") + errors[i];
  return result;
}

SentConfirmResult confirm_unconfirmed_attempts(const MailOptions& options, const Clock& clock) {
  static SentConfirmMemory memory;
  return _confirm_unconfirmed_attempts(options, clock, memory);
}

}  // namespace pellora
