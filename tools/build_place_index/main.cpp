// build_place_index: builds the ready-made place index "place-index.db" that the program ships
// with or downloads, from a release of the open place data (its remote location or a local copy),
// for the countries asked, and writes its description "place-index.json" beside it.
//
//   build_place_index --source <release folder or s3://.../release/<name>> --countries PL,CZ
//                     [--release <name>] [--out <folder>] [--gzip]
//
// The release defaults to the source's last path element when that has the release form. With
// --gzip the file to publish is "place-index.db.gz" and the description states both checksums.
// A maintainers' program: it is not part of what users install.

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/address.h"
#include "core/http.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "discovery/duckdb_engine.h"
#include "discovery/place_build.h"
#include "discovery/place_index.h"
#include "discovery/releases.h"
#include "storage/db.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pellora;

namespace {

struct Options {
  std::string source, release, out = ".";
  std::vector<std::string> countries;
  bool gzip = false;
};

// "2026-08-19.0": a date and a counter.
bool looks_like_release(const std::string& s) {
  const std::string form = "dddd-dd-dd.";
  if (s.size() <= form.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    const char want = i < form.size() ? form[i] : 'd';
    if (want == 'd' ? !digit : s[i] != want) return false;
  }
  return true;
}

int usage(const std::string& why) {
  std::cerr << "build_place_index: " << why << "\n"
            << "usage: build_place_index --source <release folder or s3://...> --countries PL,CZ "
               "[--release <name>] [--out <folder>] [--gzip]\n";
  return 2;
}

std::string sql_literal(const std::string& text) {
  return "'" + replace_all(text, "'", "''") + "'";
}

// SHA-256 of a file, read in pieces.
std::string file_sha256(const std::string& path) {
  std::FILE* f = open_file_utf8(path, "rb");
  if (!f) return "";
  Sha256 h;
  std::string buf(1 << 20, '\0');
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
    h.update(std::string_view(buf.data(), n));
  std::fclose(f);
  return h.finish_hex();
}

bool gzip_file(const std::string& from, const std::string& to) {
  std::FILE* in = open_file_utf8(from, "rb");
  std::FILE* out = open_file_utf8(to, "wb");
  bool ok = in && out;
  z_stream z{};
  ok = ok &&
       deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  std::string src(1 << 20, '\0'), dst(1 << 20, '\0');
  while (ok) {
    size_t n = std::fread(src.data(), 1, src.size(), in);
    const int flush = n < src.size() ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(src.data());
    z.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(dst.data());
      z.avail_out = static_cast<uInt>(dst.size());
      rc = deflate(&z, flush);
      const size_t made = dst.size() - z.avail_out;
      if (rc == Z_STREAM_ERROR || std::fwrite(dst.data(), 1, made, out) != made) ok = false;
    } while (ok && z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string list;
    if (a == "--source") {
      if (!value(o.source)) return usage("--source needs a value");
    } else if (a == "--release") {
      if (!value(o.release)) return usage("--release needs a value");
    } else if (a == "--out") {
      if (!value(o.out)) return usage("--out needs a value");
    } else if (a == "--countries") {
      if (!value(list)) return usage("--countries needs a value");
      for (const std::string& part : [&] {
             std::vector<std::string> parts;
             size_t start = 0;
             for (size_t comma; (comma = list.find(',', start)) != std::string::npos;
                  start = comma + 1)
               parts.push_back(list.substr(start, comma - start));
             parts.push_back(list.substr(start));
             return parts;
           }()) {
        std::string code = _kod_kraju(trim(part));
        if (code.size() != 2 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
            !std::isalpha(static_cast<unsigned char>(code[1])))
          return usage("not a country code: " + part);
        o.countries.push_back(code);
      }
    } else if (a == "--gzip") {
      o.gzip = true;
    } else {
      return usage("unknown argument " + a);
    }
  }
  if (o.source.empty()) return usage("--source is required");
  if (o.countries.empty()) return usage("--countries is required");
  while (o.source.size() > 1 && o.source.back() == '/') o.source.pop_back();
  if (o.release.empty()) {
    const std::string last = o.source.substr(o.source.rfind('/') + 1);
    if (looks_like_release(last)) o.release = last;
  }
  if (o.release.empty()) return usage("--release is required when the source does not name it");

  const json& man = OVERTURE_MANIFEST_WBUDOWANY();
  std::string detail;
  Result<DuckConnection> opened = DuckConnection::open(&detail);
  if (!opened) {
    std::cerr << "build_place_index: DuckDB cannot be used (" << opened.message() << ") " << detail
              << "\n";
    return 1;
  }
  DuckConnection con = std::move(opened).value();
  const bool remote = o.source.find("://") != std::string::npos;
  if (remote) {
    Status s = con.execute("INSTALL httpfs; LOAD httpfs;");
    if (s) {
      s = con.execute(
          "CREATE OR REPLACE SECRET ov (TYPE s3, PROVIDER config, REGION 'us-west-2');");
    }
    if (!s) {
      std::cerr << "build_place_index: remote files cannot be read (" << s.message() << ") "
                << con.last_error() << "\n";
      return 1;
    }
  }
  const std::string source =
      "read_parquet(" + sql_literal(o.source + "/" + json_text(man, "divisions_path")) + ")";
  const std::string query = _zapytanie_podzialow(source, _poziomy_sql(man));

  std::error_code ec;
  fs::create_directories(path_from_utf8(o.out), ec);
  const std::string db_path = utf8_from_path(path_from_utf8(o.out) / SKOROWIDZ_NAZWA);
  const std::string building = db_path + ".budowany";
  fs::remove(path_from_utf8(building), ec);
  long long total = 0;
  try {
    Db out(building);
    _utworz_plik_miejsc(out, o.release);
    const std::string stamp = now_iso();
    for (const std::string& code : o.countries) {
      Result<DuckRows> rows = con.query(query, {{"kraj", DuckValue(code)}});
      if (!rows) {
        std::cerr << "build_place_index: " << code << ": " << rows.message() << " "
                  << con.last_error() << "\n";
        return 1;
      }
      Tx tx(out);
      long long n = _zapisz_miejsca(out, code, rows.value(), stamp);
      tx.commit();
      std::cout << code << ": " << n << " places\n";
      total += n;
    }
    out.exec("VACUUM");
  } catch (const DbError& e) {
    std::cerr << "build_place_index: " << e.what() << "\n";
    return 1;
  }
  fs::rename(path_from_utf8(building), path_from_utf8(db_path), ec);
  if (ec) {
    std::cerr << "build_place_index: cannot write " << db_path << "\n";
    return 1;
  }

  json opis = {{"release", o.release}, {"sha256_db", file_sha256(db_path)}};
  std::string published = db_path;
  if (o.gzip) {
    published = db_path + ".gz";
    if (!gzip_file(db_path, published)) {
      std::cerr << "build_place_index: cannot compress " << db_path << "\n";
      return 1;
    }
    opis["sha256"] = file_sha256(published);
  }
  opis["file"] = utf8_file_name(path_from_utf8(published));
  opis["size"] = static_cast<long long>(fs::file_size(path_from_utf8(published), ec));
  const std::string opis_path = utf8_from_path(path_from_utf8(o.out) / SKOROWIDZ_OPIS_NAZWA);
  std::FILE* f = open_file_utf8(opis_path, "wb");
  const std::string text = opis.dump(2) + "\n";
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::cerr << "build_place_index: cannot write " << opis_path << "\n";
    return 1;
  }
  std::cout << total << " places, release " << o.release << ": " << published << "\n";
  if (total < SKOROWIDZ_MIN_MIEJSC)
    std::cerr << "build_place_index: warning: fewer than " << SKOROWIDZ_MIN_MIEJSC
              << " places; the program refuses such a file\n";
  return 0;
}
