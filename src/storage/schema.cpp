#include "storage/schema.h"

#include "core/clock.h"
#include "core/disk_log.h"
#include "core/idn.h"
#include "core/paths.h"
#include "core/text.h"
#include "storage/kept_db.h"
#include "storage/secrets.h"
#include "storage/settings.h"

namespace pellora {

SchemaTooNew::SchemaTooNew(int version)
    : std::runtime_error(
          format_printf("Baza pochodzi z nowszej wersji Pellora (format %d, ten program zna %d).",
                        {static_cast<long long>(version), static_cast<long long>(SCHEMA_VERSION)})),
      found(version) {}

namespace {

// Base tables as a new file has them. Columns that migration steps 2, 4, 5 and 7 add are left
// to the steps, so new and upgraded files end with the same columns in the same order.
constexpr const char* kBaseTables = R"SQL(
CREATE TABLE IF NOT EXISTS lists (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  market TEXT NOT NULL DEFAULT 'GB',
  source TEXT NOT NULL DEFAULT '',
  account_id INTEGER DEFAULT 0,
  subject_tpl TEXT DEFAULT '',
  body_tpl TEXT DEFAULT '',
  footer TEXT DEFAULT '',
  read_website INTEGER DEFAULT 0,
  ai_style INTEGER DEFAULT 80,
  ai_length INTEGER DEFAULT 120,
  created TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS contacts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  list_id INTEGER NOT NULL REFERENCES lists(id),
  company TEXT DEFAULT '',
  contact_name TEXT DEFAULT '',
  email TEXT NOT NULL,
  city TEXT DEFAULT '',
  sector TEXT DEFAULT '',
  website TEXT DEFAULT '',
  addr_type TEXT NOT NULL DEFAULT 'role',
  status TEXT NOT NULL DEFAULT 'pending',
  token TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sent (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  contact_id INTEGER,
  list_id INTEGER,
  company TEXT,
  email TEXT,
  subject TEXT,
  body TEXT,
  market TEXT,
  basis TEXT,
  ts TEXT
);
CREATE TABLE IF NOT EXISTS settings (
  k TEXT PRIMARY KEY,
  v TEXT
);
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL DEFAULT '',
  from_name TEXT DEFAULT '',
  smtp_host TEXT DEFAULT '',
  smtp_port TEXT DEFAULT '465',
  smtp_user TEXT NOT NULL,
  smtp_pass TEXT DEFAULT '',
  imap_host TEXT DEFAULT '',
  imap_port TEXT DEFAULT '993',
  active INTEGER NOT NULL DEFAULT 1,
  created TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_contacts_list ON contacts(list_id);
CREATE INDEX IF NOT EXISTS ix_contacts_token ON contacts(token);
CREATE INDEX IF NOT EXISTS ix_contacts_list_status ON contacts(list_id, status);
CREATE INDEX IF NOT EXISTS ix_contacts_email ON contacts(lower(email));
CREATE INDEX IF NOT EXISTS ix_sent_email ON sent(lower(email));
CREATE INDEX IF NOT EXISTS ix_sent_ts ON sent(ts);
)SQL";

// Every change to the counted columns of contacts, whoever writes the file (this program, another
// tool, an older copy of the program), so that the snapshot's counters follow a change by
// applying it instead of counting every list again. Rows appended with a new highest id are not
// recorded: the reader counts them by their id range, which keeps an import as cheap as it was
// (the condition is one look-up per row; AUTOINCREMENT's high-water mark in sqlite_sequence is
// written when the statement ends, so every row of one INSERT compares with the mark before it).
// A row written with an id at or below the mark, or a change of id, is recorded as an entry
// without id: the reader then counts everything again. The table keeps only its last few
// thousand entries; a reader that fell further behind counts everything again too.
constexpr const char* kContactChanges = R"SQL(
CREATE TABLE IF NOT EXISTS contacts_changes (
  seq INTEGER PRIMARY KEY,
  id INTEGER,
  o_list INTEGER, o_status TEXT, o_type TEXT, o_vstate TEXT, o_replied INTEGER,
  o_bounced INTEGER, o_vat TEXT,
  n_list INTEGER, n_status TEXT, n_type TEXT, n_vstate TEXT, n_replied INTEGER,
  n_bounced INTEGER, n_vat TEXT
);
CREATE TRIGGER IF NOT EXISTS tr_contacts_changes_insert AFTER INSERT ON contacts
WHEN NEW.id <= (SELECT seq FROM sqlite_sequence WHERE name = 'contacts')
BEGIN
  INSERT INTO contacts_changes(id) VALUES (NULL);
END;
CREATE TRIGGER IF NOT EXISTS tr_contacts_changes_update
AFTER UPDATE OF id, list_id, status, addr_type, verify_state, replied, bounced, verify_at
ON contacts
WHEN OLD.id IS NOT NEW.id OR OLD.list_id IS NOT NEW.list_id OR OLD.status IS NOT NEW.status
  OR OLD.addr_type IS NOT NEW.addr_type OR OLD.verify_state IS NOT NEW.verify_state
  OR OLD.verify_at IS NOT NEW.verify_at
  OR (COALESCE(OLD.replied, '') = '') <> (COALESCE(NEW.replied, '') = '')
  OR (COALESCE(OLD.bounced, '') = '') <> (COALESCE(NEW.bounced, '') = '')
BEGIN
  INSERT INTO contacts_changes(id, o_list, o_status, o_type, o_vstate, o_replied, o_bounced,
                               o_vat, n_list, n_status, n_type, n_vstate, n_replied, n_bounced,
                               n_vat)
  VALUES (CASE WHEN OLD.id = NEW.id THEN NEW.id END, OLD.list_id, OLD.status, OLD.addr_type,
          OLD.verify_state, COALESCE(OLD.replied, '') <> '', COALESCE(OLD.bounced, '') <> '',
          OLD.verify_at, NEW.list_id, NEW.status, NEW.addr_type, NEW.verify_state,
          COALESCE(NEW.replied, '') <> '', COALESCE(NEW.bounced, '') <> '', NEW.verify_at);
END;
CREATE TRIGGER IF NOT EXISTS tr_contacts_changes_delete AFTER DELETE ON contacts
BEGIN
  INSERT INTO contacts_changes(id, o_list, o_status, o_type, o_vstate, o_replied, o_bounced,
                               o_vat)
  VALUES (OLD.id, OLD.list_id, OLD.status, OLD.addr_type, OLD.verify_state,
          COALESCE(OLD.replied, '') <> '', COALESCE(OLD.bounced, '') <> '', OLD.verify_at);
END;
CREATE TRIGGER IF NOT EXISTS tr_contacts_changes_trim AFTER INSERT ON contacts_changes
WHEN NEW.seq % 1024 = 0
BEGIN
  DELETE FROM contacts_changes WHERE seq <= NEW.seq - 32768;
END;
)SQL";

// The trim above keeps the last 32 768 changes at least. The counters of the page's poll apply
// up to 20 000 changes at once and count everything again when the entries they need are gone;
// a verification run writes thousands of verdicts a second, so a window shorter than what
// arrives during one full count (about a second over millions of contacts) made every poll count
// everything again. Files whose trim kept fewer have it replaced.
constexpr const char* kTrimWindow = "NEW.seq - 32768";

std::string setting_value(Db& conn, const char* key) {
  auto row = conn.query_one("SELECT v FROM settings WHERE k = ?1", key);
  if (!row || (*row)["v"].is_null()) return std::string();
  const json& v = (*row)["v"];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Rewrites one stored legacy secret in protected form. When protection is impossible here the
// legacy value stays as it was: it still works, and the next start tries again.
void protect_value(Db& conn, const std::string& table_update, const std::string& value,
                   const json& key) {
  if (value.empty() || is_encrypted(value)) return;
  std::string protected_value;
  try {
    protected_value = encrypt_secret(value);
  } catch (const SecretError& e) {
    log_to_disk(std::string("migracja bazy: sekret pozostawiono bez zmian (") + e.what() + ")");
    return;
  }
  conn.run(table_update, protected_value, key);
}

void step1(Db& conn) {
  _add_col(conn, "contacts", "contact_name", "TEXT DEFAULT ''");
  _add_col(conn, "lists", "account_id", "INTEGER DEFAULT 0");
  _add_col(conn, "lists", "subject_tpl", "TEXT DEFAULT ''");
  _add_col(conn, "lists", "body_tpl", "TEXT DEFAULT ''");
  _add_col(conn, "lists", "footer", "TEXT DEFAULT ''");
  _add_col(conn, "lists", "read_website", "INTEGER DEFAULT 0");
  _add_col(conn, "lists", "ai_style", "INTEGER DEFAULT 80");
  _add_col(conn, "lists", "ai_length", "INTEGER DEFAULT 120");

  std::string subject = setting_value(conn, "subject_tpl");
  std::string body = setting_value(conn, "body_tpl");
  std::string footer = setting_value(conn, "footer");
  if (!subject.empty() || !body.empty() || !footer.empty()) {
    conn.run(
        "UPDATE lists SET subject_tpl = ?1, body_tpl = ?2, footer = ?3 "
        "WHERE COALESCE(subject_tpl, '') = '' AND COALESCE(body_tpl, '') = '' "
        "AND COALESCE(footer, '') = ''",
        subject, body, footer);
  }

  for (const char* key : {"api_key", "smtp_pass"})
    protect_value(conn, "UPDATE settings SET v = ?1 WHERE k = ?2", setting_value(conn, key),
                  json(key));
  for (const json& row : conn.query("SELECT id, smtp_pass FROM accounts")) {
    if (!row["smtp_pass"].is_string()) continue;
    protect_value(conn, "UPDATE accounts SET smtp_pass = ?1 WHERE id = ?2",
                  row["smtp_pass"].get<std::string>(), row["id"]);
  }
}

void step2(Db& conn) {
  _add_col(conn, "contacts", "bounced", "TEXT DEFAULT ''");
  _add_col(conn, "contacts", "replied", "TEXT DEFAULT ''");
  conn.exec("CREATE INDEX IF NOT EXISTS ix_contacts_replied ON contacts(replied)");
}

void step3(Db&) {}

void step4(Db& conn) {
  _add_col(conn, "contacts", "verify_state", "TEXT DEFAULT ''");
  _add_col(conn, "contacts", "verify_reason", "TEXT DEFAULT ''");
  _add_col(conn, "contacts", "verify_at", "TEXT DEFAULT ''");
  conn.exec("CREATE INDEX IF NOT EXISTS ix_contacts_verify ON contacts(list_id, verify_state)");
}

void step5(Db& conn) {
  _add_col(conn, "sent", "account_id", "INTEGER DEFAULT 0");
  _add_col(conn, "accounts", "warmup_start", "TEXT DEFAULT ''");
  conn.exec("CREATE INDEX IF NOT EXISTS ix_sent_account_ts ON sent(account_id, ts)");
  auto first = conn.query_one("SELECT MIN(ts) AS first FROM sent");
  if (first && (*first)["first"].is_string()) {
    std::string date = (*first)["first"].get<std::string>().substr(0, 10);
    conn.run(
        "UPDATE accounts SET warmup_start = ?1 WHERE warmup_start IS NULL OR warmup_start = ''",
        date);
  }
}

void step6(Db& conn) {
  conn.exec(R"SQL(
CREATE TABLE IF NOT EXISTS miejsca (
  id TEXT PRIMARY KEY,
  country TEXT NOT NULL,
  name TEXT NOT NULL,
  subtype TEXT NOT NULL,
  region TEXT DEFAULT '',
  x0 REAL, y0 REAL, x1 REAL, y1 REAL,
  wkb BLOB,
  fetched_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_miejsca_kraj ON miejsca(country, name);
)SQL");
}

void step7(Db& conn) {
  _add_col(conn, "miejsca", "obrys", "TEXT DEFAULT ''");
  _add_col(conn, "miejsca", "miasta", "TEXT DEFAULT ''");
}

// The first store of a file that has contacts already: every address unsubscribed, bounced or
// replied on any list. One pass over contacts (a second or so at a million, once); an address
// with several marks keeps a lasting one (unsub, bounce) over a reply, as later entries do.
constexpr const char* kSuppressedUpsert =
    " ON CONFLICT(email) DO UPDATE SET reason = excluded.reason, source = excluded.source, "
    "ts = excluded.ts WHERE suppressed.reason = 'reply' AND excluded.reason <> 'reply'";

void fill_suppressed(Db& conn) {
  const std::string now = iso_utc(static_cast<int64_t>(system_clock().now()));
  conn.run(std::string("INSERT INTO suppressed(email, reason, source, ts) "
                       "SELECT lower(email), CASE WHEN status = 'unsub' THEN 'unsub' "
                       "WHEN COALESCE(bounced, '') <> '' THEN 'bounce' ELSE 'reply' END, "
                       "'contacts', CASE WHEN status = 'unsub' THEN ?1 "
                       "WHEN COALESCE(bounced, '') <> '' THEN bounced ELSE replied END "
                       "FROM contacts WHERE status = 'unsub' OR COALESCE(bounced, '') <> '' "
                       "OR COALESCE(replied, '') <> ''") +
               kSuppressedUpsert,
           now);
  // The other written forms of international domains, which SQL cannot make: few addresses
  // have one, and only those are read back.
  std::vector<json> idn = conn.query(
      "SELECT email, reason, source, ts FROM suppressed "
      "WHERE email GLOB '*[^ -~]*' OR email LIKE '%xn--%'");
  Stmt twin = conn.prepare(
      std::string("INSERT INTO suppressed(email, reason, source, ts) VALUES(?1, ?2, ?3, ?4)") +
      kSuppressedUpsert);
  for (const json& row : idn) {
    std::vector<std::string> forms = address_domain_forms(row["email"].get<std::string>());
    for (size_t i = 1; i < forms.size(); ++i) {
      twin.reset();
      twin.bind(1, forms[i]).bind(2, row["reason"]).bind(3, row["source"]).bind(4, row["ts"]);
      twin.step();
    }
  }
}

void run_migrations(Db& conn) {
  int version = conn.user_version();
  if (version > SCHEMA_VERSION) throw SchemaTooNew(version);
  if (version == SCHEMA_VERSION) return;
  for (int v = version + 1; v <= SCHEMA_VERSION; ++v) {
    // Each step and its version number commit together: a step cut short is repeated whole.
    Tx tx(conn);
    MIGRATIONS().at(v)(conn);
    conn.set_user_version(v);
    tx.commit();
    invalidate_settings();
    log_to_disk(format_printf("migracja bazy: format %d", {static_cast<long long>(v)}));
  }
}

}  // namespace

std::vector<std::string> _cols(Db& conn, const std::string& table) {
  std::vector<std::string> cols;
  Stmt st = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  st.bind(1, table);
  while (st.step()) cols.push_back(st.text(0));
  return cols;
}

void _add_col(Db& conn, const std::string& table, const std::string& col, const std::string& decl) {
  for (const std::string& c : _cols(conn, table))
    if (c == col) return;
  conn.exec("ALTER TABLE " + table + " ADD COLUMN " + col + " " + decl);
}

const std::map<int, std::function<void(Db&)>>& MIGRATIONS() {
  static const std::map<int, std::function<void(Db&)>> kSteps = {
      {1, step1}, {2, step2}, {3, step3}, {4, step4}, {5, step5}, {6, step6}, {7, step7}};
  return kSteps;
}

namespace {

// `live`: the program's own file, which works in write-ahead-log mode.
void prepare_file(Db& conn, bool live, const std::function<void()>& before_migration) {
  // Refuse a newer file before creating anything in it, so it stays byte-for-byte unchanged.
  int version = conn.user_version();
  if (version > SCHEMA_VERSION) throw SchemaTooNew(version);
  // Before any of the steps below, so that each of their commits appends to the log instead of
  // creating and removing a journal file (costly on Windows). A file this program closed is in
  // the mode already; a new one, or one from elsewhere, is switched once.
  if (live) conn.exec("PRAGMA journal_mode = WAL");
  if (version < SCHEMA_VERSION && before_migration) {
    // The copy is taken before anything in the file changes, base tables included.
    // Each table on its own: an old file may have lists but no sent mail table yet.
    long long rows = 0;
    for (const char* count : {"SELECT COUNT(*) FROM lists", "SELECT COUNT(*) FROM sent"}) {
      try {
        rows += conn.scalar(count);
      } catch (const DbError&) {
        // a missing table holds nothing
      }
    }
    if (rows != 0) before_migration();
  }
  {
    Tx tx(conn);
    conn.exec(kBaseTables);
    tx.commit();
  }
  run_migrations(conn);
  // The steps below find everything in place at almost every start: one transaction reads the
  // schema once for all of them instead of once per statement.
  Tx tx(conn);
  // When the account's connection last passed its test ("" when it has not since its settings
  // changed): the start view leads a new user to a working account, not just a filled-in one.
  _add_col(conn, "accounts", "tested_ok", "TEXT DEFAULT ''");
  // Delivery you can trust. Every attempt is written before the message is handed over:
  // `delivery` is 'unconfirmed' until the server accepts it ('delivered'), or 'refused' when it
  // refused the recipient for good; rows from before have the default. `message_id` finds the
  // message again in the account's sent-mail folder; `sent_check` says what that look found
  // ('' not looked, 'found', 'absent').
  _add_col(conn, "sent", "message_id", "TEXT DEFAULT ''");
  _add_col(conn, "sent", "delivery", "TEXT DEFAULT 'delivered'");
  _add_col(conn, "sent", "sent_check", "TEXT DEFAULT ''");
  // Why a contact failed (the server's own reply line, or our own text) and the class of the
  // failure as a code the page words; how many temporary failures it had and when it may be
  // tried again (UTC, '' for now).
  _add_col(conn, "contacts", "fail_reason", "TEXT DEFAULT ''");
  _add_col(conn, "contacts", "fail_kod", "TEXT DEFAULT ''");
  _add_col(conn, "contacts", "tries", "INTEGER DEFAULT 0");
  _add_col(conn, "contacts", "retry_at", "TEXT DEFAULT ''");
  // When one of the account's confirmed messages was first found in its sent-mail folder:
  // only then does a message missing from there mean that it was not sent.
  _add_col(conn, "accounts", "keeps_copies", "TEXT DEFAULT ''");
  // Addresses no campaign writes to again, whatever list they stand on: unsubscribes, hard
  // bounces, replies and the user's own entries. `email` is the case-folded address; a domain
  // in Unicode is kept in its punycode form too, one row each. A file that had no store yet gets
  // it filled from its contacts' own marks in the same transaction, so this happens once.
  const bool new_store =
      conn.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                  "suppressed") == 0;
  conn.exec(
      "CREATE TABLE IF NOT EXISTS suppressed (email TEXT PRIMARY KEY, reason TEXT NOT NULL, "
      "source TEXT NOT NULL DEFAULT '', ts TEXT NOT NULL)");
  if (new_store) fill_suppressed(conn);
  // Sends whose history rows an erasure removed, kept with nothing of the address: the day's
  // count of an account's sends adds them, so erasing an address never frees a send for the
  // rest of the day. Only the last few days are kept; no day's count reaches further back.
  conn.exec(
      "CREATE TABLE IF NOT EXISTS erased_sends (account_id INTEGER NOT NULL DEFAULT 0, "
      "ts TEXT NOT NULL, delivery TEXT NOT NULL DEFAULT 'delivered')");
  // The attempts still waiting for their confirmation, and a message found by its id.
  conn.exec(
      "CREATE INDEX IF NOT EXISTS ix_sent_unconfirmed ON sent(account_id, id) "
      "WHERE delivery = 'unconfirmed'");
  conn.exec(
      "CREATE INDEX IF NOT EXISTS ix_sent_message_id ON sent(message_id) WHERE message_id <> ''");
  // Covers every dimension the per-list counters of the state snapshot group by, so the page's
  // poll reads the index alone instead of the table.
  conn.exec(
      "CREATE INDEX IF NOT EXISTS ix_contacts_stats ON contacts(list_id, status, addr_type, "
      "verify_state, replied, bounced, verify_at)");
  // The bounce guard reads an account's latest sends in id order; within one account_id the
  // entries of this index are in id order already, so the window is read without sorting.
  conn.exec("CREATE INDEX IF NOT EXISTS ix_sent_account ON sent(account_id)");
  // The campaign's next contact: the pending ones it may still write to, in id order. Contacts
  // judged bad stay pending and would otherwise pile up ahead of the rest as the campaign moves
  // on, to be read again on every tick; a role-only campaign passes over the named addresses the
  // same way. The conditions are written as the selection writes them, so that it can use them.
  conn.exec(
      "CREATE INDEX IF NOT EXISTS ix_contacts_next ON contacts(list_id, status) WHERE status = "
      "'pending' AND (bounced IS NULL OR bounced = '') AND (verify_state IS NULL OR verify_state "
      "<> 'bad')");
  conn.exec(
      "CREATE INDEX IF NOT EXISTS ix_contacts_next_role ON contacts(list_id, status, addr_type) "
      "WHERE status = 'pending' AND (bounced IS NULL OR bounced = '') AND (verify_state IS NULL "
      "OR verify_state <> 'bad') AND addr_type = 'role'");
  // A file of an earlier release trims the change table to a shorter window: its trigger is
  // replaced by the current one below.
  std::optional<json> trim =
      conn.query_one("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                     "tr_contacts_changes_trim");
  if (trim && (!(*trim)["sql"].is_string() ||
               (*trim)["sql"].get<std::string>().find(kTrimWindow) == std::string::npos))
    conn.exec("DROP TRIGGER tr_contacts_changes_trim");
  conn.exec(kContactChanges);
  tx.commit();
}

}  // namespace

void init_db_at(const std::string& path, const std::function<void()>& before_migration) {
  Db conn(path);
  prepare_file(conn, false, before_migration);
}

void init_db(const std::function<void()>& before_migration) {
  // The connection stays open from here to the end: while one is open, SQLite keeps the log and
  // its index instead of removing them at each close and building them again at the next open.
  auto kept = live_file_connection().use();
  prepare_file(kept.db, true, before_migration);
}

void close_db_file() {
  try {
    std::lock_guard<std::mutex> no_writer(_db_lock);
    const std::string& path = locations().DB_PATH;
    // The file stays in the write-ahead-log mode, whole in itself: the next start then opens it
    // as it is, where leaving the mode here made every start rewrite the header through a
    // journal of its own with two syncs. Everything in the log is copied into the file first,
    // and the log and its index go with the last connection. The kept ones are closed before,
    // since one still open keeps both; a thread that opens one again in between (the
    // scheduler's next check) keeps them once more, and a few tries cover that.
    for (int attempt = 1;; ++attempt) {
      close_kept_connections();
      {
        Db conn(path);
        // A reader still at work (a detached thread) must not hold up the end for long.
        sqlite3_busy_timeout(conn.raw(), 3000);
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
      }
      if (attempt == 3 || !file_exists(path + "-wal")) break;
    }
  } catch (const std::exception& e) {
    log_to_disk(std::string("dziennik bazy zostaje do nastepnego startu: ") + e.what());
  }
}

}  // namespace pellora
