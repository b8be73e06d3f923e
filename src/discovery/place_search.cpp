// Place suggestions per keystroke. The search query's answer depends on the phrase only through a
// test of each name, and its de-duplication and order depend on nothing typed: so the country's
// places are read once, reduced to one row per (name, level) with the largest box, and ranked by
// level, length and name; each keystroke then walks that ranking and stops at the limit. The
// answers equal the query's (_szukaj_miejsc_sql) while a keystroke costs a scan of names in memory
// instead of a read of every row of the country.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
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

// One suggestion's row, its texts kept in the country's arena: a hundred thousand places cost a
// few megabytes rather than a string object per field.
struct Entry {
  uint32_t id = 0, id_len = 0, name = 0, name_len = 0, region = 0, region_len = 0;
  uint32_t chars = 0;   // length of the name in characters, as the query's length() counts
  uint8_t subtype = 0;  // index into CountryPlaces::subtypes
};

struct CountryPlaces {
  std::string key;                    // identity of the source the entries were read from
  std::vector<Entry> ranked;          // one per (name, subtype), in the search's order
  std::vector<uint32_t> regions;      // indices of the regions in ranked, by name
  std::string text;                   // ids, names and regions, back to back
  std::string names;                  // lower-case names of ranked, each followed by '\0'
  std::vector<uint32_t> starts;       // offset of each name in `names`
  std::vector<std::string> subtypes;  // the levels that occur
  // Every name is valid UTF-8 and the arena's offsets fit. Otherwise the query itself answers:
  // how SQLite reads broken characters in LIKE and length() is its own business.
  bool usable = true;

  std::string_view id(const Entry& e) const { return {text.data() + e.id, e.id_len}; }
  std::string_view name(const Entry& e) const { return {text.data() + e.name, e.name_len}; }
  std::string_view region(const Entry& e) const { return {text.data() + e.region, e.region_len}; }
  std::string_view lower(size_t i) const { return {names.data() + starts[i], ranked[i].name_len}; }
};

// Countries kept in memory: the one being searched and the one before it.
constexpr size_t kCountriesKept = 2;

struct Cache {
  std::mutex lock;
  std::vector<std::shared_ptr<const CountryPlaces>> countries;  // most recent last
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<long long> g_generation{0};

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
    // The generation as well: a replaced file may have the old one's size and, where the file
    // system's clock is coarse, its time too.
    return "F|" + code + "|" + path + "|" + std::to_string(size) + "|" + std::to_string(when) +
           "|" + std::to_string(g_generation.load());
  }
  Stmt st = src.con->prepare(
      "SELECT (SELECT MAX(rowid) FROM miejsca), (SELECT COUNT(*) FROM miejsca WHERE country = ?1)");
  st.bind(1, code);
  st.step();
  return "D|" + code + "|" + locations().DB_PATH + "|" + st.text(0) + "|" + st.text(1) + "|" +
         std::to_string(g_generation.load());
}

struct Group {
  double area;
  std::string id, region;
};

std::shared_ptr<const CountryPlaces> load(const std::string& code, Db& conn, std::string key) {
  auto out = std::make_shared<CountryPlaces>();
  out->key = std::move(key);
  // The representative of each (name, subtype) group: the largest box; a box with a missing
  // corner counts as smallest, as NULL sorts last in the query's descending order.
  std::map<std::pair<std::string, std::string>, Group> groups;
  Stmt st = conn.prepare(
      "SELECT id, name, subtype, region, (x1-x0)*(y1-y0) FROM miejsca WHERE country = ?1");
  st.bind(1, code);
  while (st.step()) {
    const double area = st.is_null(4) ? -INFINITY : st.real(4);
    auto [it, fresh] = groups.try_emplace({st.text(1), st.text(2)}, Group{area, "", ""});
    if (!fresh && !(area > it->second.area)) continue;
    it->second = Group{area, st.text(0), st.text(3)};
  }
  struct Ranked {
    const std::pair<const std::pair<std::string, std::string>, Group>* g;
    int level;
    size_t chars;
  };
  std::vector<Ranked> order;
  order.reserve(groups.size());
  for (const auto& g : groups) {
    const std::string& name = g.first.first;
    const std::string& subtype = g.first.second;
    if (!is_valid_utf8(name) || !is_valid_utf8(subtype)) out->usable = false;
    order.push_back({&g, search_level(subtype), utf8_length(name)});
  }
  std::sort(order.begin(), order.end(), [](const Ranked& a, const Ranked& b) {
    return std::tie(a.level, a.chars, a.g->first.first, a.g->first.second) <
           std::tie(b.level, b.chars, b.g->first.first, b.g->first.second);
  });
  auto put = [&out](const std::string& s, uint32_t& at, uint32_t& len) {
    at = static_cast<uint32_t>(out->text.size());
    len = static_cast<uint32_t>(s.size());
    out->text += s;
  };
  out->ranked.reserve(order.size());
  out->starts.reserve(order.size());
  for (const Ranked& r : order) {
    const auto& [names, group] = *r.g;
    Entry e;
    put(group.id, e.id, e.id_len);
    put(names.first, e.name, e.name_len);
    put(group.region, e.region, e.region_len);
    e.chars = static_cast<uint32_t>(r.chars);
    auto sub = std::find(out->subtypes.begin(), out->subtypes.end(), names.second);
    if (sub == out->subtypes.end()) sub = out->subtypes.insert(sub, names.second);
    if (out->subtypes.size() > 255) out->usable = false;
    e.subtype = static_cast<uint8_t>(sub - out->subtypes.begin());
    if (names.second == "region") out->regions.push_back(static_cast<uint32_t>(out->ranked.size()));
    out->starts.push_back(static_cast<uint32_t>(out->names.size()));
    out->names += to_lower_ascii(names.first);
    out->names.push_back('\0');
    out->ranked.push_back(e);
  }
  if (out->text.size() > UINT32_MAX / 2 || out->names.size() > UINT32_MAX / 2) out->usable = false;
  std::sort(out->regions.begin(), out->regions.end(), [&](uint32_t a, uint32_t b) {
    return out->name(out->ranked[a]) < out->name(out->ranked[b]);
  });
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

PlaceSuggestion suggestion(const CountryPlaces& c, const Entry& e) {
  const std::string& subtype = c.subtypes[e.subtype];
  return PlaceSuggestion{std::string(c.id(e)), std::string(c.name(e)), subtype,
                         std::string(c.region(e)), _waga_poziomu(subtype)};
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

void _miejsca_zmienione() { ++g_generation; }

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
  if (!places->usable || !is_valid_utf8(phrase)) return _szukaj_miejsc_sql(code, phrase, limit);
  const size_t want = static_cast<size_t>(limit);
  if (phrase.empty()) {
    for (size_t i = 0; i < places->regions.size() && out.size() < want; ++i)
      out.push_back(suggestion(*places, places->ranked[places->regions[i]]));
    return out;
  }
  const std::string pattern = to_lower_ascii(phrase);
  const auto& ranked = places->ranked;
  if (pattern.find_first_of("%_") != std::string::npos) {
    const std::string full = "%" + pattern + "%";
    for (size_t i = 0; i < ranked.size() && out.size() < want; ++i)
      if (_like(full, places->lower(i))) out.push_back(suggestion(*places, ranked[i]));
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
    const size_t end = places->starts[idx] + ranked[idx].name_len;
    if (hit + pattern.size() <= end) out.push_back(suggestion(*places, ranked[idx]));
    from = end + 1;  // past this name's terminator: one suggestion per name
  }
  return out;
}

}  // namespace pellora
