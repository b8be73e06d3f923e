#include "lists/lists.h"

#include <map>
#include <optional>
#include <unordered_set>

#include "campaign/messages.h"
#include "compliance/markets.h"
#include "core/text.h"
#include "lists/address.h"
#include "lists/csv.h"
#include "storage/db.h"

namespace pellora {

namespace {

struct Field {
  const char* name;
  std::vector<const char*> aliases;
};

const std::vector<Field>& header_aliases() {
  static const std::vector<Field> kFields = {
      {"email", {"email", "e-mail", "mail", "adres"}},
      {"company", {"company", "firma", "name", "nazwa", "bedrijf"}},
      {"contact_name", {"imie", "name", "firstname", "first_name", "voornaam", "osoba", "contact"}},
      {"city", {"city", "miasto", "plaats", "stad"}},
      {"sector", {"sector", "branza", "category", "kategoria", "type"}},
      {"website", {"website", "strona", "url", "www"}},
  };
  return kFields;
}

struct Kept {
  std::string email, company, contact_name, city, sector, website, addr_type, token;
};

}  // namespace

bool known_market(const std::string& code) { return find_market(code) != nullptr; }

Reply utworz_liste_z_csv(const std::string& name, const std::string& market,
                         const std::string& source, const std::string& csv) {
  if (name.empty()) return Reply::error(err("list_name_needed"));
  if (source.empty()) return Reply::error(err("source_needed"));
  if (!known_market(market)) return Reply::error(err("unknown_market"));

  std::vector<CsvRow> rows = read_csv(csv, detect_delimiter(csv));
  if (rows.empty()) return Reply::error(err("csv_empty"));

  std::map<std::string, size_t> header;
  for (size_t i = 0; i < rows[0].size(); ++i) {
    std::string h = utf8_lower(trim(rows[0][i]));
    if (!h.empty()) header[h] = i;  // a later column of the same name wins
  }
  // For each field, the columns to try in alias order.
  std::vector<std::vector<size_t>> columns;
  for (const Field& f : header_aliases()) {
    std::vector<size_t> cols;
    for (const char* a : f.aliases) {
      auto it = header.find(a);
      if (it != header.end()) cols.push_back(it->second);
    }
    columns.push_back(std::move(cols));
  }
  auto value = [&](const CsvRow& row, size_t field) -> std::string {
    for (size_t col : columns[field]) {
      if (col < row.size()) {
        std::string v = trim(row[col]);
        if (!v.empty()) return v;
      }
    }
    return std::string();
  };

  ImportResult result;
  std::vector<Kept> kept;
  std::unordered_set<std::string> seen;
  for (size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    std::string email = value(row, 0);
    if (!valid_email(email)) {
      ++result.skipped;
      continue;
    }
    email = utf8_lower(email);
    if (!seen.insert(email).second) {
      ++result.dupes;
      continue;
    }
    kept.push_back(Kept{email, value(row, 1), value(row, 2), value(row, 3), value(row, 4),
                        value(row, 5), classify_address(email), std::string()});
  }
  if (kept.empty()) return Reply::error(err("no_valid_addr"));
  std::vector<std::string> tokens = new_tokens(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) kept[i].token = std::move(tokens[i]);

  {
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    // A bigger page cache keeps the index updates of a large import in memory.
    conn.exec("PRAGMA cache_size = -65536");
    Tx tx(conn);
    conn.run("INSERT INTO lists(name, market, source, created) VALUES(?1, ?2, ?3, ?4)", name,
             market, source, now_iso());
    result.id = conn.last_insert_id();
    std::unordered_set<std::string> unsubscribed;
    {
      Stmt st = conn.prepare("SELECT DISTINCT lower(email) FROM contacts WHERE status = 'unsub'");
      while (st.step()) unsubscribed.insert(st.text(0));
    }
    // Many rows per statement: one statement keeps its index cursors open from row to row,
    // where single-row inserts would search every index from the root for each row (about
    // twice as slow on this schema).
    std::vector<const Kept*> rows_in;
    rows_in.reserve(kept.size());
    for (const Kept& k : kept)
      if (!unsubscribed.count(k.email)) rows_in.push_back(&k);
    constexpr size_t kBatch = 256;
    auto insert_sql = [](size_t n) {
      std::string sql =
          "INSERT INTO contacts(list_id, company, contact_name, email, city, sector, website, "
          "addr_type, token) VALUES ";
      for (size_t i = 0; i < n; ++i) sql += i ? ",(?1,?,?,?,?,?,?,?,?)" : "(?1,?,?,?,?,?,?,?,?)";
      return sql;
    };
    std::optional<Stmt> full;
    for (size_t at = 0; at < rows_in.size(); at += kBatch) {
      size_t n = std::min(kBatch, rows_in.size() - at);
      std::optional<Stmt> partial;
      Stmt* st;
      if (n == kBatch) {
        if (!full) full.emplace(conn.prepare(insert_sql(kBatch)));
        st = &*full;
      } else {
        partial.emplace(conn.prepare(insert_sql(n)));
        st = &*partial;
      }
      st->bind(1, result.id);
      int p = 2;
      for (size_t i = 0; i < n; ++i) {
        const Kept& k = *rows_in[at + i];
        for (const std::string* v : {&k.company, &k.contact_name, &k.email, &k.city, &k.sector,
                                     &k.website, &k.addr_type, &k.token})
          st->bind(p++, *v);
      }
      st->step();
      st->reset();
    }
    result.added = static_cast<long long>(rows_in.size());
    tx.commit();
  }
  log_t("list_imported", name, result.added);
  return Reply::ok({{"id", result.id},
                    {"added", result.added},
                    {"skipped", result.skipped},
                    {"dupes", result.dupes}});
}

}  // namespace pellora
