// The place index tool end to end: it builds the ready-made file from a local copy of a release,
// the program accepts what it wrote, and the program installs it from a local server that
// publishes the tool's output folder as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "discovery/duckdb_engine.h"
#include "discovery/place_index.h"
#include "discovery/place_index_internal.h"
#include "harness/db_fixture.h"
#include "harness/dns/fake_resolver.h"
#include "harness/place_data.h"
#include "harness/place_index_file.h"
#include "harness/run_program.h"
#include "harness/web/hostile_web_server.h"
#include "writing/address_guard_internal.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// Divisions beside the fixture's own (same columns, from its file): 1500 Polish ones of both
// levels the program keeps, and some that the build must leave out.
Status add_divisions(const std::string& release_dir) {
  Result<DuckConnection> opened = DuckConnection::open();
  if (!opened) return Status::Error(opened.message());
  DuckConnection con = std::move(opened).value();
  const std::string folder = release_dir + "/theme=divisions/type=division_area/";
  // LIMIT 0 copies the column names and types of part-0 but none of its rows, so part-1 gets the
  // same schema and the inserts below may name only some columns. The columns they leave out are
  // NULL.
  Status s = con.execute("CREATE TABLE extra AS SELECT * FROM read_parquet('" + folder +
                         "part-0.parquet') LIMIT 0");
  if (!s) return Status::Error(s.message() + ": " + con.last_error());
  // range(1500) runs from 0 to 1499, which gives 500 counties and 1000 localities; gen-1499, for
  // example, is a locality with xmin 20.1499. The Czech row is left out only when the build asks
  // for PL alone: the uncompressed test also asks for CZ and counts on finding it.
  const std::vector<std::string> inserts = {
      // Places of PL: a county every third, localities otherwise.
      "INSERT INTO extra (id, country, subtype, names, region, bbox) SELECT 'gen-' || i, 'PL', "
      "CASE WHEN i % 3 = 0 THEN 'county' ELSE 'locality' END, {'primary': 'Gmina ' || i}, "
      "'PL-MZ', {'xmin': 20 + i / 10000.0, 'xmax': 20.01 + i / 10000.0, 'ymin': 50.0, "
      "'ymax': 50.01} FROM range(1500) t(i)",
      // Left out: another country, a level the manifest does not name, no primary name.
      "INSERT INTO extra (id, country, subtype, names, region) VALUES "
      "('cz-1', 'CZ', 'locality', {'primary': 'Brno'}, 'CZ-64'), "
      "('pl-hood', 'PL', 'neighborhood', {'primary': 'Mokotow'}, 'PL-MZ'), "
      "('pl-noname', 'PL', 'locality', {'primary': NULL}, 'PL-MZ')",
  };
  // Stops at the first failing statement and adds the connection's own error text, since SetUp
  // prints this message when it gives up.
  for (const std::string& sql : inserts)
    if (Status e = con.execute(sql); !e)
      return Status::Error(e.message() + ": " + con.last_error());
  // Written beside part-0, which stays untouched, so the tool has to read more than one parquet
  // file from the folder.
  s = con.execute("COPY extra TO '" + folder + "part-1.parquet' (FORMAT parquet)");
  if (!s) return Status::Error(s.message() + ": " + con.last_error());
  return Status::Ok();
}

// Gives each test its own release copy under dir_, holding the fixture's divisions and the added
// ones. The index state is reset before and after each test, because the install test changes what
// the argument-free skorowidz_ functions report.
class IndexToolTest : public test::DbTest {
 protected:
  void SetUp() override {
    test::DbTest::SetUp();
    _skorowidz_od_nowa();
    std::string why;
    // Skipping here returns from SetUp, so the test body does not run, but gtest still calls
    // TearDown.
    if (!duckdb_available(&why)) GTEST_SKIP() << "DuckDB is not installed here: " << why;
    Result<std::string> rel = test::write_place_release(dir_.file("data"));
    ASSERT_TRUE(rel) << rel.message();
    release_dir_ = rel.value();
    Status extra = add_divisions(release_dir_);
    ASSERT_TRUE(extra) << extra.message();
  }
  void TearDown() override { _skorowidz_od_nowa(); }

  // Runs the tool as a separate process and returns its exit code: 0 after a build, 2 for
  // arguments it refuses. Its output goes to tool.log, which the assertions print when the code is
  // not the expected one.
  int run_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PELLORA_INDEX_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, dir_.file("tool.log"));
  }
  std::string tool_log() { return test::read_bytes(dir_.file("tool.log")); }

  std::string release_dir_;
};

TEST_F(IndexToolTest, TheProgramAcceptsAndInstallsWhatTheToolBuilt) {
  const std::string out = dir_.file("published");
  // The country is given in lower case, yet the rows and the installed index must say PL. No
  // --release is passed either: the tool must work out PLACE_RELEASE from the source folder.
  ASSERT_EQ(run_tool({"--source", release_dir_, "--countries", "pl", "--out", out, "--gzip"}), 0)
      << tool_log();
  const std::string db_file = out + "/" + SKOROWIDZ_NAZWA;
  const std::string gz_file = db_file + ".gz";
  json opis = json::parse(test::read_bytes(out + "/" + SKOROWIDZ_OPIS_NAZWA));
  EXPECT_EQ(opis["file"], "place-index.db.gz");
  EXPECT_EQ(opis["release"], test::PLACE_RELEASE);
  // With --gzip the plain file stays beside the compressed one. Here size and sha256 describe the
  // compressed download, while sha256_db describes the database inside it.
  EXPECT_EQ(opis["size"], static_cast<long long>(fs::file_size(gz_file)));
  EXPECT_EQ(opis["sha256"], sha256_hex(test::read_bytes(gz_file)));
  EXPECT_EQ(opis["sha256_db"], sha256_hex(test::read_bytes(db_file)));

  // The program's own check of an index file, run directly so that a refusal shows its reason
  // before the download adds other ways to fail.
  auto [valid, reason] = _sprawdz_plik_skorowidza(db_file);
  EXPECT_TRUE(valid) << reason;
  {
    // The inner block closes this handle before the web server below starts to hand out the same
    // file.
    Db built = Db::open_untrusted(db_file);
    // The fixture's four Polish divisions and the 1500 added ones; nothing of the left-out rows.
    EXPECT_EQ(built.scalar("SELECT COUNT(*) FROM miejsca"), 1504);
    EXPECT_EQ(built.scalar("SELECT COUNT(*) FROM miejsca WHERE country <> 'PL'"), 0);
    EXPECT_EQ(built.scalar("SELECT COUNT(*) FROM miejsca WHERE id IN ('pl-hood','pl-noname')"), 0);
    // No row carries an outline; a place's extent is in the x0, y0, x1 and y1 columns.
    EXPECT_EQ(built.scalar("SELECT COUNT(*) FROM miejsca WHERE wkb IS NOT NULL"), 0);
    auto square = built.query_one(
        "SELECT name, subtype, region, x0, y0, x1, y1 FROM miejsca "
        "WHERE id = 'div-square'");
    ASSERT_TRUE(square);
    EXPECT_EQ((*square)["name"], "Kwadratowo");
    EXPECT_EQ((*square)["subtype"], "locality");
    EXPECT_EQ((*square)["region"], "PL-MZ");
    // One value from each of two opposite corners, west and north, is enough to notice swapped box
    // columns. Both numbers are exact as doubles, so plain equality works.
    EXPECT_EQ((*square)["x0"], 20.0);
    EXPECT_EQ((*square)["y1"], 51.0);
    EXPECT_EQ(built.query_one("SELECT rel FROM wydanie")->at("rel"), test::PLACE_RELEASE);
  }

  // Published as the tool left it; the program fetches the description and the file from there.
  test::FakeResolver dns;
  dns.fallback = test::no_name();
  IndexFetchSetup setup;
  // The server listens on loopback, which the guard refuses by default, so this one address is
  // exempted.
  setup.guard = AddressGuardInternal::make(dns, "127.0.0.1");
  // The handler holds a reference to out, which is declared earlier and so outlives the server. A
  // target such as /place-index.db.gz is appended to the folder as it stands.
  test::HostileWebServer server([&out](const test::WebRequest& req) {
    const std::string path = out + req.target;
    if (req.target.find("..") != std::string::npos || !fs::is_regular_file(path)) {
      test::WebReply r;
      r.status = "HTTP/1.1 404 Not Found";
      return r;
    }
    return test::WebReply::page(test::read_bytes(path), "application/octet-stream");
  });
  Result<std::string> got =
      _odswiez_skorowidz_z(setup, server.base() + "/" + SKOROWIDZ_OPIS_NAZWA, false);
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(got.value(), std::string("pobrano nowy spis (") + test::PLACE_RELEASE + ")");
  EXPECT_EQ(skorowidz_kraje(), (std::set<std::string>{"PL"}));
  EXPECT_EQ(skorowidz_wydanie(), test::PLACE_RELEASE);
  // Part of the name in lower case must find Kwadratowo, and none of the 1500 added Gmina rows may
  // match.
  std::vector<PlaceSuggestion> found = szukaj_miejsc("PL", "kwadrat");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "div-square");
  // A second run finds the same release and downloads nothing.
  EXPECT_EQ(_odswiez_skorowidz_z(setup, server.base() + "/" + SKOROWIDZ_OPIS_NAZWA, false).value(),
            std::string("spis jest aktualny (") + test::PLACE_RELEASE + ")");
}

TEST_F(IndexToolTest, AnUncompressedBuildDescribesThePlainFile) {
  const std::string out = dir_.file("plain");
  // An explicit --release wins over the one the source folder would give, and the description must
  // repeat it.
  ASSERT_EQ(run_tool({"--source", release_dir_, "--countries", "PL,CZ", "--out", out, "--release",
                      "2026-09-17.0"}),
            0)
      << tool_log();
  json opis = json::parse(test::read_bytes(out + "/" + SKOROWIDZ_OPIS_NAZWA));
  EXPECT_EQ(opis["file"], "place-index.db");
  EXPECT_EQ(opis["release"], "2026-09-17.0");
  // Without --gzip there is no compressed download to hash, so only sha256_db is present.
  EXPECT_FALSE(opis.contains("sha256"));
  EXPECT_EQ(opis["sha256_db"], sha256_hex(test::read_bytes(out + "/place-index.db")));
  Db built = Db::open_untrusted(out + "/place-index.db");
  // This is cz-1 from add_divisions, which the build for PL alone leaves out.
  EXPECT_EQ(built.scalar("SELECT COUNT(*) FROM miejsca WHERE country = 'CZ'"), 1);
}

TEST_F(IndexToolTest, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // None of these runs needs a real source folder. The second case lacks both a country list and a
  // release, and the countries are reported first. The fourth has a folder named like a release,
  // so it needs no --release and gets as far as the country code.
  const std::vector<Case> cases = {
      {{"--countries", "PL"}, "--source is required"},
      {{"--source", "/nowhere/plain"}, "--countries is required"},
      {{"--source", "/nowhere/plain", "--countries", "PL"}, "--release is required"},
      {{"--source", "/x/2026-08-19.0", "--countries", "P1"}, "not a country code: P1"},
      {{"--frobnicate"}, "unknown argument --frobnicate"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's log, so an old message cannot satisfy the search below.
    fs::remove(dir_.file("tool.log"));
    EXPECT_EQ(run_tool(c.args), 2) << c.said;
    EXPECT_NE(tool_log().find(c.said), std::string::npos) << tool_log();
  }
}

}  // namespace
}  // namespace pellora
