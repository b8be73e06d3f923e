// Place suggestions per keystroke. The search query's answer depends on the phrase only through a
// test of each name, and its de-duplication and order depend on nothing typed: so the country's
// places are read once, reduced to one row per (name, level) with the largest box, and ranked by
// level, length and name; each keystroke then walks that ranking and stops at the limit. The
// answers equal the query's (_szukaj_miejsc_sql) while a keystroke costs a scan of names in memory
// instead of a read of every row of the country.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/paths.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "discovery/place_index.h"
#include "discovery/place_index_internal.h"

namespace pellora {

namespace {

struct Entry {
  std::string id, name, lower, subtype, region;
  int level = 3;  // order of levels in the search: country 0, region 1, county 2, anything else 3
  size_t chars = 0;
};

struct CountryPlaces {
  std::string key;              // identity of the source the entries were read from
  std::vector<Entry> ranked;    // one per (name, subtype), in the search's order
  std::vector<size_t> regions;  // indices of the regions in ranked, by name
  std::string names;            // lower-case names of ranked, each followed by '\0'
  std::vector<size_t> starts;   // offset of each name in `names`
  // Every name is valid UTF-8. Otherwise the query itself answers: how SQLite reads broken
  // characters in LIKE and length() is its own business.
  bool valid_text = true;
};

constexpr size_t kCountriesKept = 4;

struct Cache {
  std::mutex lock;
  std::vector<std::shared_ptr<const CountryPlaces>> countries;  // most recent last
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<long long> g_db_generation{0};

int search_level(const std::string& subtype) {
  if (subtype == "country") return 0;
  if (subtype == "region") return 1;
  if (subtype == "county") return 2;
  return 3;
}

// The identity of a country's source: the file as it is on disk, or the program's table as far as
// its writers change it.
std::string source_key(const std::string& code, PlacesSource& src) {
  if (src.plik) {
    const std::string path = skorowidz_plik();
    std::error_code ec;
    const auto p = path_from_utf8(path);
    const auto size = std::filesystem::file_size(p, ec);
    const auto when = std::filesystem::last_write_time(p, ec).time_since_epoch().count();
    return "F|" + code + "|" + path + "|" + std::to_string(size) + "|" + std::to_string(when);
  }
  Stmt st = src.con->prepare(
      "SELECT (SELECT MAX(rowid) FROM miejsca), (SELECT COUNT(*) FROM miejsca WHERE country = ?1)");
  st.bind(1, code);
  st.step();
  return "D|" + code + "|" + locations().DB_PATH + "|" + st.text(0) + "|" + st.text(1) + "|" +
         std::to_string(g_db_generation.load());
}

std::shared_ptr<const CountryPlaces> load(const std::string& code, Db& conn, std::string key) {
  auto out = std::make_shared<CountryPlaces>();
  out->key = std::move(key);
  // The representative of each (name, subtype) group: the largest box; a box with a missing
  // corner counts as smallest, as NULL sorts last in the query's descending order.
  std::map<std::pair<std::string, std::string>, std::pair<double, Entry>> groups;
  Stmt st = conn.prepare(
      "SELECT id, name, subtype, region, (x1-x0)*(y1-y0) FROM miejsca WHERE country = ?1");
  st.bind(1, code);
  while (st.step()) {
    const double area = st.is_null(4) ? -INFINITY : st.real(4);
    auto key = std::make_pair(st.text(1), st.text(2));
    auto it = groups.find(key);
    if (it != groups.end() && !(area > it->second.first)) continue;
    Entry e;
    e.id = st.text(0);
    e.name = key.first;
    e.subtype = key.second;
    e.region = st.text(3);
    groups[std::move(key)] = {area, std::move(e)};
  }
  out->ranked.reserve(groups.size());
  for (auto& [key, value] : groups) {
    Entry& e = value.second;
    if (!is_valid_utf8(e.name) || !is_valid_utf8(e.subtype)) out->valid_text = false;
    e.lower = to_lower_ascii(e.name);
    e.level = search_level(e.subtype);
    e.chars = utf8_length(e.name);
    out->ranked.push_back(std::move(e));
  }
  std::sort(out->ranked.begin(), out->ranked.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.level, a.chars, a.name, a.subtype) <
           std::tie(b.level, b.chars, b.name, b.subtype);
  });
  for (size_t i = 0; i < out->ranked.size(); ++i) {
    const Entry& e = out->ranked[i];
    if (e.subtype == "region") out->regions.push_back(i);
    out->starts.push_back(out->names.size());
    out->names += e.lower;
    out->names.push_back('\0');
  }
  std::sort(out->regions.begin(), out->regions.end(),
            [&](size_t a, size_t b) { return out->ranked[a].name < out->ranked[b].name; });
  return out;
}

std::shared_ptr<const CountryPlaces> places_of(const std::string& code, PlacesSource& src) {
  const std::string key = source_key(code, src);
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.lock);
    for (auto it = c.countries.begin(); it != c.countries.end(); ++it) {
      if ((*it)->key != key) continue;
      auto found = *it;
      c.countries.erase(it);
      c.countries.push_back(found);
      return found;
    }
  }
  // Read without the lock: two threads may read the same country once each.
  auto loaded = load(code, *src.con, key);
  std::lock_guard<std::mutex> lock(c.lock);
  const std::string prefix = key.substr(0, key.find('|', 2) + 1);  // "F|PL|" or "D|PL|"
  c.countries.erase(std::remove_if(c.countries.begin(), c.countries.end(),
                                   [&](const auto& p) { return p->key.rfind(prefix, 0) == 0; }),
                    c.countries.end());
  c.countries.push_back(loaded);
  if (c.countries.size() > kCountriesKept) c.countries.erase(c.countries.begin());
  return loaded;
}

size_t next_char(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

PlaceSuggestion suggestion(const Entry& e) {
  return PlaceSuggestion{e.id, e.name, e.subtype, e.region, _waga_poziomu(e.subtype)};
}

}  // namespace

bool _like(std::string_view pattern, std::string_view text) {
  size_t p = 0, i = 0;
  size_t star_p = std::string_view::npos, star_i = 0;
  while (i < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star_p = ++p;
      star_i = i;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '_') {
      ++p;
      i = next_char(text, i);
      continue;
    }
    if (p < pattern.size() && pattern[p] == text[i]) {
      ++p;
      ++i;
      continue;
    }
    if (star_p == std::string_view::npos) return false;
    star_i = next_char(text, star_i);
    i = star_i;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

void _miejsca_zmienione() { ++g_db_generation; }

std::vector<PlaceSuggestion> szukaj_miejsc(const std::string& kraj, const std::string& fraza,
                                           int limit) {
  const std::string code = _kod_kraju(kraj);
  const std::string phrase = trim(fraza);
  std::vector<PlaceSuggestion> out;
  if (limit <= 0) return out;
  PlacesSource src = _miejsca_con(code);
  if (!src.con) return out;
  std::shared_ptr<const CountryPlaces> places;
  try {
    places = places_of(code, src);
  } catch (const DbError&) {
    if (!src.plik) throw;
    return out;  // an unreadable file counts as absent
  }
  if (!places->valid_text || !is_valid_utf8(phrase)) return _szukaj_miejsc_sql(code, phrase, limit);
  const size_t want = static_cast<size_t>(limit);
  if (phrase.empty()) {
    for (size_t i = 0; i < places->regions.size() && out.size() < want; ++i)
      out.push_back(suggestion(places->ranked[places->regions[i]]));
    return out;
  }
  const std::string pattern = to_lower_ascii(phrase);
  const auto& ranked = places->ranked;
  if (pattern.find_first_of("%_") != std::string::npos) {
    const std::string full = "%" + pattern + "%";
    for (size_t i = 0; i < ranked.size() && out.size() < want; ++i)
      if (_like(full, ranked[i].lower)) out.push_back(suggestion(ranked[i]));
    return out;
  }
  // A plain phrase: jump from one occurrence to the next over all names at once.
  const std::string_view names(places->names);
  size_t from = 0;
  while (out.size() < want) {
    const size_t hit = names.find(pattern, from);
    if (hit == std::string_view::npos) break;
    const size_t idx =
        static_cast<size_t>(std::upper_bound(places->starts.begin(), places->starts.end(), hit) -
                            places->starts.begin() - 1);
    const size_t end = places->starts[idx] + ranked[idx].lower.size();
    if (hit + pattern.size() <= end) out.push_back(suggestion(ranked[idx]));
    from = end + 1;  // past this name's terminator: one suggestion per name
  }
  return out;
}

}  // namespace pellora
