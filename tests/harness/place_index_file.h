// Ready-made place index files for tests: an SQLite file in the layout the program reads (table
// miejsca, optionally without some columns, and table wydanie), and gzip bytes of any data.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.h"

namespace pellora::test {

struct IndexFileOptions {
  long long places = 1000;  // rows of miejsca, spread over the countries
  std::vector<std::string> countries = {"PL"};
  std::vector<std::string> drop_columns;                // columns left out of miejsca
  std::optional<std::string> release = "2026-08-19.0";  // nullopt: no table wydanie
  std::string fetched_at = "2020-01-01T00:00:00+00:00";
};

// Writes the file anew. Place i of country c is "<c>-<i>", named "Miejsce <i>", a locality
// (the first of each country its "country" row), with the box [i, i, i+1, i+1].
inline void write_index_file(const std::string& path, const IndexFileOptions& o = {}) {
  std::filesystem::remove(path);
  Db conn(path);
  const std::vector<std::pair<std::string, std::string>> all = {{"id", "TEXT PRIMARY KEY"},
                                                                {"country", "TEXT NOT NULL"},
                                                                {"name", "TEXT NOT NULL"},
                                                                {"subtype", "TEXT NOT NULL"},
                                                                {"region", "TEXT DEFAULT ''"},
                                                                {"x0", "REAL"},
                                                                {"y0", "REAL"},
                                                                {"x1", "REAL"},
                                                                {"y1", "REAL"},
                                                                {"wkb", "BLOB"},
                                                                {"fetched_at", "TEXT NOT NULL"}};
  std::vector<std::string> cols;
  std::string ddl;
  for (const auto& [name, type] : all) {
    bool dropped = false;
    for (const std::string& d : o.drop_columns) dropped = dropped || d == name;
    if (dropped) continue;
    cols.push_back(name);
    ddl += (ddl.empty() ? "" : ", ") + name + " " + type;
  }
  conn.exec("CREATE TABLE miejsca (" + ddl + ")");
  if (o.release) {
    conn.exec("CREATE TABLE wydanie (rel TEXT)");
    conn.run("INSERT INTO wydanie (rel) VALUES (?1)", *o.release);
  }
  std::string names, marks;
  for (size_t i = 0; i < cols.size(); ++i) {
    names += (i ? "," : "") + cols[i];
    marks += (i ? ",?" : "?") + std::to_string(i + 1);
  }
  Tx tx(conn);
  Stmt st = conn.prepare("INSERT INTO miejsca (" + names + ") VALUES (" + marks + ")");
  for (long long i = 0; i < o.places; ++i) {
    const std::string& c = o.countries[static_cast<size_t>(i) % o.countries.size()];
    const long long n = i / static_cast<long long>(o.countries.size());
    st.reset();
    for (size_t k = 0; k < cols.size(); ++k) {
      const std::string& col = cols[k];
      const int idx = static_cast<int>(k + 1);
      if (col == "id")
        st.bind(idx, c + "-" + std::to_string(n));
      else if (col == "country")
        st.bind(idx, c);
      else if (col == "name")
        st.bind(idx, "Miejsce " + std::to_string(n));
      else if (col == "subtype")
        st.bind(idx, n == 0 ? "country" : "locality");
      else if (col == "region")
        st.bind(idx, "");
      else if (col == "x0" || col == "y0")
        st.bind(idx, static_cast<double>(n));
      else if (col == "x1" || col == "y1")
        st.bind(idx, static_cast<double>(n + 1));
      else if (col == "wkb")
        st.bind(idx, DbNull{});
      else if (col == "fetched_at")
        st.bind(idx, o.fetched_at);
    }
    while (st.step()) {
    }
  }
  tx.commit();
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The gzip form of `data` (one member).
inline std::string gzip_bytes(const std::string& data, int level = Z_BEST_SPEED) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace pellora::test
