/*
 * Answers place searches, extents and freshness checks from either the ready-made file or the
 * program's own database. The country code decides: if the file's cached country set holds it, the
 * file is read, otherwise the database. Single rows are looked up by id in the database first,
 * because fetched boundaries are stored there. A database error while reading the file counts as
 * no data, while one from the program's own database reaches the caller. The cached path, country
 * set and check times are shared by all threads under one lock.
 */
#include "discovery/place_index.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/address.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "discovery/place_index_internal.h"

namespace pellora {

// The parameters are the country, then the phrase if the condition has one, then the limit.
// Duplicates are removed before LIMIT applies, so they take no places from other suggestions.
const char* const _SZUKAJ =
    "SELECT id,name,subtype,region FROM ( SELECT id,name,subtype,region, ROW_NUMBER() OVER  "
    "(PARTITION BY name,subtype ORDER BY (x1-x0)*(y1-y0) DESC) rn FROM miejsca WHERE country=? "
    "AND %s) WHERE rn=1 ORDER BY %s LIMIT ?";

namespace {

// Busy time-out of the connections to outside files: they are never written, so a long wait
// would only mean a broken file.
constexpr int kFileBusyMs = 5000;

// One instance serves the whole process; every other field is read and written only while `lock`
// is held.
struct IndexState {
  std::mutex lock;                        // _skor_lock
  std::optional<std::string> plik;        // not looked up yet, "" (none) or a path
  std::optional<std::string> kraje_plik;  // the file the country set belongs to
  std::set<std::string> kraje;            // valid when kraje_plik equals the current file
  double at = 0;                          // when the last background check began
  std::string stan;                       // text of the last background check
  long long checks_started = 0;
};

IndexState& state() {
  static IndexState s;
  return s;
}

std::string parent_folder(const std::string& path) {
  return utf8_from_path(path_from_utf8(path).parent_path());
}

// The error_code form makes a missing or unreachable path give false instead of an exception.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_from_utf8(path), ec);
}

// The row's value of a column that may be NULL, as a double (NaN for NULL).
double real_or_nan(Stmt& st, int i) { return st.is_null(i) ? std::nan("") : st.real(i); }

// SQLite owns the bytes and may free them at the next step, so they are copied. It returns a null
// pointer for an empty blob, which is why the pointer is tested too.
std::string blob_of(Stmt& st, int i) {
  const void* p = sqlite3_column_blob(st.raw(), i);
  int n = sqlite3_column_bytes(st.raw(), i);
  return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
                    : std::string();
}

// Columns are matched by name, so their order in the table does not matter, extra ones are ignored
// and missing ones keep the defaults of PlaceRow.
std::optional<PlaceRow> row_by_id(Db& conn, const std::string& id) {
  Stmt st = conn.prepare("SELECT * FROM miejsca WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  PlaceRow row;
  for (int i = 0; i < st.columns(); ++i) {
    const std::string col = st.column_name(i);
    if (col == "id")
      row.id = st.text(i);
    else if (col == "country")
      row.country = st.text(i);
    else if (col == "name")
      row.name = st.text(i);
    else if (col == "subtype")
      row.subtype = st.text(i);
    else if (col == "region")
      row.region = st.text(i);
    else if (col == "fetched_at")
      row.fetched_at = st.text(i);
    else if (col == "x0")
      row.x0 = st.real(i);
    else if (col == "y0")
      row.y0 = st.real(i);
    else if (col == "x1")
      row.x1 = st.real(i);
    else if (col == "y1")
      row.y1 = st.real(i);
    else if (col == "wkb")
      row.wkb = blob_of(st, i);
  }
  return row;
}

}  // namespace

// Only ASCII letters are raised, whatever the locale: "pl" and "plx" both give "PL". It counts
// bytes and does not trim, so a leading space would become part of the code.
std::string _kod_kraju(const std::string& kraj) {
  std::string code;
  for (char c : kraj) {
    if (code.size() == 2) break;
    code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return code;
}

int _waga_poziomu(const std::string& subtype) {
  if (subtype == "country") return 0;
  if (subtype == "region") return 1;
  if (subtype == "county") return 2;
  if (subtype == "locality") return 3;
  return 9;
}

std::string skorowidz_plik(bool odswiez) {
  IndexState& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  // The lock is held through the whole search, so threads arriving together wait and share one
  // result.
  if (s.plik && !odswiez) return *s.plik;
  const Locations& loc = locations();
  std::string found;
  // The database's folder first: a downloaded copy lands there and is the newest.
  for (const std::string& folder : {parent_folder(loc.DB_PATH), loc.HERE, loc.BUNDLE_DIR}) {
    if (folder.empty()) continue;
    std::string candidate = path_join(folder, SKOROWIDZ_NAZWA);
    if (is_regular_file(candidate)) {
      found = candidate;
      break;
    }
  }
  s.plik = found;
  // A new file may lie under the same path, where the path comparison in skorowidz_kraje would
  // still accept the old set. The lock is held during the call below, so _miejsca_zmienione must
  // not call back into functions that take it.
  if (odswiez) {
    s.kraje_plik.reset();
    _miejsca_zmienione();
  }
  return found;
}

std::unique_ptr<Db> _open_outside_file(const std::string& path) {
  auto conn = std::make_unique<Db>(Db::open_untrusted(path));
  sqlite3_busy_timeout(conn->raw(), kFileBusyMs);
  conn->exec("PRAGMA query_only=1");
  return conn;
}

std::unique_ptr<Db> _skorowidz_con() {
  const std::string path = skorowidz_plik();
  if (path.empty()) return nullptr;
  try {
    return _open_outside_file(path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::set<std::string> skorowidz_kraje() {
  IndexState& s = state();
  // This must come before the lock below: skorowidz_plik takes the same mutex, which is not
  // recursive.
  const std::string path = skorowidz_plik();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.kraje_plik && *s.kraje_plik == path) return s.kraje;
  }
  // Computed without the lock: two threads may both compute the same set.
  std::set<std::string> kraje;
  if (!path.empty()) {
    try {
      std::unique_ptr<Db> conn = _open_outside_file(path);
      Stmt st = conn->prepare("SELECT DISTINCT country FROM miejsca");
      while (st.step())
        if (!st.is_null(0)) kraje.insert(st.text(0));
    } catch (const std::exception&) {
      // An error half way leaves no partial set. The empty set is remembered as well, so the file
      // is not tried again until the cache is reset.
      kraje.clear();
    }
  }
  std::lock_guard<std::mutex> lock(s.lock);
  s.kraje = kraje;
  s.kraje_plik = path;
  return kraje;
}

std::string skorowidz_wydanie() {
  std::unique_ptr<Db> conn = _skorowidz_con();
  if (!conn) return "";
  try {
    Stmt st = conn->prepare("SELECT rel FROM wydanie LIMIT 1");
    if (!st.step() || st.is_null(0)) return "";
    return st.text(0);
  } catch (const std::exception&) {
    return "";
  }
}

PlacesSource _miejsca_con(const std::string& kraj) {
  const std::string code = _kod_kraju(kraj);
  PlacesSource src;
  // If the file cannot be opened now, `con` stays null with `plik` true; callers then report no
  // data and do not turn to the database.
  if (skorowidz_kraje().count(code)) {
    src.con = _skorowidz_con();
    src.plik = true;
    return src;
  }
  src.con = std::make_unique<Db>(db());
  return src;
}

std::pair<long long, std::string> skorowidz_stan(const std::string& kraj) {
  const std::string code = _kod_kraju(kraj);
  PlacesSource src = _miejsca_con(code);
  if (!src.con) return {0, ""};
  try {
    Stmt st = src.con->prepare("SELECT COUNT(*), MAX(fetched_at) FROM miejsca WHERE country = ?1");
    st.bind(1, code);
    // An aggregate without GROUP BY gives one row even for a country without places: count 0 and a
    // NULL maximum, returned as "".
    if (!st.step()) return {0, ""};
    return {st.int64(0), st.is_null(1) ? std::string() : st.text(1)};
  } catch (const DbError&) {
    if (src.plik) return {0, ""};  // an unreadable file counts as absent
    throw;
  }
}

bool skorowidz_swiezy(const std::string& kraj, const Clock& clock) {
  const std::string code = _kod_kraju(kraj);
  if (skorowidz_kraje().count(code)) return true;
  auto [count, newest] = skorowidz_stan(code);
  if (count == 0 || newest.empty()) return false;
  // 60 days are 5184000 seconds, so a clock at 10000000.7 gives the limit 4816000.
  const auto limit = static_cast<int64_t>(std::floor(clock.now())) -
                     static_cast<int64_t>(SKOROWIDZ_WAZNY_DNI) * 86400;
  // The comparison is of text, which follows time only while stamps have the same format as
  // iso_utc. A stamp equal to the limit is still fresh.
  return newest >= iso_utc(limit);
}

std::vector<PlaceSuggestion> _szukaj_miejsc_sql(const std::string& kraj, const std::string& fraza,
                                                int limit) {
  const std::string code = _kod_kraju(kraj);
  const std::string phrase = trim(fraza);
  // The two variable parts are fixed fragments; the phrase travels as a parameter. "%" and "_"
  // in it act as wildcards on purpose: a user typing "Sankt%Peter" finds what he means.
  const char* condition = phrase.empty() ? "subtype='region'" : "lower(name) LIKE lower(?)";
  const char* order = phrase.empty() ? "name"
                                     : "CASE subtype WHEN 'country' THEN 0 WHEN 'region' THEN 1 "
                                       "WHEN 'county' THEN 2 ELSE 3 END, length(name), name";
  const std::string sql = format_printf(_SZUKAJ, {std::string(condition), std::string(order)});
  std::vector<PlaceSuggestion> out;
  PlacesSource src = _miejsca_con(code);
  if (!src.con) return out;
  try {
    Stmt st = src.con->prepare(sql);
    int i = 1;
    st.bind(i++, code);
    // "berg" is bound as "%berg%" and matches anywhere in a name. The limit is then parameter 3;
    // without a phrase it is parameter 2.
    if (!phrase.empty()) st.bind(i++, "%" + phrase + "%");
    st.bind(i, static_cast<long long>(limit));
    while (st.step()) {
      PlaceSuggestion p{st.text(0), st.text(1), st.text(2), st.text(3), 9};
      p.waga = _waga_poziomu(p.subtype);
      out.push_back(std::move(p));
    }
  } catch (const DbError&) {
    if (!src.plik) throw;
    out.clear();  // an unreadable file counts as absent
  }
  return out;
}

CountryExtent zasieg_kraju(const std::string& kraj) {
  const std::string code = _kod_kraju(kraj);
  CountryExtent out;
  PlacesSource src = _miejsca_con(code);
  if (!src.con) return out;
  // A box needs four non-NULL values and no maximum below its minimum: 10, 50, 9, 55 is refused
  // because 9 < 10. Zero width or height passes.
  auto box_of = [](Stmt& st, int first) -> std::optional<std::array<double, 4>> {
    std::array<double, 4> b{};
    for (int i = 0; i < 4; ++i) {
      b[i] = real_or_nan(st, first + i);
      if (std::isnan(b[i])) return std::nullopt;
    }
    if (b[2] < b[0] || b[3] < b[1]) return std::nullopt;
    return b;
  };
  try {
    {
      Stmt st = src.con->prepare(
          "SELECT id, x0, y0, x1, y1 FROM miejsca WHERE country = ?1 AND subtype = 'country' "
          "ORDER BY (x1-x0)*(y1-y0) DESC LIMIT 1");
      st.bind(1, code);
      // SQLite puts NULL last in descending order, so a country row with a box comes before one
      // without. If the first row's box is unusable, the regions are tried and the id stays empty.
      if (st.step()) {
        if (auto b = box_of(st, 1)) {
          out.id = st.text(0);
          out.bbox = b;
          return out;
        }
      }
    }
    // Lists built by older versions have no country row: the union of the regions' boxes.
    Stmt st = src.con->prepare(
        "SELECT MIN(x0), MIN(y0), MAX(x1), MAX(y1) FROM miejsca WHERE country = ?1 "
        "AND subtype = 'region'");
    st.bind(1, code);
    // With no regions the aggregates are all NULL, and box_of turns that into no box.
    if (st.step()) out.bbox = box_of(st, 0);
  } catch (const DbError&) {
    if (!src.plik) throw;
    out = CountryExtent{};
  }
  return out;
}

std::optional<PlaceRow> _miejsce_wiersz(const std::string& miejsce_id) {
  {
    Db conn = db();
    if (auto row = row_by_id(conn, miejsce_id)) return row;
  }
  std::unique_ptr<Db> file = _skorowidz_con();
  if (!file) return std::nullopt;
  try {
    return row_by_id(*file, miejsce_id);
  } catch (const DbError&) {
    return std::nullopt;
  }
}

// The whole row is written, not just the boundary, because the place may so far exist only in the
// ready-made file. REPLACE discards an existing row, so columns not listed here fall back to their
// defaults.
void _zapisz_granice(const PlaceRow& row, const std::string& wkb, const std::string& stamp) {
  Db conn = db();
  std::lock_guard<std::mutex> lock(_db_lock);
  Tx tx(conn);
  Stmt st = conn.prepare(
      "INSERT OR REPLACE INTO miejsca (id, country, name, subtype, region, x0, y0, x1, y1, wkb, "
      "fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  st.bind_all(row.id, row.country, row.name, row.subtype, row.region, row.x0, row.y0, row.x1,
              row.y1);
  st.bind_blob(10, wkb);
  st.bind(11, stamp);
  while (st.step()) {
  }
  tx.commit();
  // Called after the commit, so that whoever reads again in response finds the new row.
  _miejsca_zmienione();
}

std::pair<bool, std::string> _sprawdz_plik_skorowidza(const std::string& sciezka) {
  static const std::vector<std::string> kRequired = {
      "country", "fetched_at", "id", "name", "subtype", "wkb", "x0", "x1", "y0", "y1"};
  long long rows = 0;
  std::set<std::string> columns;
  try {
    if (!is_regular_file(sciezka)) throw DbError("unable to open database file", SQLITE_CANTOPEN);
    std::unique_ptr<Db> conn = _open_outside_file(sciezka);
    // A file without the table fails here and is reported by the handler below.
    rows = conn->scalar("SELECT COUNT(*) FROM miejsca");
    Stmt st = conn->prepare("SELECT name FROM pragma_table_info('miejsca')");
    while (st.step()) columns.insert(st.text(0));
    // A structurally damaged file must not replace a working one.
    Stmt check = conn->prepare("PRAGMA quick_check");
    if (!check.step() || check.text(0) != "ok")
      throw DbError("database disk image is malformed", SQLITE_CORRUPT);
  } catch (const DbError& e) {
    // The mask reduces an extended SQLite code to its primary one, for example 266 to 10, a
    // general I/O error.
    return {false,
            "plik nie jest baza miejsc (" + std::string(sqlite3_errstr(e.code & 0xff)) + ")"};
  } catch (const std::exception&) {
    return {false, "plik nie jest baza miejsc (blad odczytu)"};
  }
  std::vector<std::string> missing;
  for (const std::string& c : kRequired)
    if (!columns.count(c)) missing.push_back(c);
  if (!missing.empty()) {
    std::string text;
    for (const std::string& m : missing) text += (text.empty() ? "" : ", ") + m;
    return {false, "w pliku brakuje kolumn: " + text};
  }
  // 999 rows are refused, 1000 are enough.
  if (rows < SKOROWIDZ_MIN_MIEJSC) return {false, format_printf("plik ma tylko %d miejsc", {rows})};
  return {true, ""};
}

std::string skorowidz_akt_stan() {
  IndexState& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.stan;
}

bool _skorowidz_zacznij_sprawdzanie(double now) {
  IndexState& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  // Zero means no check has begun yet. A check begun at 1000 blocks others until 87400. Test and
  // update share one lock, so two threads cannot both get true for the same period; the time
  // counts from the start, whatever the outcome.
  if (s.at != 0 && now - s.at < SKOROWIDZ_SPRAWDZAJ_CO_H * 3600.0) return false;
  s.at = now;
  ++s.checks_started;
  return true;
}

void _skorowidz_zapisz_stan(const std::string& stan) {
  IndexState& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  s.stan = stan;
}

long long _skorowidz_sprawdzen() {
  IndexState& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.checks_started;
}

// Returns to the state before first use: the next call searches the folders again and a check may
// begin at once. Fields are reset one by one because the mutex cannot be assigned.
void _skorowidz_od_nowa() {
  IndexState& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  s.plik.reset();
  s.kraje_plik.reset();
  s.kraje.clear();
  s.at = 0;
  s.stan.clear();
  s.checks_started = 0;
}

}  // namespace pellora
