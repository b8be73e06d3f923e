#include "lists/lists.h"

#include <deque>
#include <exception>
#include <map>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "common/address.h"
#include "common/messages.h"
#include "compliance/markets.h"
#include "core/text.h"
#include "lists/csv.h"
#include "storage/db.h"
#include "storage/text_rows.h"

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

}  // namespace

bool known_market(const std::string& code) { return find_market(code) != nullptr; }

Reply utworz_liste_z_csv(const std::string& name, const std::string& market,
                         const std::string& source, const std::string& csv) {
  if (name.empty()) return Reply::error(err("list_name_needed"));
  if (source.empty()) return Reply::error(err("source_needed"));
  if (!known_market(market)) return Reply::error(err("unknown_market"));

  const CsvTable table = read_csv_table(csv, detect_delimiter(csv));
  if (table.rows() == 0) return Reply::error(err("csv_empty"));

  std::map<std::string, size_t> header;
  for (size_t i = 0; i < table.width(0); ++i) {
    std::string h = utf8_lower(trim_view(table.field(0, i)));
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
  auto value = [&](size_t row, size_t field) -> std::string_view {
    for (size_t col : columns[field]) {
      if (col < table.width(row)) {
        std::string_view v = trim_view(table.field(row, col));
        if (!v.empty()) return v;
      }
    }
    return std::string_view();
  };

  // The rows are checked and made on a second thread while SQLite inserts them, so that the
  // two overlap. Everything the rows' views point into lives in this scope, past the join.
  ImportResult result;
  long long valid = 0;  // valid addresses kept, unsubscribed ones included
  std::deque<std::vector<std::string>> tokens;
  constexpr size_t kTokenBatch = 2048;
  size_t next_token = kTokenBatch;
  // The set's nodes never move, so the views of the rows may point into them.
  std::unordered_set<std::string> seen;
  seen.reserve(table.rows());
  RowStream stream(8);
  std::exception_ptr failure;
  auto make_rows = [&] {
    try {
      for (size_t row = 1; row < table.rows() && !stream.cancelled(); ++row) {
        std::string_view raw = value(row, 0);
        if (!valid_email(raw)) {
          ++result.skipped;
          continue;
        }
        auto [at, fresh] = seen.insert(utf8_lower(raw));
        if (!fresh) {
          ++result.dupes;
          continue;
        }
        std::string_view email = *at;
        ++valid;
        if (next_token == kTokenBatch) {
          tokens.push_back(new_tokens(kTokenBatch));  // moving keeps the texts in place
          next_token = 0;
        }
        stream.add({value(row, 1), value(row, 2), email, value(row, 3), value(row, 4),
                    value(row, 5), address_kind(email), tokens.back()[next_token++]});
      }
    } catch (...) {
      failure = std::current_exception();
    }
    stream.finish();
  };

  {
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    // A bigger page cache keeps the index updates of a large import in memory.
    conn.exec("PRAGMA cache_size = -65536");
    Tx tx(conn);
    conn.run("INSERT INTO lists(name, market, source, created) VALUES(?1, ?2, ?3, ?4)", name,
             market, source, now_iso());
    result.id = conn.last_insert_id();
    std::thread maker(make_rows);
    // However this block ends, the maker stops and is joined before what it uses goes away.
    struct Joiner {
      RowStream& stream;
      std::thread& thread;
      ~Joiner() {
        stream.cancel();
        if (thread.joinable()) thread.join();
      }
    } joiner{stream, maker};
    // All rows in one statement: it keeps every index cursor open from row to row and
    // journals each existing page once, where statements of a few hundred rows each journal
    // again every index page they touch.
    register_text_rows(conn);
    Stmt st = conn.prepare(
        "INSERT INTO contacts(list_id, company, contact_name, email, city, sector, website, "
        "addr_type, token) SELECT ?1, c0, c1, c2, c3, c4, c5, c6, c7 FROM text_rows(?2) "
        // Whoever unsubscribed from any list never comes back through an import. The address
        // is already lower-cased, so each row costs one seek in ix_contacts_email, whatever
        // the number of unsubscribed contacts in the file.
        "WHERE NOT EXISTS (SELECT 1 FROM contacts u WHERE lower(u.email) = c2 "
        "AND u.status = 'unsub')");
    st.bind(1, result.id);
    bind_text_rows(st, 2, stream);
    st.step();
    // Only the rows themselves: what the triggers write is not counted here.
    result.added = conn.changes();
    maker.join();
    if (failure) std::rethrow_exception(failure);
    if (stream.reread()) throw std::logic_error("the import read its rows twice");
    // Nothing to keep: the transaction rolls back, the list row with it.
    if (valid == 0) return Reply::error(err("no_valid_addr"));
    tx.commit();
  }
  log_t("list_imported", name, result.added);
  return Reply::ok({{"id", result.id},
                    {"added", result.added},
                    {"skipped", result.skipped},
                    {"dupes", result.dupes}});
}

}  // namespace pellora
