#include "lists/delivery_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/messages.h"
#include "core/disk_log.h"
#include "core/durable_file.h"
#include "core/json_flat.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "lists/delivery_journal_internal.h"
#include "storage/kept_db.h"

namespace pellora {

namespace {

// The journal and its aside file are read and rewritten whole; appends, replays and erasures
// must not interleave. Taken after _db_lock where both are held.
std::mutex _journal_lock;

std::mutex g_sleep_lock;
DeliverySleep g_sleep;

// The format of a journal line; a line of another version is not read as a record.
constexpr int kLineVersion = 1;
// What is kept of a line longer than any record: its beginning, enough to see what it was.
constexpr size_t kAsideHead = 4096;
// The busy wait of the tries after the first: the first one has waited the full time already.
constexpr int kRetryBusyMs = 2000;

void pause_for(std::chrono::milliseconds wait) {
  DeliverySleep sleep;
  {
    std::lock_guard<std::mutex> lock(g_sleep_lock);
    sleep = g_sleep;
  }
  if (sleep)
    sleep(wait);
  else
    std::this_thread::sleep_for(wait);
}

std::string error_text(const std::exception& e) { return e.what(); }

// A file of lines read in bounded memory: a line longer than the limit is handed on cut to the
// limit and marked, and the rest of it is passed over without being kept.
class LineReader {
 public:
  enum class Kind { Whole, Overlong };

  LineReader(std::FILE* f, size_t max) : f_(f), max_(max) {}

  // The next line without its line end; false at the end of the file (or at a read error,
  // which failed() then tells). A last line without a line end is a line too.
  bool next(std::string& line, Kind& kind) {
    line.clear();
    bool overlong = false, any = false;
    for (;;) {
      if (pos_ == len_) {
        len_ = std::fread(buf_, 1, sizeof buf_, f_);
        pos_ = 0;
        if (len_ == 0) {
          if (!any) return false;
          kind = overlong ? Kind::Overlong : Kind::Whole;
          return true;
        }
      }
      any = true;
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      const size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
      if (!overlong) {
        if (line.size() + n > max_) {
          line.append(start, max_ - line.size());
          overlong = true;
        } else {
          line.append(start, n);
        }
      }
      pos_ += n;
      if (nl) {
        ++pos_;
        kind = overlong ? Kind::Overlong : Kind::Whole;
        return true;
      }
    }
  }
  bool failed() const { return std::ferror(f_) != 0; }

 private:
  std::FILE* f_;
  size_t max_;
  char buf_[65536];
  size_t len_ = 0, pos_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// What of a line that is not a record is kept: all of it, or the beginning of a very long one.
std::string_view kept_part(std::string_view line, LineReader::Kind kind) {
  if (kind == LineReader::Kind::Overlong && line.size() > kAsideHead)
    return line.substr(0, kAsideHead);
  return line;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path_from_utf8(path), ec);
}

// True when the file does not end with a line end: a torn append left part of a line behind,
// and the next record must start on a line of its own.
bool ends_mid_line(const std::string& path) {
  File f(open_file_utf8(path, "rb"));
  if (!f || std::fseek(f.get(), -1, SEEK_END) != 0) return false;
  int c = std::fgetc(f.get());
  return c != EOF && c != '\n';
}

// The delivery's writes on `conn`, inside the caller's transaction.
void apply_delivery(Db& conn, const DeliveryRecord& r) {
  const bool attempt_there =
      conn.scalar("SELECT EXISTS (SELECT 1 FROM sent WHERE message_id = ?1 AND message_id <> '')",
                  r.message_id) != 0;
  if (attempt_there) {
    conn.run(
        "UPDATE sent SET delivery = 'delivered' WHERE message_id = ?1 AND message_id <> '' "
        "AND delivery IS NOT 'delivered'",
        r.message_id);
  } else {
    // The attempt row goes only with an erasure, which also leaves the contact 'unsub': writing
    // the message back would undo the erasure.
    std::optional<json> contact =
        conn.query_one("SELECT status FROM contacts WHERE id = ?1", r.contact_id);
    const bool erased =
        contact && (*contact)["status"].is_string() && (*contact)["status"] == "unsub";
    if (!erased)
      conn.run(
          "INSERT INTO sent (contact_id, list_id, company, email, subject, body, market, basis, "
          "ts, account_id, message_id, delivery) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'delivered')",
          r.contact_id, r.list_id, r.company, r.email, r.subject, r.body, r.market, r.basis, r.ts,
          r.account_id, r.message_id);
  }
  // Written only when something changes, so that a replay of a record already in place leaves
  // the contact (and the change counters fed by its triggers) alone.
  conn.run(
      "UPDATE contacts SET status = ?2, fail_reason = '', fail_kod = '' WHERE id = ?1 "
      "AND status <> 'unsub' AND (status IS NOT ?2 OR COALESCE(fail_reason, '') <> '' "
      "OR COALESCE(fail_kod, '') <> '')",
      r.contact_id, r.contact_status);
  if (r.account_id != 0 && !r.warmup_start.empty())
    conn.run(
        "UPDATE accounts SET warmup_start = ?1 WHERE id = ?2 "
        "AND (warmup_start IS NULL OR warmup_start = '')",
        r.warmup_start, r.account_id);
}

// One try of the delivery write with the given busy wait.
Status write_once(const DeliveryRecord& rec, const std::function<void(Db&)>& extra, int busy_ms,
                  bool first) {
  try {
    std::lock_guard<std::mutex> lock(_db_lock);
    auto run = [&](Db& conn) {
      sqlite3_busy_timeout(conn.raw(), busy_ms);
      Tx tx(conn);
      apply_delivery(conn, rec);
      if (extra) extra(conn);
      tx.commit();
    };
    if (first) {
      // The first try on the kept connection (no schema to parse again for every send); a
      // connection that failed may be in a bad way, so later tries open their own.
      auto kept = live_file_connection().use();
      try {
        run(kept.db);
      } catch (...) {
        sqlite3_busy_timeout(kept.db.raw(), db_busy_timeout_ms());
        throw;
      }
      sqlite3_busy_timeout(kept.db.raw(), db_busy_timeout_ms());
    } else {
      Db conn = db();
      run(conn);
    }
    return Status::Ok();
  } catch (const std::exception& e) {
    return Status::Error(error_text(e));
  } catch (...) {
    return Status::Error("unknown failure");
  }
}

// Appends the record's line; the caller holds _journal_lock.
Status append_record(const DeliveryRecord& rec) {
  std::string line = _delivery_line(rec);
  if (!_parse_delivery_line(line)) {
    // Too long for a journal line (a body of many megabytes): the attempt row holds the body
    // already, and the record without it still marks the message delivered.
    DeliveryRecord slim = rec;
    slim.body.clear();
    line = _delivery_line(slim);
    if (!_parse_delivery_line(line)) return Status::Error("the record does not fit the journal");
  }
  const std::string path = delivery_journal_path();
  if (ends_mid_line(path)) line.insert(line.begin(), '\n');
  line += '\n';
  return append_durably(path, line);
}

bool parse_text(const json& obj, const char* key, size_t max, bool required, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  const std::string& s = it->get_ref<const std::string&>();
  if (s.size() > max || (required && s.empty())) return false;
  out = s;
  return true;
}

bool parse_id(const json& obj, const char* key, long long& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    if (it->get<unsigned long long>() >
        static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return false;
    out = static_cast<long long>(it->get<unsigned long long>());
  } else {
    out = it->get<long long>();
  }
  return out >= 0;
}

// Scrubs one file of `email`: records of it are dropped and counted; lines that are not
// records are dropped when they mention it. The caller holds _journal_lock.
Result<long long> scrub_file(const std::string& path, const std::string& email) {
  if (!file_exists(path)) return 0LL;
  File in(open_file_utf8(path, "rb"));
  if (!in) return Status::Error(path + ": cannot be read");
  const std::string tmp = path + ".tmp";
  DurableFile out;
  Status s = out.open(tmp, DurableFile::Mode::Truncate);
  if (!s) return s;
  LineReader reader(in.get(), kDeliveryJournalMaxLine);
  std::string line;
  LineReader::Kind kind;
  long long records = 0, dropped = 0;
  while (reader.next(line, kind)) {
    if (blank(line)) continue;
    std::optional<DeliveryRecord> rec;
    if (kind == LineReader::Kind::Whole) rec = _parse_delivery_line(line);
    const std::string_view kept = kept_part(line, kind);
    const bool about =
        rec ? utf8_lower(rec->email) == email : ascii_lower(kept).find(email) != std::string::npos;
    if (about) {
      ++dropped;
      if (rec) ++records;
      continue;
    }
    s = out.write(kept);
    if (s) s = out.write("\n");
    if (!s) break;
  }
  if (s && reader.failed()) s = Status::Error(path + ": cannot be read");
  if (s)
    s = out.finish();
  else
    out.close();
  in.reset();
  if (s && dropped > 0) s = replace_file(tmp, path);
  if (!s || dropped == 0) remove_quietly(tmp);
  if (!s) return s;
  return records;
}

}  // namespace

void _set_delivery_sleep(DeliverySleep sleep) {
  std::lock_guard<std::mutex> lock(g_sleep_lock);
  g_sleep = std::move(sleep);
}

const std::vector<std::chrono::milliseconds>& _delivery_retry_waits() {
  // A passing hold on the file (a backup tool, a virus scanner) is usually over within seconds;
  // the caller's send thread waits for this, so the whole stays short.
  static const std::vector<std::chrono::milliseconds> kWaits = {std::chrono::milliseconds(250),
                                                                std::chrono::milliseconds(1000),
                                                                std::chrono::milliseconds(4000)};
  return kWaits;
}

std::string delivery_journal_path() { return locations().DB_PATH + "-dostarczone"; }
std::string delivery_journal_aside_path() { return locations().DB_PATH + "-dostarczone-odrzucone"; }

std::string _delivery_line(const DeliveryRecord& r) {
  json j = {{"v", kLineVersion},
            {"message_id", r.message_id},
            {"account_id", r.account_id},
            {"subject", r.subject},
            {"body", r.body},
            {"basis", r.basis},
            {"market", r.market},
            {"company", r.company},
            {"email", r.email},
            {"list_id", r.list_id},
            {"contact_id", r.contact_id},
            {"ts", r.ts},
            {"status", r.contact_status},
            {"warmup_start", r.warmup_start}};
  // Malformed text becomes U+FFFD rather than failing the record.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<DeliveryRecord> _parse_delivery_line(std::string_view line) {
  if (line.size() > kDeliveryJournalMaxLine) return std::nullopt;
  // A record is one flat object: anything nested is refused by this reader before any
  // recursion could start.
  std::optional<json> parsed = parse_flat_object(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& o = *parsed;
  auto v = o.find("v");
  if (v == o.end() || !v->is_number_integer() || *v != kLineVersion) return std::nullopt;
  DeliveryRecord r;
  const size_t any = kDeliveryJournalMaxLine;
  bool ok =
      parse_text(o, "message_id", 998, true, r.message_id) &&
      parse_text(o, "email", 320, true, r.email) && parse_text(o, "ts", 64, true, r.ts) &&
      parse_text(o, "status", 16, true, r.contact_status) &&
      parse_text(o, "warmup_start", 64, false, r.warmup_start) &&
      parse_text(o, "market", 64, false, r.market) &&
      parse_text(o, "subject", any, false, r.subject) &&
      parse_text(o, "body", any, false, r.body) && parse_text(o, "basis", any, false, r.basis) &&
      parse_text(o, "company", any, false, r.company) && parse_id(o, "account_id", r.account_id) &&
      parse_id(o, "list_id", r.list_id) && parse_id(o, "contact_id", r.contact_id);
  // A delivery leaves its contact sent; any other status is not a record of ours.
  if (!ok || r.contact_status != "sent") return std::nullopt;
  return r;
}

Status record_delivery(const DeliveryRecord& rec, const std::function<void(Db&)>& extra) {
  if (rec.message_id.empty())
    return Status::Error("a delivery without its Message-ID cannot be recorded");
  const auto& waits = _delivery_retry_waits();
  Status written = Status::Ok();
  for (size_t attempt = 0;; ++attempt) {
    const int busy =
        attempt == 0 ? db_busy_timeout_ms() : std::min(db_busy_timeout_ms(), kRetryBusyMs);
    written = write_once(rec, extra, busy, attempt == 0);
    if (written || attempt >= waits.size()) break;
    pause_for(waits[attempt]);
  }
  if (written) return written;

  Status journaled = Status::Ok();
  {
    std::lock_guard<std::mutex> lock(_journal_lock);
    journaled = append_record(rec);
  }
  if (journaled) {
    log_t("delivery_journaled", rec.email, written.message());
    return written;
  }
  log_t("delivery_unrecorded", rec.email, written.message(), journaled.message());
  return Status::Error(written.message() + "; " + journaled.message());
}

JournalReplay replay_delivery_journal() {
  JournalReplay out;
  const std::string path = delivery_journal_path();
  // Lines that are not records go to a temporary file first and join the aside file only after
  // the transaction committed, so that a failed replay adds nothing there twice.
  const std::string aside_tmp = delivery_journal_aside_path() + ".tmp";
  try {
    std::lock_guard<std::mutex> db_lock(_db_lock);
    std::lock_guard<std::mutex> lock(_journal_lock);
    if (!file_exists(path)) return out;
    File in(open_file_utf8(path, "rb"));
    if (!in) {
      out.kept = true;
      log_to_disk("dziennik wysylek: nie mozna odczytac " + path);
      return out;
    }
    DurableFile aside;
    bool aside_open = false;
    Status aside_ok = Status::Ok();
    long long first_bad = 0, line_no = 0;
    {
      Db conn = db();
      Tx tx(conn);
      LineReader reader(in.get(), kDeliveryJournalMaxLine);
      std::string line;
      LineReader::Kind kind;
      while (reader.next(line, kind)) {
        ++line_no;
        if (blank(line)) continue;
        std::optional<DeliveryRecord> rec;
        if (kind == LineReader::Kind::Whole) rec = _parse_delivery_line(line);
        if (rec) {
          apply_delivery(conn, *rec);
          ++out.applied;
          continue;
        }
        ++out.set_aside;
        if (first_bad == 0) first_bad = line_no;
        if (!aside_open && aside_ok) {
          aside_ok = aside.open(aside_tmp, DurableFile::Mode::Truncate);
          aside_open = aside_ok.ok();
        }
        if (aside_ok) aside_ok = aside.write(kept_part(line, kind));
        if (aside_ok) aside_ok = aside.write("\n");
      }
      if (reader.failed()) {
        out.kept = true;
        log_to_disk("dziennik wysylek: blad odczytu " + path);
      }
      tx.commit();
    }
    in.reset();
    if (aside_open && aside_ok)
      aside_ok = aside.finish();
    else
      aside.close();
    // After a read error the journal stays whole, its odd lines with it.
    if (out.set_aside > 0 && aside_ok && !out.kept) {
      // The temporary file's lines are appended to the aside file kept from earlier starts.
      File moved(open_file_utf8(aside_tmp, "rb"));
      DurableFile kept;
      aside_ok = moved ? kept.open(delivery_journal_aside_path(), DurableFile::Mode::Append)
                       : Status::Error(aside_tmp + ": cannot be read");
      char buf[65536];
      size_t n = 0;
      while (aside_ok && (n = std::fread(buf, 1, sizeof buf, moved.get())) > 0)
        aside_ok = kept.write(std::string_view(buf, n));
      if (aside_ok && std::ferror(moved.get())) aside_ok = Status::Error(aside_tmp + ": read");
      if (aside_ok) {
        aside_ok = kept.finish();
      } else {
        kept.cut_back();
        kept.close();
      }
    }
    if (!aside_ok) {
      // The records are in the history; the journal stays so that the lines that are not
      // records are not lost, and the next start applies the records again without effect.
      out.kept = true;
      log_to_disk("dziennik wysylek: nie mozna odlozyc odrzuconych wierszy: " + aside_ok.message());
    }
    if (out.set_aside > 0 && aside_ok && !out.kept)
      log_to_disk(format_printf(
          "dziennik wysylek: %d wierszy nie jest zapisem wysylki (pierwszy: wiersz %d), "
          "odlozono je do %s",
          {out.set_aside, first_bad, delivery_journal_aside_path()}));
    if (!out.kept) {
      std::error_code ec;
      std::filesystem::remove(path_from_utf8(path), ec);
      if (ec) {
        out.kept = true;
        log_to_disk("dziennik wysylek: nie mozna usunac " + path + ": " + ec.message());
      }
    }
    if (out.applied > 0)
      log_to_disk(
          format_printf("dziennik wysylek: %d zapisow przeniesiono do historii", {out.applied}));
  } catch (const std::exception& e) {
    // The history could not be written now (the same fault as when the records were made):
    // the journal stays for the next start.
    out.kept = true;
    out.applied = 0;
    log_to_disk("dziennik wysylek: " + path + " zostaje na nastepny start: " + error_text(e));
  } catch (...) {
    out.kept = true;
    out.applied = 0;
    log_to_disk("dziennik wysylek: " + path + " zostaje na nastepny start");
  }
  remove_quietly(aside_tmp);
  return out;
}

bool delivery_journaled(const std::string& message_id) {
  std::lock_guard<std::mutex> lock(_journal_lock);
  File in(open_file_utf8(delivery_journal_path(), "rb"));
  if (!in) return false;
  LineReader reader(in.get(), kDeliveryJournalMaxLine);
  std::string line;
  LineReader::Kind kind;
  while (reader.next(line, kind)) {
    if (kind != LineReader::Kind::Whole) continue;
    std::optional<DeliveryRecord> rec = _parse_delivery_line(line);
    if (rec && rec->message_id == message_id) return true;
  }
  return false;
}

Result<long long> forget_in_delivery_journal(const std::string& email) {
  std::lock_guard<std::mutex> lock(_journal_lock);
  Result<long long> records = scrub_file(delivery_journal_path(), email);
  if (!records) return records;
  Result<long long> aside = scrub_file(delivery_journal_aside_path(), email);
  if (!aside) return aside;
  return records.value() + aside.value();
}

}  // namespace pellora
