#include "common/suppression.h"

#include "core/idn.h"
#include "core/text.h"

namespace pellora {

namespace {

// " IN (?k, ?k+1, ...)" for n values bound from parameter k on: the placeholders are fixed
// text made by our own code, the values are bound.
std::string in_list(size_t first, size_t n) {
  std::string s = " IN (";
  for (size_t i = 0; i < n; ++i) s += (i ? ", ?" : "?") + std::to_string(first + i);
  return s + ")";
}

void bind_keys(Stmt& st, int first, const std::vector<std::string>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) st.bind(first + static_cast<int>(i), keys[i]);
}

constexpr const char* kNotSuppressed =
    " AND NOT EXISTS (SELECT 1 FROM suppressed s WHERE s.email = contacts.email)";
constexpr const char* kNotSuppressedLasting =
    " AND NOT EXISTS (SELECT 1 FROM suppressed s WHERE s.email = contacts.email AND s.reason <> "
    "'reply')";

}  // namespace

const char* suppress_reason_text(SuppressReason reason) {
  switch (reason) {
    case SuppressReason::Unsub:
      return "unsub";
    case SuppressReason::Bounce:
      return "bounce";
    case SuppressReason::Reply:
      return "reply";
    case SuppressReason::User:
      return "user";
  }
  return "user";
}

std::vector<std::string> suppression_keys(std::string_view email) {
  std::string folded = utf8_lower(trim(email));
  if (folded.empty()) return {};
  return address_domain_forms(folded);
}

Suppressed suppress_address(Db& conn, std::string_view email, SuppressReason reason,
                            std::string_view source, std::string_view ts) {
  Suppressed out;
  const std::vector<std::string> keys = suppression_keys(email);
  if (keys.empty()) return out;
  const char* why = suppress_reason_text(reason);
  Stmt upsert = conn.prepare(
      "INSERT INTO suppressed(email, reason, source, ts) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(email) DO UPDATE SET reason = excluded.reason, source = excluded.source, "
      "ts = excluded.ts WHERE suppressed.reason = 'reply' AND excluded.reason <> 'reply'");
  for (const std::string& key : keys) {
    upsert.reset();
    upsert.bind(1, key).bind(2, why).bind(3, source).bind(4, ts);
    upsert.step();
    if (conn.changes() > 0) out.stored = true;
  }

  // Every row of the address by the lower(email) index, as the import's and the unsubscribe
  // route's look-ups go; the keys are case-folded already.
  std::string sql;
  switch (reason) {
    case SuppressReason::Unsub:
      sql =
          "UPDATE contacts SET status = 'unsub' WHERE status NOT IN ('unsub', 'sending') AND "
          "lower(email)" +
          in_list(1, keys.size());
      break;
    case SuppressReason::Bounce:
      sql =
          "UPDATE contacts SET bounced = ?1, "
          "fail_kod = CASE WHEN status = 'pending' THEN ?2 ELSE fail_kod END, "
          "fail_reason = CASE WHEN status = 'pending' THEN ?3 ELSE fail_reason END, "
          "status = CASE WHEN status = 'pending' THEN 'error' ELSE status END "
          "WHERE COALESCE(bounced, '') = '' AND lower(email)" +
          in_list(4, keys.size());
      break;
    case SuppressReason::Reply:
      sql = "UPDATE contacts SET replied = ?1 WHERE COALESCE(replied, '') = '' AND lower(email)" +
            in_list(2, keys.size());
      break;
    case SuppressReason::User:
      return out;
  }
  Stmt mark = conn.prepare(sql);
  int first = 1;
  if (reason == SuppressReason::Bounce) {
    mark.bind(1, ts).bind(2, kBouncedFailKod).bind(3, kBouncedFailReason);
    first = 4;
  } else if (reason == SuppressReason::Reply) {
    mark.bind(1, ts);
    first = 2;
  }
  bind_keys(mark, first, keys);
  mark.step();
  out.contacts = conn.changes();
  return out;
}

bool is_suppressed(Db& conn, std::string_view email, bool replies_may_be_mailed) {
  const std::vector<std::string> keys = suppression_keys(email);
  if (keys.empty()) return false;
  std::string sql = "SELECT 1 FROM suppressed WHERE email" + in_list(1, keys.size());
  // A replied address may be written to again when the user allows it.
  if (replies_may_be_mailed) sql += " AND reason <> 'reply'";
  Stmt st = conn.prepare(sql + " LIMIT 1");
  bind_keys(st, 1, keys);
  return st.step();
}

bool mail_replied_again(const Settings& settings) {
  return setting_text(settings, "mail_replied_again") == "1";
}

const char* not_suppressed_sql(bool replies_may_be_mailed) {
  return replies_may_be_mailed ? kNotSuppressedLasting : kNotSuppressed;
}

std::string not_suppressed_sql(std::string_view email_column, bool replies_may_be_mailed) {
  std::string sql = " AND NOT EXISTS (SELECT 1 FROM suppressed s WHERE s.email = ";
  sql += email_column;
  if (replies_may_be_mailed) sql += " AND s.reason <> 'reply'";
  return sql + ")";
}

}  // namespace pellora
