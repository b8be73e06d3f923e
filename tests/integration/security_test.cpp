// What a hostile web page or a local port scanner can do to the program's HTTP interface, checked
// against the real server with the program's own route table on an ephemeral loopback port.
// Every check walks route_table(), so a route added later is covered without touching this file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/gateway.h"
#include "app/http_server.h"
#include "app/http_server_internal.h"
#include "app/routes.h"
#include "common/messages.h"
#include "core/paths.h"
#include "harness/loopback.h"
#include "harness/loopback_server.h"
#include "harness/temp_dir.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/secrets.h"
#include "storage/settings.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// Actions whose requests carry no body (the quit route is left out of body tests altogether).
const std::set<std::string> kNoBody = {"/api/backups/create", "/api/unsub/scan"};

// Small enough that an over-limit body is cheap to send.
constexpr size_t kBodyLimit = 64 * 1024;

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// A concrete path for a route pattern: every {id} segment becomes `id`.
std::string concrete(const std::string& pattern, long long id = 1) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      size_t end = pattern.find('}', i);
      out += std::to_string(id);
      i = end;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

bool changes_state(const Route& r) { return r.method != "GET" && r.method != "HEAD"; }

using test::raw_exchange;

int status_of(const std::string& reply) {
  if (!starts_with(reply, "HTTP/1.1 ")) return 0;
  return std::atoi(reply.c_str() + 9);
}

std::string body_of(const std::string& reply) {
  size_t p = reply.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every row of every table, in a fixed order: equal digests mean no data changed.
std::string database_digest() {
  Db conn = db();
  std::string out;
  for (const json& t :
       conn.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string name = t["name"];
    out += "## " + name + "\n";
    // Table names come from the file's own catalogue, not from outside.
    for (const json& row : conn.query("SELECT * FROM \"" + name + "\" ORDER BY rowid"))
      out += row.dump() + "\n";
  }
  return out;
}

class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    test::use_locations_in(dir_);
    init_db();
    ASSERT_EQ(server_.start(route_table(), kBodyLimit), "");
    port_ = server_.port();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(30, 0);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // One request with the correct Host; `headers` are added as written.
  std::string request(const std::string& method, const std::string& path,
                      const std::string& headers, const std::string& body = "") {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + host() +
                      "\r\nConnection: close\r\n" + headers;
    if (method == "GET" || method == "HEAD") return raw_exchange(port_, req + "\r\n");
    req +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return raw_exchange(port_, req + "\r\n" + body);
  }
  std::string key_header() const {
    return std::string(KEY_HEADER) + ": " + ACCESS_TOKEN() + "\r\n";
  }

  // A list with contacts and one sent message, so that reads have something to show and
  // refused writes have something to damage.
  void seed_data() {
    std::string csv = "email,company\nanna@firma.pl,Firma A\nbiuro@firma.pl,Firma A\n";
    json list = {{"name", "Lista"}, {"market", "PL"}, {"source", "targi"}, {"csv", csv}};
    auto r = client_->Post("/api/lists", {{KEY_HEADER, ACCESS_TOKEN()}}, list.dump(),
                           "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Db conn = db();
    conn.run(
        "INSERT INTO sent(contact_id, list_id, company, email, subject, body, market, basis, ts) "
        "VALUES(1, 1, 'Firma A', 'anna@firma.pl', 'Oferta', 'Dzien dobry', 'PL', 'B2B', "
        "'2026-01-05T10:00:00+00:00')");
  }

  test::TempDir dir_;
  test::LoopbackServer server_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = 0;
};

TEST_F(SecurityTest, EveryApiRouteRefusesRequestsWithoutTheRightKey) {
  seed_data();
  const std::string before = database_digest();
  const std::string key = ACCESS_TOKEN();
  const std::string near = key.substr(0, key.size() - 1) + (key.back() == 'A' ? "B" : "A");
  struct Credentials {
    const char* what;
    std::string headers;
    std::string query;
  };
  const Credentials variants[] = {
      {"nothing", "", ""},
      {"a wrong key header", std::string(KEY_HEADER) + ": " + near + "\r\n", ""},
      {"the key with one character more", std::string(KEY_HEADER) + ": " + key + "x\r\n", ""},
      {"an empty key header", std::string(KEY_HEADER) + ":\r\n", ""},
      {"a wrong cookie", "Cookie: pellora_key=" + near + "\r\n", ""},
      {"the key under another cookie name", "Cookie: pellora=" + key + "\r\n", ""},
      {"a wrong t parameter", "", "?t=" + near},
      {"an empty t parameter", "", "?t="},
  };
  const std::string refusal = err("no_access_key");
  int checked = 0;
  for (const Route& route : route_table()) {
    if (!starts_with(route.path, "/api/")) continue;
    std::vector<std::string> methods = {route.method};
    if (route.method == "GET") methods.push_back("HEAD");
    for (const std::string& method : methods) {
      for (const Credentials& c : variants) {
        std::string path = concrete(route.path) + c.query;
        std::string reply = request(method, path, c.headers, "{}");
        SCOPED_TRACE(method + " " + path + " with " + c.what);
        ASSERT_EQ(status_of(reply), 403) << reply;
        if (method != "HEAD") {
          json body = json::parse(body_of(reply));
          EXPECT_EQ(body["ok"], false);
          EXPECT_EQ(body["error"], refusal);
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(database_digest(), before) << "a refused request changed the data";
  // The same walk with the key reaches the handlers: the refusals above were the guard's.
  std::string about = request("GET", "/api/about", key_header());
  EXPECT_EQ(status_of(about), 200) << about;
}

TEST_F(SecurityTest, EveryStateChangingRouteRefusesAForeignOrigin) {
  seed_data();
  const std::string before = database_digest();
  // Origin and Referer values a foreign page (or a sandboxed frame) can make its browser send.
  const std::string foreign[] = {
      "Origin: http://evil.example\r\n",
      "Origin: http://evil.example:5000\r\n",
      "Origin: null\r\n",
      "Origin: http://127.0.0.1.evil.example:" + std::to_string(port_) + "\r\n",
      "Origin: http://localhost:5001\r\n",
      "Origin: file://\r\n",
      "Origin: http://evil.example\r\nReferer: http://127.0.0.1:5000/\r\n",
      "Referer: http://evil.example/page.html\r\n",
      "Referer: not a url\r\n",
  };
  int checked = 0;
  for (const Route& route : route_table()) {
    if (!starts_with(route.path, "/api/") || !changes_state(route)) continue;
    for (const std::string& origin : foreign) {
      std::string path = concrete(route.path);
      std::string reply = request(route.method, path, key_header() + origin, "{}");
      SCOPED_TRACE(route.method + " " + path + " with " + origin);
      ASSERT_EQ(status_of(reply), 403) << reply;
      EXPECT_EQ(json::parse(body_of(reply))["error"],
                "Odrzucono zadanie z obcego zrodla (ochrona CSRF).");
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(database_digest(), before) << "a request from a foreign page changed the data";
  // The page's own origin passes: the refusals above were about the origin alone.
  std::string own =
      request("POST", "/api/settings", key_header() + "Origin: http://127.0.0.1:5000\r\n",
              "{\"theme\":\"dark\"}");
  EXPECT_EQ(status_of(own), 200) << own;
}

TEST_F(SecurityTest, EveryRouteRefusesAForeignHostEvenWithTheKey) {
  seed_data();
  const std::string port = std::to_string(port_);
  // A page that rebinds its own name to 127.0.0.1 makes the browser send its own name as Host.
  const std::string hostile[] = {
      "Host: rebind.example:" + port + "\r\n",
      "Host: 127.0.0.1.nip.io:" + port + "\r\n",
      "Host: localhost.evil:" + port + "\r\n",
      "Host: 127.0.0.1\r\n",
      "Host: 127.0.0.1:" + port + ".evil\r\n",
      "Host: [::1]:" + port + "\r\n",
      "Host:\r\n",
      "",  // no Host at all
  };
  int checked = 0;
  for (const Route& route : route_table()) {
    std::string path = concrete(route.path);
    for (const std::string& h : hostile) {
      std::string req = route.method + " " + path + " HTTP/1.1\r\n" + h + key_header() +
                        "Connection: close\r\nContent-Type: application/json\r\n" +
                        "Content-Length: 2\r\n\r\n{}";
      std::string reply = raw_exchange(port_, req);
      SCOPED_TRACE(route.method + " " + path + " with " + (h.empty() ? "no Host" : h));
      // An HTTP/1.1 request without Host is malformed before it is foreign.
      EXPECT_EQ(status_of(reply), h.empty() ? 400 : 403) << reply;
      EXPECT_EQ(reply.find(locations().DATA_DIR), std::string::npos);
      ++checked;
    }
    // An absolute-form request line naming another host, with our own Host header.
    std::string absolute = route.method + " http://rebind.example:" + port + path +
                           " HTTP/1.1\r\nHost: " + host() + "\r\n" + key_header() +
                           "Connection: close\r\nContent-Length: 2\r\n\r\n{}";
    EXPECT_EQ(status_of(raw_exchange(port_, absolute)), 403) << route.method << " " << path;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(SecurityTest, NoReplyLogLineOrStoredFileHoldsASecretInTheClear) {
  seed_data();
  const std::string smtp_pass = "Haslo-SMTP-7f3a9c21";
  const std::string api_key = "sk-test-KLUCZ-5b8e0d44aa";
  const std::string account_pass = "Konto-Haslo-91c2e6";
  json secrets = {{"smtp_pass", smtp_pass},
                  {"api_key", api_key},
                  {"smtp_user", "jan@firma.pl"},
                  {"smtp_host", "smtp.firma.pl"},
                  {"imap_host", "imap.firma.pl"}};
  auto saved = client_->Post("/api/settings", {{KEY_HEADER, ACCESS_TOKEN()}}, secrets.dump(),
                             "application/json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;
  {
    // An account as the account form stores it: the password protected at rest.
    Db conn = db();
    conn.run(
        "INSERT INTO accounts(label, smtp_host, smtp_user, smtp_pass, imap_host, created) "
        "VALUES('Biuro', 'smtp.firma.pl', 'biuro@firma.pl', ?1, 'imap.firma.pl', "
        "'2026-01-01T00:00:00+00:00')",
        encrypt_secret(account_pass));
  }
  // And one through the account form's own route, where the program has it.
  const std::string form_pass = "Formularz-Haslo-3d7c55";
  bool has_account_route = false;
  for (const Route& r : route_table())
    if (r.method == "POST" && r.path == "/api/accounts") has_account_route = true;
  if (has_account_route) {
    json account = {{"label", "Sprzedaz"},    {"smtp_host", "smtp.firma.pl"},
                    {"smtp_port", "465"},     {"smtp_user", "sprzedaz@firma.pl"},
                    {"smtp_pass", form_pass}, {"imap_host", "imap.firma.pl"},
                    {"imap_port", "993"},     {"from_name", "Dzial sprzedazy"}};
    auto r = client_->Post("/api/accounts", {{KEY_HEADER, ACCESS_TOKEN()}}, account.dump(),
                           "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Db conn = db();
    ASSERT_EQ(conn.scalar("SELECT COUNT(*) FROM accounts WHERE smtp_user = 'sprzedaz@firma.pl'"),
              1);
  }
  // The secrets really are stored, and readable by the program itself.
  invalidate_settings();
  ASSERT_EQ(get_settings()["smtp_pass"], smtp_pass);
  ASSERT_EQ(get_settings()["api_key"], api_key);
  auto backup = client_->Post("/api/backups/create", {{KEY_HEADER, ACCESS_TOKEN()}}, "{}",
                              "application/json");
  ASSERT_TRUE(backup);
  ASSERT_EQ(backup->status, 200) << backup->body;

  const std::vector<std::string> needles = {smtp_pass, api_key, account_pass, form_pass,
                                            ACCESS_TOKEN()};
  auto assert_clean = [&](const std::string& where, const std::string& text) {
    for (const std::string& n : needles)
      EXPECT_EQ(text.find(n), std::string::npos) << where << " holds the secret " << n;
  };

  std::vector<std::string> queries = {"", "?q=firma", "?from=2020-01-01&to=2030-01-01"};
  int reads = 0;
  for (const Route& route : route_table()) {
    if (route.method != "GET") continue;
    for (const std::string& q : queries) {
      for (long long id : {1LL, 2LL}) {
        std::string path = concrete(route.path, id) + q;
        std::string reply = request("GET", path, key_header());
        ASSERT_NE(status_of(reply), 0) << path;
        EXPECT_NE(status_of(reply), 500) << path << "\n" << reply;
        // The welcome page and the interface page carry no data; the key reached "/" via the
        // header, so a reply there is the page file (absent here).
        assert_clean("GET " + path, reply);
        ++reads;
      }
    }
  }
  EXPECT_GT(reads, 0);
  assert_clean("the disk log", read_all(locations().LOG_PATH));
  int files = 0;
  for (const std::string& folder : {locations().DATA_DIR, locations().BACKUP_DIR}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::string name = entry.path().filename().string();
      // The reopen shortcut is meant to carry the key; it holds no stored secret.
      std::string text = read_all(entry.path().string());
      for (const std::string& n : {smtp_pass, api_key, account_pass, form_pass})
        EXPECT_EQ(text.find(n), std::string::npos) << name << " holds the secret " << n;
      if (name != "Otworz_Pellora.url") {
        EXPECT_EQ(text.find(ACCESS_TOKEN()), std::string::npos) << name << " holds the key";
      }
      ++files;
    }
  }
  EXPECT_GE(files, 3);  // the database, the log and the backup at least
}

TEST_F(SecurityTest, OversizedChunkedAndMalformedBodiesAreRefusedWithoutChangingData) {
  seed_data();
  const std::string before = database_digest();
  // Routes that read a missing or unreadable body as an empty object by design.
  auto lenient = [](const std::string& path) {
    return starts_with(path, "/api/verify/") || starts_with(path, "/api/radar/") ||
           starts_with(path, "/api/discover/");
  };
  const std::string malformed[] = {
      "{",
      "{\"name\": \"Lista\",}",
      "[1, 2, 3]",
      "\"just text\"",
      "42",
      "{\"name\": \"x\"} trailing",
      std::string("{\"name\": \"\xff\xfe\"}"),
      "{\"name\": \"\\ud800\"}",
      std::string(100, '['),
  };
  int checked = 0;
  for (const Route& route : route_table()) {
    if (!starts_with(route.path, "/api/") || !changes_state(route)) continue;
    // The quit route reads no body: any request that passes the guards ends the process.
    if (route.path == "/api/quit") continue;
    const std::string path = concrete(route.path);
    SCOPED_TRACE(route.method + " " + path);

    std::string big = "{\"csv\": \"" + std::string(kBodyLimit + 10, 'x') + "\"}";
    std::string over = request(route.method, path, key_header(), big);
    EXPECT_EQ(status_of(over), 413) << over.substr(0, 300);
    EXPECT_FALSE(json::parse(body_of(over))["error"].get<std::string>().empty());

    std::string chunked = raw_exchange(
        port_, route.method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + key_header() +
                   "Connection: close\r\nContent-Type: application/json\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(status_of(chunked), 411) << chunked.substr(0, 300);
    EXPECT_FALSE(json::parse(body_of(chunked))["error"].get<std::string>().empty());

    // A DELETE names its target in the path, and a few actions take no body: there is no body
    // to refuse, and the digest below still shows that nothing changed.
    const bool takes_body = route.method != "DELETE" && !kNoBody.count(route.path);
    for (const std::string& body : malformed) {
      if (!takes_body) break;
      std::string reply = request(route.method, path, key_header(), body);
      int status = status_of(reply);
      SCOPED_TRACE("body " + body.substr(0, 40));
      EXPECT_NE(status, 500) << reply;
      if (!lenient(route.path)) {
        EXPECT_EQ(status, 400) << reply;
      }
      if (status >= 400) {
        json r = json::parse(body_of(reply));
        EXPECT_EQ(r["ok"], false);
        EXPECT_FALSE(r["error"].get<std::string>().empty());
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(database_digest(), before) << "a refused body changed the data";
  // The connection handling survived all of it.
  EXPECT_EQ(status_of(request("GET", "/api/about", key_header())), 200);
}

// A browser learns that its upload is too large from the declared length, at once: the server
// neither waits for a body that may never come nor reads gigabytes only to throw them away.
TEST_F(SecurityTest, ADeclaredLengthOverTheLimitIsRefusedBeforeTheBodyArrives) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Well under the library's 5-second read time-out, well over any real reply time.
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head = "POST /api/lists HTTP/1.1\r\nHost: " + host() + "\r\n" + key_header() +
                     "Content-Type: application/json\r\nContent-Length: 1000000000000\r\n\r\n{";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  std::string reply = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  EXPECT_EQ(status_of(reply), 413) << (n > 0 ? reply : "no reply within 2 s");
}

// Local abuse of the connection handling: idle connections, heads and bodies sent a line at a
// time. While they stay open, the page's requests must still be answered.
class SlowClientTest : public SecurityTest {
 protected:
  void TearDown() override {
    _set_http_max_connections(0);
    _set_http_request_deadline_ms(0);
  }
  // Starts the server again with other limits (0: the built-in ones).
  void restart(size_t max_connections, int deadline_ms) {
    server_.stop();
    _set_http_max_connections(max_connections);
    _set_http_request_deadline_ms(deadline_ms);
    ASSERT_EQ(server_.start(route_table(), kBodyLimit), "");
    port_ = server_.port();
  }
  std::string about() { return request("GET", "/api/about", key_header()); }
  std::string slow_head() {
    return "POST /api/settings HTTP/1.1\r\nHost: " + host() + "\r\n" + key_header();
  }
};

TEST_F(SlowClientTest, NormalRequestsAreAnsweredWhileIdleAndSlowConnectionsStayOpen) {
  // A deadline far beyond this test's run, so that no abusive connection is cut off early.
  restart(0, 600000);
  std::vector<std::unique_ptr<test::RawConnection>> idle, slow_heads, slow_bodies;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<test::RawConnection>(port_));
  for (int i = 0; i < 50; ++i) {
    slow_heads.push_back(std::make_unique<test::RawConnection>(port_));
    ASSERT_TRUE(slow_heads.back()->send(slow_head()));
  }
  for (int i = 0; i < 20; ++i) {
    slow_bodies.push_back(std::make_unique<test::RawConnection>(port_));
    ASSERT_TRUE(slow_bodies.back()->send(slow_head() +
                                         "Content-Type: application/json\r\n"
                                         "Content-Length: 1000\r\n\r\n{\"theme\": \""));
  }
  for (int round = 0; round < 20; ++round) {
    std::string reply = about();
    ASSERT_EQ(status_of(reply), 200) << "round " << round << "\n" << reply;
    // The slow ones go on trickling between the normal requests.
    for (auto& c : slow_heads) c->send("X-Round-" + std::to_string(round) + ": 1\r\n");
    for (auto& c : slow_bodies) c->send("d");
  }
  // Everything was answered while all of them were still open.
  for (auto* group : {&idle, &slow_heads, &slow_bodies})
    for (auto& c : *group) EXPECT_TRUE(c->open_and_silent());
  invalidate_settings();
  EXPECT_EQ(get_settings()["theme"], "light");
}

TEST_F(SlowClientTest, ARequestNotSentInTimeIsAnswered408AndClosed) {
  restart(0, 300);
  test::RawConnection head_only(port_), body_short(port_), silent(port_);
  ASSERT_TRUE(head_only.send(slow_head()));
  ASSERT_TRUE(body_short.send(slow_head() + "Content-Length: 100\r\n\r\n{\"theme\""));
  for (test::RawConnection* c : {&head_only, &body_short, &silent}) {
    std::string reply = c->read_to_end();  // returns once the server closes
    EXPECT_EQ(status_of(reply), 408) << reply;
  }
  EXPECT_EQ(status_of(about()), 200);
  invalidate_settings();
  EXPECT_EQ(get_settings()["theme"], "light");
}

TEST_F(SlowClientTest, WhenFullTheConnectionIdleLongestMakesRoom) {
  restart(8, 0);
  std::vector<std::unique_ptr<test::RawConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<test::RawConnection>(port_));
    // Each one sends a byte, so that their order of last activity is known.
    ASSERT_TRUE(idle.back()->send("G"));
    ASSERT_EQ(status_of(about()), 200) << i;  // answered on the ninth connection
  }
  // The first ones made room for the normal requests; the newest is still there.
  EXPECT_EQ(idle.front()->read_to_end(), "");
  EXPECT_TRUE(idle.back()->open_and_silent());
}

}  // namespace
}  // namespace pellora
