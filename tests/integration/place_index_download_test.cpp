// Installing a ready-made place index from a local server standing in for its publisher: the
// description's rules, the size caps, the checksums, the look inside, the compressed and plain
// forms, and that every refusal leaves the installed file as it was and no temporary file.
// The guard refuses loopback by design, so these tests let 127.0.0.1 alone count as public.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/paths.h"
#include "core/sha256.h"
#include "discovery/place_index.h"
#include "discovery/place_index_internal.h"
#include "discovery/releases.h"
#include "discovery/releases_internal.h"
#include "harness/db_fixture.h"
#include "harness/dns/fake_resolver.h"
#include "harness/place_index_file.h"
#include "harness/web/hostile_web_server.h"
#include "storage/settings.h"
#include "writing/address_guard_internal.h"

namespace pellora {
namespace {

using test::HostileWebServer;
using test::WebReply;
using test::WebRequest;

constexpr long long kMiB = 1048576;

// Changes ASCII letters only, independent of the locale. It turns a hex checksum into capitals to
// show that sums are compared without regard to case.
std::string to_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Serves the description and the files from one map of replies and runs the download against it.
// Two indexes tell the outcome apart: OLD with Poland alone is installed, NEW with Poland and
// Czechia is offered.
class IndexDownloadTest : public test::DbTest {
 protected:
  void SetUp() override {
    test::DbTest::SetUp();
    _skorowidz_od_nowa();
    dns_.fallback = test::no_name();
    setup_.guard = AddressGuardInternal::make(dns_, "127.0.0.1");
    // Small enough that a compression bomb is cheap to make, large enough for every real file.
    setup_.max_rozpakowany = 4 * kMiB;
    test::IndexFileOptions fresh;
    fresh.countries = {"PL", "CZ"};
    fresh.release = "NEW";
    // Enough places to be accepted; the table below shows a file with 999 being refused.
    fresh.places = 1200;
    new_db_ = file_bytes(fresh);
    new_gz_ = test::gzip_bytes(new_db_);
  }
  void TearDown() override { _skorowidz_od_nowa(); }

  // The index is built on disk and read back as bytes to be served. The file is removed each time,
  // so the next call starts from an empty path and not from the previous index.
  std::string file_bytes(const test::IndexFileOptions& o) {
    const std::string path = dir_.file("built.db");
    test::write_index_file(path, o);
    std::string bytes = test::read_bytes(path);
    std::filesystem::remove(path);
    return bytes;
  }
  // The installed index: release OLD, Polish places only.
  void install_old() {
    // Written straight to the target, without the download. The look-up that follows makes the
    // program take notice of the file just put there.
    test::IndexFileOptions o;
    o.release = "OLD";
    test::write_index_file(_skorowidz_cel(), o);
    skorowidz_plik(true);
  }
  // A refusal is an ordinary value that holds the text for the user. Only an exchange that breaks
  // down, such as bad JSON or no connection, comes back as a failed Result.
  Result<std::string> run(bool wymus = false, const std::string& path = "/pub/place-index.json") {
    return _odswiez_skorowidz_z(setup_, server_.base() + path, wymus);
  }
  static WebReply data(std::string body) {
    return WebReply::page(std::move(body), "application/octet-stream");
  }
  static WebReply status(int code) {
    WebReply r;
    r.status = "HTTP/1.1 " + std::to_string(code) + " No";
    r.body = "no";
    return r;
  }
  // Looks through every request since the test began, so it suits a check that something was not
  // asked for at all.
  bool requested(const std::string& target) const {
    for (const WebRequest& r : server_.requests())
      if (r.target == target) return true;
    return false;
  }
  // The unfinished download lies beside the installed file under this suffix. It has to be gone
  // after a refusal as well as after a success.
  bool temp_left() const { return file_exists(_skorowidz_cel() + ".pobierany"); }

  test::FakeResolver dns_;
  IndexFetchSetup setup_;
  std::map<std::string, WebReply> replies_;
  std::string new_db_, new_gz_;
  // Reads the map at each request, so a test changes the site by changing replies_ between runs. A
  // target without an entry gets 404. The server is declared after the map, so it is destroyed
  // first and no handler can meet a map that is gone.
  HostileWebServer server_{[this](const WebRequest& req) {
    auto it = replies_.find(req.target);
    return it == replies_.end() ? status(404) : it->second;
  }};
};

TEST_F(IndexDownloadTest, EachDescriptionAndDownloadEndsWithItsText) {
  test::IndexFileOptions few;
  few.places = 999;
  test::IndexFileOptions no_wkb;
  no_wkb.drop_columns = {"wkb"};
  // The right length for a SHA-256 in hex, so the refusal comes from the comparison and not from
  // the form of the value.
  const std::string bad = std::string(64, '0');
  // The 15 characters and the first zero byte make up SQLite's 16-byte signature. The content thus
  // looks like a database, and only its size, just over 5 MiB against a cap of 4, can get it
  // refused.
  std::string bomb_db = std::string("SQLite format 3") + std::string(5 * kMiB, '\0');
  // Half of a valid gzip stream: it starts correctly and ends early, so the fault shows only while
  // unpacking.
  std::string truncated = new_gz_.substr(0, new_gz_.size() / 2);

  struct Case {
    std::string label;
    json opis;                              // served at /pub/place-index.json
    std::map<std::string, WebReply> files;  // other targets
    bool wymus;
    std::string want;         // the text
    bool installs;            // the new file replaced the old one
    std::string file_target;  // fetched or not, as `fetched` says
    // Whether the file itself was asked for. Refusals based on the description alone, such as an
    // equal release or a stated size over the cap, must come before the download.
    bool fetched;
  };
  const std::string gz = "/pub/place-index.db.gz";
  // The stated sizes are untrue, since the served file is small, so the refusal rests on the
  // description. A file name is resolved beside the description even with a leading slash:
  // "/sub/place-index.db.gz" leads to /pub/sub, not to /sub. Without a release the text says "bez
  // numeru".
  const std::vector<Case> cases = {
      {"release equal",
       {{"file", "place-index.db.gz"}, {"release", "OLD"}},
       {{gz, data(new_gz_)}},
       false,
       "spis jest aktualny (OLD)",
       false,
       gz,
       false},
      {"release equal, forced",
       {{"file", "place-index.db.gz"}, {"release", "OLD"}},
       {{gz, data(new_gz_)}},
       true,
       "pobrano nowy spis (OLD)",
       true,
       gz,
       true},
      {"stated size over the cap",
       {{"file", "place-index.db.gz"}, {"size", 201 * kMiB}},
       {{gz, data(new_gz_)}},
       false,
       "spis na stronie wazy 201 MB - odmawiam",
       false,
       gz,
       false},
      {"stated size under its other name",
       {{"plik", "place-index.db.gz"}, {"rozmiar", 300 * kMiB}},
       {{gz, data(new_gz_)}},
       false,
       "spis na stronie wazy 300 MB - odmawiam",
       false,
       gz,
       false},
      {"gzip, sums right (upper case)",
       {{"file", "place-index.db.gz"},
        {"release", "NEW"},
        {"size", new_gz_.size()},
        {"sha256", to_upper(sha256_hex(new_gz_))},
        {"sha256_db", sha256_hex(new_db_)}},
       {{gz, data(new_gz_)}},
       false,
       "pobrano nowy spis (NEW)",
       true,
       gz,
       true},
      {"gzip, wrong sha256",
       {{"file", "place-index.db.gz"}, {"sha256", bad}},
       {{gz, data(new_gz_)}},
       false,
       "suma kontrolna spisu sie nie zgadza",
       false,
       gz,
       true},
      {"gzip, wrong sha256_db",
       {{"file", "place-index.db.gz"}, {"sha256_db", bad}},
       {{gz, data(new_gz_)}},
       false,
       "suma kontrolna rozpakowanego spisu sie nie zgadza",
       false,
       gz,
       true},
      {"plain SQLite: sha256 ignored, sha256_db compared",
       {{"file", "place-index.db"}, {"sha256", bad}, {"sha256_db", sha256_hex(new_db_)}},
       {{"/pub/place-index.db", data(new_db_)}},
       false,
       "pobrano nowy spis (bez numeru)",
       true,
       "/pub/place-index.db",
       true},
      {"plain SQLite, wrong sha256_db",
       {{"file", "place-index.db"}, {"sha256_db", bad}},
       {{"/pub/place-index.db", data(new_db_)}},
       false,
       "suma kontrolna rozpakowanego spisu sie nie zgadza",
       false,
       "/pub/place-index.db",
       true},
      {"999 places",
       {{"file", "place-index.db.gz"}},
       {{gz, data(test::gzip_bytes(file_bytes(few)))}},
       false,
       "odrzucony: plik ma tylko 999 miejsc",
       false,
       gz,
       true},
      {"no wkb column",
       {{"file", "place-index.db.gz"}},
       {{gz, data(test::gzip_bytes(file_bytes(no_wkb)))}},
       false,
       "odrzucony: w pliku brakuje kolumn: wkb",
       false,
       gz,
       true},
      {"relative file with a leading slash",
       {{"file", "/sub/place-index.db.gz"}, {"release", "NEW"}},
       {{"/pub/sub/place-index.db.gz", data(new_gz_)}},
       false,
       "pobrano nowy spis (NEW)",
       true,
       "/pub/sub/place-index.db.gz",
       true},
      {"absolute file address",
       {{"file", server_.base() + "/elsewhere/x.gz"}, {"release", "NEW"}},
       {{"/elsewhere/x.gz", data(new_gz_)}},
       false,
       "pobrano nowy spis (NEW)",
       true,
       "/elsewhere/x.gz",
       true},
      {"file not found",
       {{"file", "place-index.db.gz"}},
       {},
       false,
       "spis: odpowiedz 404",
       false,
       gz,
       true},
      {"description is a list",
       json::array({"file"}),
       {},
       false,
       "plik pod adresem nie jest opisem spisu",
       false,
       gz,
       false},
      {"description without a file",
       {{"release", "NEW"}},
       {},
       false,
       "plik pod adresem nie jest opisem spisu",
       false,
       gz,
       false},
      {"not an index",
       {{"file", "place-index.db.gz"}},
       {{gz, data("<html>hello</html>")}},
       false,
       "pobrany plik nie jest spisem miejsc",
       false,
       gz,
       true},
      {"broken gzip",
       {{"file", "place-index.db.gz"}},
       {{gz, data(truncated)}},
       false,
       "spisu nie da sie rozpakowac",
       false,
       gz,
       true},
      {"gzip bomb beyond the cap",
       {{"file", "place-index.db.gz"}},
       {{gz, data(test::gzip_bytes(bomb_db, 9))}},
       false,
       "spis po rozpakowaniu przekracza 4 MB - odmawiam",
       false,
       gz,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Puts OLD back before each case, since an earlier one may have installed the new file.
    install_old();
    // Replaces the whole map, so files of the previous case answer 404 and cannot be fetched by
    // mistake.
    replies_ = c.files;
    replies_["/pub/place-index.json"] = WebReply::page(c.opis.dump(), "application/json");
    // The server's record runs over all cases; only requests from this position on belong to the
    // current one.
    const size_t before = server_.requests().size();
    Result<std::string> got = run(c.wymus);
    // Holds for refusals too, as their texts are values. It also guards the read of the value
    // below.
    ASSERT_TRUE(got) << got.message();
    EXPECT_EQ(got.value(), c.want);
    bool fetched = false;
    const std::vector<WebRequest> seen = server_.requests();
    for (size_t i = before; i < seen.size(); ++i)
      fetched = fetched || seen[i].target == c.file_target;
    EXPECT_EQ(fetched, c.fetched);
    EXPECT_FALSE(temp_left());
    if (c.installs) {
      // The countries are compared instead of the release because the forced case describes the
      // file as OLD while the file inside says NEW.
      EXPECT_EQ(skorowidz_kraje(), (std::set<std::string>{"CZ", "PL"}));
      // Byte for byte the unpacked database, so neither the compressed form nor a shortened copy
      // was put in place.
      EXPECT_EQ(test::read_bytes(_skorowidz_cel()), new_db_);
    } else {
      // Both marks of the old index must remain: its release and its single country.
      EXPECT_EQ(skorowidz_wydanie(), "OLD");
      EXPECT_EQ(skorowidz_kraje(), (std::set<std::string>{"PL"}));
    }
  }
}

TEST_F(IndexDownloadTest, ADownloadOf201MiBStopsAndLeavesTheInstalledFile) {
  install_old();
  WebReply big = data(std::string(kMiB, 'x'));
  // One MiB sent 201 times goes just past the limit of 200 while the test holds a single piece in
  // memory. The description states no size, so the stop must come from counting during the
  // transfer.
  big.repeat = 201;
  replies_["/pub/big.db"] = big;
  replies_["/pub/place-index.json"] =
      WebReply::page(json{{"file", "big.db"}}.dump(), "application/json");
  Result<std::string> got = run();
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(got.value(), "spis przekroczyl 200 MB w trakcie pobierania");
  EXPECT_FALSE(temp_left());
  EXPECT_EQ(skorowidz_wydanie(), "OLD");
}

TEST_F(IndexDownloadTest, AnInstalledDownloadIsLoggedAndFoundAfresh) {
  // Nothing installed before: the downloaded file becomes the index.
  replies_["/pub/place-index.db.gz"] = data(new_gz_);
  replies_["/pub/place-index.json"] = WebReply::page(
      json{{"file", "place-index.db.gz"}, {"release", "NEW"}}.dump(), "application/json");
  // Asked before the download on purpose: the answer that there is no index must not be remembered
  // once one has been installed.
  EXPECT_EQ(skorowidz_plik(), "");
  Result<std::string> got = run();
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(got.value(), "pobrano nowy spis (NEW)");
  // The new file is found in the same process, without a fresh start or an explicit reset by the
  // test.
  EXPECT_EQ(skorowidz_plik(), _skorowidz_cel());
  EXPECT_EQ(skorowidz_wydanie(), "NEW");
  std::ifstream log(locations().LOG_PATH);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("skorowidz: pobrany ze strony, wydanie NEW"), std::string::npos);
}

TEST_F(IndexDownloadTest, AddressesAndExchangesThatFailBeforeAnyFile) {
  install_old();
  replies_["/pub/place-index.json"] = WebReply::page("{not json", "application/json");
  // A description that cannot be parsed is a failed exchange. A 404 for the description, just
  // below, is an answer and comes back as text.
  Result<std::string> not_json = run();
  EXPECT_FALSE(not_json);
  EXPECT_EQ(not_json.message(), "bledny JSON");

  EXPECT_EQ(run(false, "/pub/missing.json").value(), "opis spisu: odpowiedz 404");
  EXPECT_EQ(_odswiez_skorowidz_z(setup_, "  ", false).value(), "nie podano adresu");

  // Without the exemption the local server is what it is: a local address.
  IndexFetchSetup strict;
  strict.guard = AddressGuardInternal::make(dns_, "");
  const std::string local = server_.base() + "/pub/place-index.json";
  // A refusal has to exist here, because the next line reads the reason out of the optional.
  ASSERT_TRUE(strict.guard.check_url(local));
  EXPECT_EQ(_odswiez_skorowidz_z(strict, local, false).value(),
            "zly adres: " + *strict.guard.check_url(local));
  // The description comes from an allowed address but names a file on a private one, so the file's
  // address must pass the guard on its own.
  replies_["/pub/place-index.json"] = WebReply::page(
      json{{"file", "http://192.168.1.10/place-index.db.gz"}}.dump(), "application/json");
  EXPECT_EQ(run().value(),
            "zly adres pliku: " + *setup_.guard.check_url("http://192.168.1.10/place-index.db.gz"));

  // A server that is gone is a failure of the exchange, named by its type.
  const std::string gone = server_.base() + "/pub/place-index.json";
  server_.stop();
  Result<std::string> down = _odswiez_skorowidz_z(setup_, gone, false);
  EXPECT_FALSE(down);
  EXPECT_EQ(down.message(), "brak polaczenia");
  EXPECT_EQ(skorowidz_wydanie(), "OLD");
  EXPECT_FALSE(temp_left());
}

TEST_F(IndexDownloadTest, TheDescriptionAddressComesFromTheManifestOrBesideIt) {
  OvHooks hooks;
  hooks.guard = AddressGuardInternal::make(dns_, "127.0.0.1");
  // The bucket is pointed at the local server as well, so this part of the test has no outside
  // address to turn to.
  hooks.bucket_endpoint = server_.base() + "/bucket/";
  hooks.log = [](const std::string&) {};
  _ov_set_hooks(std::move(hooks));
  struct Case {
    std::string setting;
    // Null means the manifest is missing. The index address is then worked out from the manifest's
    // own address.
    json manifest;  // served at /pub/manifest.json; null: 404
    std::string want;
  };
  const std::string pub = server_.base() + "/pub/";
  // The index address is the manifest's skorowidz_url, trimmed, or else place-index.json in the
  // manifest's directory. A blank value counts as none. A setting without a directory, like
  // "manifest.json", gives no address at all.
  const std::vector<Case> cases = {
      {"", nullptr, ""},
      {"manifest.json", nullptr, ""},
      {"  " + pub + "manifest.json  ", nullptr, pub + "place-index.json"},
      {pub + "manifest.json", {{"manifest_version", 1}}, pub + "place-index.json"},
      {pub + "manifest.json",
       {{"manifest_version", 1}, {"skorowidz_url", "  https://example.org/idx.json "}},
       "https://example.org/idx.json"},
      {pub + "manifest.json",
       {{"manifest_version", 1}, {"skorowidz_url", "  "}},
       pub + "place-index.json"},
  };
  for (const Case& c : cases) {
    replies_["/pub/manifest.json"] =
        c.manifest.is_null() ? status(404) : WebReply::page(c.manifest.dump(), "application/json");
    save_settings({{"overture_manifest_url", c.setting}});
    // Most cases share one manifest address, so a manifest remembered from the case before would
    // hide the new one.
    overture_forget_manifest();
    EXPECT_EQ(skorowidz_url(), c.want) << c.setting << " " << c.manifest;
  }
  _ov_reset();
  // The shipped check goes to that address through the program's own guard, which refuses the
  // local server.
  save_settings({{"overture_manifest_url", pub + "manifest.json"}});
  overture_forget_manifest();
  Result<std::string> shipped = odswiez_skorowidz(false);
  ASSERT_TRUE(shipped) << shipped.message();
  // Only the start of the text is compared, because the guard's own reason follows it.
  EXPECT_EQ(shipped.value().rfind("zly adres: ", 0), 0u) << shipped.value();
  // Covers the whole test: working out the address in the cases above did not fetch the
  // description either.
  EXPECT_FALSE(requested("/pub/place-index.json"));
}

}  // namespace
}  // namespace pellora
