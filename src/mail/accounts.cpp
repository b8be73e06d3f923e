#include "mail/accounts.h"

#include <mutex>

#include "common/address.h"
#include "core/text.h"
#include "storage/db.h"
#include "storage/secrets.h"

namespace pellora {

namespace {

constexpr const char* kColumns =
    "id, label, from_name, smtp_host, smtp_port, smtp_user, smtp_pass, imap_host, imap_port, "
    "active, created, warmup_start, tested_ok";

std::string text_of(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// A stored password in clear; one that cannot be unprotected here (another machine's or user's
// value) is treated as no password, so the account fails its login instead of the whole read.
std::string readable_secret(const std::string& stored) {
  try {
    return decrypt_secret(stored);
  } catch (const SecretError&) {
    return std::string();
  }
}

json as_record(json row, bool include_secret) {
  std::string stored = text_of(row, "smtp_pass");
  if (include_secret) {
    row["smtp_pass"] = readable_secret(stored);
  } else {
    row["smtp_pass"] = "";
    row["has_pass"] = !stored.empty();
  }
  return row;
}

bool falsy(const json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0;
  if (v.is_string()) return v.get<std::string>().empty();
  return false;
}

}  // namespace

std::vector<json> list_accounts(bool include_secret) {
  Db conn = db();
  return list_accounts(conn, include_secret);
}

std::vector<json> list_accounts(Db& conn, bool include_secret) {
  std::vector<json> out;
  for (json& row : conn.query(std::string("SELECT ") + kColumns + " FROM accounts ORDER BY id"))
    out.push_back(as_record(std::move(row), include_secret));
  return out;
}

std::optional<json> get_account(long long acc_id) {
  Db conn = db();
  auto row =
      conn.query_one(std::string("SELECT ") + kColumns + " FROM accounts WHERE id = ?1", acc_id);
  if (!row) return std::nullopt;
  return as_record(std::move(*row), true);
}

Cfg account_as_cfg(const json& acc) {
  Cfg cfg;
  for (const char* key :
       {"smtp_host", "smtp_port", "smtp_user", "smtp_pass", "imap_host", "imap_port", "from_name"})
    cfg[key] = text_of(acc, key);
  cfg["reply_to"] = cfg["smtp_user"];
  return cfg;
}

Cfg flat_cfg(const Settings& settings) { return Cfg(settings.begin(), settings.end()); }

std::string domena_adresu(const std::string& adres) {
  size_t at = adres.rfind('@');
  if (at == std::string::npos) return std::string();
  return trim(utf8_lower(adres.substr(at + 1)));
}

std::pair<std::string, std::vector<std::string>> konta_z_ta_sama_domena(const std::string& adres,
                                                                        long long pomin_id) {
  std::string domain = domena_adresu(adres);
  if (domain.empty()) return {std::string(), {}};
  std::vector<std::string> others;
  Db conn = db();
  for (const json& row : conn.query(
           "SELECT id, label, smtp_user FROM accounts WHERE id <> ?1 ORDER BY id", pomin_id)) {
    std::string user = text_of(row, "smtp_user");
    if (domena_adresu(user) != domain) continue;
    std::string label = text_of(row, "label");
    others.push_back(label.empty() ? user : label);
  }
  return {domain, others};
}

bool account_can_send(const json& acc) {
  return !trim(text_of(acc, "smtp_host")).empty() && !text_of(acc, "smtp_pass").empty();
}

long long save_account(const json& body) {
  std::string label = trim(json_text(body, "label"));
  std::string from_name = trim(json_text(body, "from_name"));
  std::string smtp_host = trim(json_text(body, "smtp_host"));
  std::string smtp_port = trim(json_text(body, "smtp_port"));
  if (smtp_port.empty()) smtp_port = "465";
  std::string smtp_user = trim(json_text(body, "smtp_user"));
  std::string imap_host = trim(json_text(body, "imap_host"));
  std::string imap_port = trim(json_text(body, "imap_port"));
  if (imap_port.empty()) imap_port = "993";
  int active = 1;
  if (body.contains("active") && falsy(body["active"])) active = 0;
  std::string password = json_text(body, "smtp_pass");
  // Protect before taking the lock: a failure must leave nothing written.
  std::string protected_pass = password.empty() ? std::string() : encrypt_secret(password);

  bool has_id = body.contains("id") && !body["id"].is_null() && json_text(body, "id") != "";
  long long id = 0;
  if (has_id) {
    auto parsed = parse_int(trim(json_text(body, "id")));
    id = parsed ? *parsed : -1;
  }

  const bool tested = body.contains("tested") && !falsy(body["tested"]);

  std::lock_guard<std::mutex> lock(_db_lock);
  Db conn = db();
  Tx tx(conn);
  if (has_id) {
    // A passed test stays true only while what it tested stays as it was.
    auto before = conn.query_one(
        "SELECT smtp_host, smtp_port, smtp_user, tested_ok FROM accounts WHERE id = ?1", id);
    const bool same = before && text_of(*before, "smtp_host") == smtp_host &&
                      text_of(*before, "smtp_port") == smtp_port &&
                      text_of(*before, "smtp_user") == smtp_user && password.empty();
    const std::string tested_ok =
        tested ? now_iso() : (same ? text_of(*before, "tested_ok") : std::string());
    conn.run(
        "UPDATE accounts SET label = ?1, from_name = ?2, smtp_host = ?3, smtp_port = ?4, "
        "smtp_user = ?5, imap_host = ?6, imap_port = ?7, active = ?8, tested_ok = ?9 "
        "WHERE id = ?10",
        label, from_name, smtp_host, smtp_port, smtp_user, imap_host, imap_port, active, tested_ok,
        id);
    if (!protected_pass.empty())
      conn.run("UPDATE accounts SET smtp_pass = ?1 WHERE id = ?2", protected_pass, id);
  } else {
    conn.run(
        "INSERT INTO accounts(label, from_name, smtp_host, smtp_port, smtp_user, smtp_pass, "
        "imap_host, imap_port, active, created, tested_ok) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        label, from_name, smtp_host, smtp_port, smtp_user, protected_pass, imap_host, imap_port,
        active, now_iso(), tested ? now_iso() : std::string());
    id = conn.last_insert_id();
  }
  tx.commit();
  return id;
}

void record_account_test(long long acc_id, bool passed) {
  std::lock_guard<std::mutex> lock(_db_lock);
  db().run("UPDATE accounts SET tested_ok = ?1 WHERE id = ?2", passed ? now_iso() : std::string(),
           acc_id);
}

void delete_account(long long acc_id) {
  std::lock_guard<std::mutex> lock(_db_lock);
  Db conn = db();
  Tx tx(conn);
  conn.run("DELETE FROM accounts WHERE id = ?1", acc_id);
  conn.run("UPDATE lists SET account_id = 0 WHERE account_id = ?1", acc_id);
  tx.commit();
}

}  // namespace pellora
