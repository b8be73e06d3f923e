// Place suggestions per keystroke at 100 000 places of one country in the ready-made index file:
// szukaj_miejsc as the interface calls it (the country's source looked up, the file opened, the
// query run, the rows read), next to the bare search query on a connection opened once on the
// same file. Every prefix of a set of typed names is one keystroke. The file is kept in the folder
// given as the first argument (default /tmp/pellora-bench-cache/place_suggest) for the next run.
//
// Prints "keystroke_p50_us <ours> literal_p50_us <baseline>" and the 90th percentiles.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "discovery/place_build.h"
#include "discovery/place_index.h"
#include "discovery/place_index_internal.h"
#include "storage/db.h"
#include "storage/schema.h"

namespace fs = std::filesystem;
using namespace pellora;

namespace {

constexpr int kPlaces = 100000;

const std::vector<std::string> kSyllables = {
    "war", "sza", "wa",  "kra", "kow", "gda", "nsk", "po",  "zna",  "lub", "lin",  "wro", "claw",
    "bia", "ly",  "sto", "kie", "lce", "ra",  "dom", "ols", "tyn",  "rze", "szow", "opo", "le",
    "zie", "lo",  "go",  "ra",  "ko",  "sza", "lin", "ta",  "rnow", "ple", "nie",  "wi",  "ce"};

std::string place_name(std::mt19937& rng) {
  std::uniform_int_distribution<int> parts(2, 4), pick(0, static_cast<int>(kSyllables.size()) - 1);
  std::string name;
  int n = parts(rng);
  for (int i = 0; i < n; ++i) name += kSyllables[static_cast<size_t>(pick(rng))];
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  if (rng() % 7 == 0) name += " Wielka";
  return name;
}

void fill(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  Db conn(path);
  _utworz_plik_miejsc(conn, "2026-08-19.0");
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lon(14.1, 24.1), lat(49.0, 54.8), size(0.005, 0.3);
  Tx tx(conn);
  Stmt st = conn.prepare(
      "INSERT OR REPLACE INTO miejsca (id, country, name, subtype, region, x0, y0, x1, y1, "
      "fetched_at) VALUES (?1, 'PL', ?2, ?3, ?4, ?5, ?6, ?7, ?8, '2026-08-20T00:00:00+00:00')");
  for (int i = 0; i < kPlaces; ++i) {
    const char* subtype = i == 0     ? "country"
                          : i <= 16  ? "region"
                          : i <= 400 ? "county"
                                     : "locality";
    const double x = lon(rng), y = lat(rng), s = size(rng);
    st.reset();
    st.bind_all("pl-" + std::to_string(i), i == 0 ? std::string("Polska") : place_name(rng),
                subtype, "PL-" + std::to_string(i % 16), x, y, x + s, y + s);
    while (st.step()) {
    }
  }
  tx.commit();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/pellora-bench-cache/place_suggest";
  fs::create_directories(dir);
  init_locations(compute_locations(dir + "/pellora", process_env()));
  init_db();
  const std::string file = dir + "/" + SKOROWIDZ_NAZWA;
  if (!fs::exists(file)) fill(file);
  skorowidz_plik(true);
  if (!skorowidz_kraje().count("PL")) {
    std::fprintf(stderr, "the index file was not found\n");
    return 1;
  }

  // What a user types: every prefix of these, with an empty phrase first (the tab's opening).
  const std::vector<std::string> typed = {
      "warszawa", "krakow", "gdansk", "bialystok", "poznan", "lublin", "zielona gora", "sto", "ra"};
  std::vector<std::string> keystrokes = {""};
  for (const std::string& word : typed)
    for (size_t n = 1; n <= word.size(); ++n) keystrokes.push_back(word.substr(0, n));

  // The answers must be the query's own before their time means anything.
  for (const std::string& k : keystrokes) {
    auto ids = [](const std::vector<PlaceSuggestion>& v) {
      std::string out;
      for (const PlaceSuggestion& p : v) out += p.id + ",";
      return out;
    };
    if (ids(szukaj_miejsc("PL", k)) != ids(_szukaj_miejsc_sql("PL", k))) {
      std::fprintf(stderr, "the answers differ for \"%s\"\n", k.c_str());
      return 1;
    }
  }
  // The first keystroke of a country reads its places; measured apart from the keystrokes.
  skorowidz_plik(true);
  fs::last_write_time(file, fs::file_time_type::clock::now());
  auto l0 = std::chrono::steady_clock::now();
  szukaj_miejsc("PL", "");
  const double first_load_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - l0).count();

  const int rounds = 5;
  std::vector<double> ours, literal;
  size_t found = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& k : keystrokes) {
      auto t0 = std::chrono::steady_clock::now();
      found += szukaj_miejsc("PL", k).size();
      ours.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  Db con = Db::open_untrusted(file);
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& k : keystrokes) {
      const std::string phrase = trim(k);
      const std::string sql = format_printf(
          _SZUKAJ, {std::string(phrase.empty() ? "subtype='region'" : "lower(name) LIKE lower(?)"),
                    std::string(phrase.empty() ? "name"
                                               : "CASE subtype WHEN 'country' THEN 0 WHEN "
                                                 "'region' THEN 1 WHEN 'county' THEN 2 ELSE 3 "
                                                 "END, length(name), name")});
      auto t0 = std::chrono::steady_clock::now();
      Stmt st = con.prepare(sql);
      int i = 1;
      st.bind(i++, "PL");
      if (!phrase.empty()) st.bind(i++, "%" + phrase + "%");
      st.bind(i, 25LL);
      while (st.step()) found += st.text(0).empty() ? 0 : 1;
      literal.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::printf("keystrokes %zu rounds %d rows %zu first_load_us %.1f\n", keystrokes.size(), rounds,
              found, first_load_us);
  std::printf("keystroke_p50_us %.1f literal_p50_us %.1f\n", percentile(ours, 0.5),
              percentile(literal, 0.5));
  std::printf("keystroke_p90_us %.1f literal_p90_us %.1f\n", percentile(ours, 0.9),
              percentile(literal, 0.9));
  return 0;
}
