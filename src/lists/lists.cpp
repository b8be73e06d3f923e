#include "lists/lists.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <stdexcept>
#include <thread>

#include "common/address.h"
#include "common/messages.h"
#include "common/suppression.h"
#include "compliance/markets.h"
#include "core/text.h"
#include "lists/csv.h"
#include "storage/db.h"
#include "storage/settings.h"
#include "storage/text_rows.h"

namespace pellora {

namespace {

// How many left-out rows an import names; the counts cover them all.
constexpr size_t kSkippedShown = 500;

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

// Text kept for as long as the rows that point into it: appended to large blocks that never
// move, so every view handed out stays valid until the arena goes.
class TextArena {
 public:
  std::string_view keep(std::string_view s) {
    if (s.empty()) return std::string_view();
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < s.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlock, s.size()));
    }
    std::string& b = blocks_.back();
    size_t at = b.size();
    b.append(s);  // within the reserved capacity: the block does not move
    return std::string_view(b.data() + at, s.size());
  }

 private:
  static constexpr size_t kBlock = 1 << 20;
  std::deque<std::string> blocks_;
};

// The addresses of one import, to tell repeats: an open-addressing table of 64-bit entries
// (the upper half of the hash, and the address's number) over the texts in a TextArena. About
// a third of the memory of a set of strings, and exact: equal hashes are compared as text.
class AddressSet {
 public:
  explicit AddressSet(size_t expected) {
    size_t n = 64;
    while (n < expected * 2) n <<= 1;
    slots_.assign(n, 0);
    items_.reserve(expected);
  }
  // The kept copy of `s` and true when it is new; the earlier copy and false for a repeat.
  // `same`, when not empty, holds the same text as `s` in storage that outlives the set, and
  // is kept instead of a copy.
  std::pair<std::string_view, bool> insert(std::string_view s, TextArena& arena,
                                           std::string_view same = {}) {
    const uint64_t h = std::hash<std::string_view>{}(s);
    const uint64_t tag = h & 0xFFFFFFFF00000000ULL;
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t e = slots_[i];
      if (e == 0) {
        std::string_view kept = same.empty() ? arena.keep(s) : same;
        items_.push_back(kept);
        slots_[i] = tag | items_.size();
        if (items_.size() * 2 > slots_.size()) grow();
        return {kept, true};
      }
      if ((e & 0xFFFFFFFF00000000ULL) == tag && items_[(e & 0xFFFFFFFFULL) - 1] == s)
        return {items_[(e & 0xFFFFFFFFULL) - 1], false};
    }
  }

  size_t size() const { return items_.size(); }
  // The n-th kept address, in the order they were first seen.
  std::string_view at(size_t n) const { return items_[n]; }

 private:
  void grow() {
    std::vector<uint64_t> bigger(slots_.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (size_t k = 0; k < items_.size(); ++k) {
      const uint64_t h = std::hash<std::string_view>{}(items_[k]);
      size_t i = h & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = (h & 0xFFFFFFFF00000000ULL) | (k + 1);
    }
    slots_.swap(bigger);
  }
  std::vector<uint64_t> slots_;          // 0: empty
  std::vector<std::string_view> items_;  // entry n is items_[n - 1]
};

// The reason a left-out row is named with, by the store's reason for its address.
const char* skip_reason_of(const std::string& stored) {
  if (stored == "bounce") return "bounced";
  if (stored == "reply") return "replied";
  if (stored == "user") return "suppressed";
  return "unsubscribed";
}

}  // namespace

bool known_market(const std::string& code) { return find_market(code) != nullptr; }

Reply utworz_liste_z_csv(const std::string& name, const std::string& market,
                         const std::string& source, const std::string& csv) {
  if (name.empty()) return err_reply("list_name_needed");
  if (source.empty()) return err_reply("source_needed");
  if (!known_market(market)) return err_reply("unknown_market");

  // The file is read row by row as SQLite takes the rows; only the header is read up front.
  // It has no row at all when it holds nothing but line ends (empty lines are skipped, and
  // any other character starts a field).
  if (csv.find_first_not_of("\r\n") == std::string::npos) return err_reply("csv_empty");
  const char delim = detect_delimiter(csv);

  std::map<std::string, size_t> header;
  each_csv_row(csv, delim, [&](const std::vector<std::string_view>& row) {
    for (size_t i = 0; i < row.size(); ++i) {
      std::string h = utf8_lower(trim_view(row[i]));
      if (!h.empty()) header[h] = i;  // a later column of the same name wins
    }
    return false;
  });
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
  auto value = [&](const std::vector<std::string_view>& row, size_t field) -> std::string_view {
    for (size_t col : columns[field]) {
      if (col < row.size()) {
        std::string_view v = trim_view(row[col]);
        if (!v.empty()) return v;
      }
    }
    return std::string_view();
  };

  // The rows are checked and made on a second thread while SQLite inserts them, so that the
  // two overlap. Everything the rows' views point into lives in this scope, past the join:
  // the CSV text itself, and `kept` for the lower-cased addresses, the tokens and the few
  // fields that had to be unquoted.
  ImportResult result;
  long long valid = 0;  // valid addresses kept, suppressed ones included
  TextArena kept;
  constexpr size_t kTokenBatch = 2048;
  std::vector<std::string_view> tokens;
  size_t next_token = kTokenBatch;
  AddressSet seen(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')) + 1);
  RowStream stream(8);
  std::exception_ptr failure;
  auto in_text = [&](std::string_view v) {
    return !v.empty() && v.data() >= csv.data() && v.data() < csv.data() + csv.size();
  };
  auto stable = [&](std::string_view v) { return v.empty() || in_text(v) ? v : kept.keep(v); };
  // The file's record number of every kept address, in the order `seen` holds them, so that
  // the addresses left out for an earlier unsubscribe can be named with their rows.
  std::vector<uint32_t> kept_rows;
  long long row_no = 1;  // the header is record 1
  auto note_skip = [&](long long row, std::string_view address, const char* reason) {
    if (result.skipped_rows.size() < kSkippedShown)
      result.skipped_rows.push_back({row, std::string(address.substr(0, 320)), reason});
  };
  auto make_rows = [&] {
    try {
      bool first = true;
      std::string lower;
      each_csv_row(csv, delim, [&](const std::vector<std::string_view>& row) {
        if (stream.cancelled()) return false;
        if (first) {  // the header
          first = false;
          return true;
        }
        ++row_no;
        std::string_view raw = value(row, 0);
        if (!valid_email(raw)) {
          ++result.skipped;
          note_skip(row_no, raw, "invalid");
          return true;
        }
        lower = utf8_lower(raw);
        // Most addresses are written in lower case already: those are kept as views into the
        // file's text, which outlives the import, rather than copied.
        auto [email, fresh] =
            seen.insert(lower, kept, in_text(raw) && lower == raw ? raw : std::string_view());
        if (!fresh) {
          ++result.dupes;
          note_skip(row_no, raw, "duplicate");
          return true;
        }
        kept_rows.push_back(static_cast<uint32_t>(row_no));
        ++valid;
        if (next_token == kTokenBatch) {
          tokens.clear();
          for (const std::string& t : new_tokens(kTokenBatch)) tokens.push_back(kept.keep(t));
          next_token = 0;
        }
        stream.add({stable(value(row, 1)), stable(value(row, 2)), email, stable(value(row, 3)),
                    stable(value(row, 4)), stable(value(row, 5)), address_kind(email),
                    tokens[next_token++]});
        return true;
      });
    } catch (...) {
      failure = std::current_exception();
    }
    stream.finish();
  };

  // Read before the write lock is taken, as every reader of the settings does.
  const bool replies_may_be_mailed = mail_replied_again(get_settings());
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
    // Whoever unsubscribed, bounced or (unless the user allows it) replied never comes back
    // through an import. The address is case-folded already, as the store's keys are, and the
    // store holds every form of a domain, so each row costs one seek in its primary key,
    // whatever the number of suppressed addresses in the file.
    Stmt st = conn.prepare(
        "INSERT INTO contacts(list_id, company, contact_name, email, city, sector, website, "
        "addr_type, token) SELECT ?1, c0, c1, c2, c3, c4, c5, c6, c7 FROM text_rows(?2) "
        "WHERE 1" +
        not_suppressed_sql("c2", replies_may_be_mailed));
    st.bind(1, result.id);
    bind_text_rows(st, 2, stream);
    st.step();
    // Only the rows themselves: what the triggers write is not counted here.
    result.added = conn.changes();
    maker.join();
    if (failure) std::rethrow_exception(failure);
    if (stream.reread()) throw std::logic_error("the import read its rows twice");
    // Nothing to keep: the transaction rolls back, the list row with it.
    if (valid == 0) return err_reply("no_valid_addr");
    // The rows left out as suppressed, named with their reason only while there is room in
    // the report: one seek each, and only when the import did leave some out.
    long long suppressed = valid - result.added;
    if (suppressed > 0 && result.skipped_rows.size() < kSkippedShown) {
      Stmt probe = conn.prepare(std::string("SELECT reason FROM suppressed WHERE email = ?1") +
                                (replies_may_be_mailed ? " AND reason <> 'reply'" : ""));
      long long found = 0;
      for (size_t n = 0;
           n < seen.size() && found < suppressed && result.skipped_rows.size() < kSkippedShown;
           ++n) {
        probe.reset();
        probe.bind(1, seen.at(n));
        if (!probe.step()) continue;
        ++found;
        result.skipped_rows.push_back(
            {kept_rows[n], std::string(seen.at(n)), skip_reason_of(probe.text(0))});
      }
      std::sort(result.skipped_rows.begin(), result.skipped_rows.end(),
                [](const SkippedRow& a, const SkippedRow& b) { return a.row < b.row; });
    }
    result.unsubscribed = suppressed;
    tx.commit();
  }
  log_t("list_imported", name, result.added);
  json rows = json::array();
  for (const SkippedRow& r : result.skipped_rows)
    rows.push_back({{"row", r.row}, {"email", r.email}, {"reason", r.reason}});
  return Reply::ok({{"id", result.id},
                    {"added", result.added},
                    {"skipped", result.skipped},
                    {"dupes", result.dupes},
                    {"unsubscribed", result.unsubscribed},
                    {"skipped_rows", rows}});
}

}  // namespace pellora
