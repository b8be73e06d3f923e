// The HTTP layer as a browser meets it: the real server on an ephemeral loopback port with the
// program's route table, guards and hardening.
#include "app/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/gateway.h"
#include "app/routes.h"
#include "core/paths.h"
#include "harness/loopback.h"
#include "harness/loopback_server.h"
#include "harness/temp_dir.h"
#include "storage/db.h"
#include "storage/db_internal.h"
#include "storage/kept_db.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace pellora {
namespace {

class ServerFixture : public ::testing::Test {
 protected:
  void start(const std::vector<Route>& routes, size_t max_body = MAX_BODY_BYTES) {
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    test::use_locations_in(dir_);
    init_db();
    ASSERT_EQ(server_.start(routes, max_body), "");
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
  }
  httplib::Headers key() { return {{"X-Pellora-Key", ACCESS_TOKEN()}}; }
  std::string log_text() {
    std::ifstream f(locations().LOG_PATH);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }

  test::TempDir dir_;
  test::LoopbackServer server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServerFixture, EveryReplyNamesTheServerAndApiRefusalsAreJson) {
  start(route_table());
  auto denied = client_->Get("/api/state");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 403);
  EXPECT_EQ(denied->get_header_value("Server"), "Pellora");
  EXPECT_EQ(json::parse(denied->body)["ok"], false);
  auto ok = client_->Get("/api/about", key());
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Server"), "Pellora");
  auto head = client_->Head("/api/about", key());
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  auto missing = client_->Get("/api/no-such-route", key());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(json::parse(missing->body)["error"], "Not found: /api/no-such-route");
}

TEST_F(ServerFixture, PageIsServedAfterTheRedirectAndMissingPageIsNotFound) {
  start(route_table());
  auto redirect = client_->Get(("/?t=" + ACCESS_TOKEN()).c_str());
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->get_header_value("Location"), "/");
  httplib::Headers cookie = {{"Cookie", "pellora_key=" + ACCESS_TOKEN()}};
  EXPECT_EQ(client_->Get("/", cookie)->status, 404);  // no page file in this folder yet
  std::ofstream(path_join(locations().BUNDLE_DIR, locations().INDEX_FILE))
      << "<title>Pellora</title>";
  auto page = client_->Get("/", cookie);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<title>Pellora</title>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(ServerFixture, RefusedBodiesLeaveTheSettingsUnchanged) {
  start(route_table(), /*max_body=*/4096);
  struct Case {
    const char* what;
    std::string body;
    httplib::Headers extra;
    int status;
  };
  const Case cases[] = {
      {"not JSON", "{\"theme\": \"dark\"", {}, 400},
      {"JSON array", "[\"theme\", \"dark\"]", {}, 400},
      {"over the size limit",
       "{\"theme\": \"dark\", \"footer\": \"" + std::string(5000, 'x') + "\"}",
       {},
       413},
  };
  for (const Case& c : cases) {
    auto r = client_->Post("/api/settings", key(), c.body, "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    json reply = json::parse(r->body);
    EXPECT_EQ(reply["ok"], false) << c.what;
    EXPECT_FALSE(reply["error"].get<std::string>().empty()) << c.what;
  }
  // A chunked body would slip past the length limit: refused before it is read.
  httplib::Client raw("127.0.0.1", server_.port());
  auto chunked = raw.Post(
      "/api/settings", key(),
      [](size_t, httplib::DataSink& sink) {
        sink.write("{\"theme\": \"dark\"}", 17);
        sink.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 411);
  invalidate_settings();
  EXPECT_EQ(get_settings()["theme"], "light");
  EXPECT_EQ(get_settings()["footer"], "");
  // And a proper request still works afterwards.
  EXPECT_EQ(
      client_->Post("/api/settings", key(), "{\"theme\":\"dark\"}", "application/json")->status,
      200);
  EXPECT_EQ(get_settings()["theme"], "dark");
}

TEST_F(ServerFixture, ForeignOriginNeverReachesTheHandler) {
  start(route_table());
  httplib::Headers h = key();
  h.emplace("Origin", "http://evil.example");
  auto r = client_->Post("/api/settings", h, "{\"theme\":\"dark\"}", "application/json");
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(get_settings()["theme"], "light");
}

TEST_F(ServerFixture, HandlerFailureGivesStatus500AndALogLineWithoutLeakingIntoHeaders) {
  std::vector<Route> routes = {
      {"GET", "/api/boom",
       [](const Request&) -> Reply { throw std::runtime_error("disk on fire\r\nX-Injected: 1"); }},
      {"GET", "/api/lists/{lid}",
       [](const Request& r) {
         return Reply::ok({{"lid", r.path_id(0)}});
       }},
  };
  start(routes);
  auto r = client_->Get("/api/boom", key());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_FALSE(r->has_header("X-Injected"));
  EXPECT_FALSE(r->has_header("EXCEPTION_WHAT"));
  EXPECT_NE(log_text().find("blad obslugi GET /api/boom: disk on fire"), std::string::npos);
  EXPECT_EQ(json::parse(client_->Get("/api/lists/42", key())->body)["lid"], 42);
  EXPECT_EQ(client_->Get("/api/lists/4x", key())->status, 404);
  EXPECT_EQ(client_->Get("/api/lists/", key())->status, 404);
}

TEST_F(ServerFixture, SecondBindOnTheSamePortReportsAddressInUse) {
  start(route_table());
  HttpServer second(route_table());
  std::string error;
  EXPECT_FALSE(second.bind("127.0.0.1", server_.port(), error));
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

using test::raw_exchange;

TEST_F(ServerFixture, ForeignHostNamesSeeNothingNotEvenTheWelcomePage) {
  start(route_table());
  const std::string port = std::to_string(server_.port());
  const std::string requests[] = {
      "GET / HTTP/1.1\r\nHost: rebind.example:" + port + "\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1.nip.io:" + port + "\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\n",
      "GET http://rebind.example/ HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
  };
  for (const std::string& req : requests) {
    std::string reply = raw_exchange(server_.port(), req);
    EXPECT_EQ(reply.rfind("HTTP/1.1 403", 0), 0u) << req << "\n" << reply;
    EXPECT_EQ(reply.find(locations().DATA_DIR), std::string::npos) << req;
  }
  std::string own = raw_exchange(server_.port(), "GET / HTTP/1.1\r\nHost: localhost:" + port +
                                                     "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(own.find(locations().DATA_DIR), std::string::npos);  // the welcome page
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

using test::raw_exchange;

int status_of(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(reply.c_str() + 9);
}

std::string body_of(const std::string& reply) {
  size_t p = reply.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

class FrontTest : public ServerFixture {
 protected:
  std::string host_line() const {
    return "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  }
  std::string key_line() const { return std::string(KEY_HEADER) + ": " + ACCESS_TOKEN() + "\r\n"; }
  // A POST with the given extra header lines; Content-Length is not added.
  std::string post(const std::string& path, const std::string& headers, const std::string& body) {
    return raw_exchange(server_.port(), "POST " + path + " HTTP/1.1\r\n" + host_line() +
                                            key_line() + "Connection: close\r\n" + headers +
                                            "\r\n" + body);
  }
  std::string length(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
};

// Bodies nested a hundred thousand levels deep, in the members that used to overflow the stack
// when written back as text; each must be refused and the server must go on answering.
TEST_F(FrontTest, DeeplyNestedBodiesAreRefusedAndTheServerLives) {
  start(route_table());
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::pair<const char*, const char*> cases[] = {
      {"/api/settings", "lang"},           {"/api/lists", "name"},
      {"/api/lists/1/template", "footer"}, {"/api/accounts/test", "smtp_host"},
      {"/api/verify/start", "list_id"},  // a route that reads a bad body as {} refuses it too
  };
  for (const auto& [path, member] : cases) {
    std::string body = std::string("{\"") + member + "\":" + deep + "}";
    std::string reply = post(path, length(body), body);
    EXPECT_EQ(status_of(reply), 400) << path << "\n" << reply.substr(0, 300);
    EXPECT_NE(body_of(reply).find("nested too deeply"), std::string::npos) << path;
  }
  EXPECT_EQ(client_->Get("/api/about", key())->status, 200);
  EXPECT_EQ(get_settings()["lang"], "en");  // the default, untouched
}

// Framings that make a request's end ambiguous (the ground of request smuggling) or that the
// message syntax forbids. None may reach the handler.
TEST_F(FrontTest, HostileFramingsAreRefusedWith400) {
  start(route_table());
  const std::string body = "{\"theme\":\"dark\"}";
  const std::string len = std::to_string(body.size());
  struct Case {
    const char* what;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"space before the colon", "Transfer-Encoding : chunked\r\n" + length(body), 400},
      {"two different lengths", length(body) + "Content-Length: 3\r\n", 400},
      {"a list of different lengths", "Content-Length: " + len + ", 3\r\n", 400},
      {"a signed length", "Content-Length: +" + len + "\r\n", 400},
      {"a hexadecimal length", "Content-Length: 0x10\r\n", 400},
      {"an empty length", "Content-Length:\r\n", 400},
      {"two Host fields", host_line() + length(body), 400},
      {"a folded field", length(body) + "X-Note: a\r\n b\r\n", 400},
      {"a field without colon", length(body) + "X-Note\r\n", 400},
      {"a control character in a value",
       length(body) + "X-Note: a\x01"
                      "b\r\n",
       400},
      {"a bare carriage return in a value", length(body) + "X-Note: a\rb\r\n", 400},
      {"length and transfer coding together", length(body) + "Transfer-Encoding: chunked\r\n", 400},
      {"a transfer coding", "Transfer-Encoding: chunked\r\n", 411},
  };
  for (const Case& c : cases) {
    std::string reply = post("/api/settings", c.headers, body);
    EXPECT_EQ(status_of(reply), c.status) << c.what << "\n" << reply;
    EXPECT_EQ(json::parse(body_of(reply), nullptr, false).value("ok", true), false) << c.what;
  }
  const std::string bad_lines[] = {
      "POST  /api/settings HTTP/1.1\r\n",  "POST /api/settings  HTTP/1.1\r\n",
      "POST /api/settings HTTP/1.1 x\r\n", "POST /api/settings http/1.1\r\n",
      "PO\"ST /api/settings HTTP/1.1\r\n", "POST /api/set\x7ftings HTTP/1.1\r\n",
      "POST /api/settings%0 HTTP/1.1\r\n", "POST /api/settings%00 HTTP/1.1\r\n",
  };
  for (const std::string& line : bad_lines) {
    std::string reply = raw_exchange(
        server_.port(), line + host_line() + key_line() + length(body) + "\r\n" + body);
    EXPECT_EQ(status_of(reply), 400) << line << reply;
  }
  std::string v2 = raw_exchange(server_.port(), "POST /api/settings HTTP/2.0\r\n" + host_line() +
                                                    key_line() + length(body) + "\r\n" + body);
  EXPECT_EQ(status_of(v2), 505) << v2;
  EXPECT_EQ(get_settings()["theme"], "light") << "a refused request reached the handler";
  // The same length written twice is one length; the request goes through.
  EXPECT_EQ(status_of(post("/api/settings", "Content-Length: " + len + ", " + len + "\r\n", body)),
            200);
  EXPECT_EQ(get_settings()["theme"], "dark");
}

TEST_F(FrontTest, ABodyWithoutLengthIsEmptyAndAnyDeclaredTypeIsReadAsJson) {
  start(route_table(), /*max_body=*/64 * 1024);
  // No Content-Length and no body: an empty body, answered at once.
  std::string empty = post("/api/settings", "", "");
  EXPECT_EQ(status_of(empty), 200) << empty;
  EXPECT_EQ(json::parse(body_of(empty))["ok"], true);
  // A JSON body declared as a form, larger than a form limit would allow.
  const std::string footer(20000, 'f');
  const std::string form_body = "{\"footer\": \"" + footer + "\"}";
  std::string form =
      post("/api/settings",
           "Content-Type: application/x-www-form-urlencoded\r\n" + length(form_body), form_body);
  EXPECT_EQ(status_of(form), 200) << form.substr(0, 300);
  EXPECT_EQ(get_settings()["footer"], footer);
  // Over the real limit, whatever the type: the text names that limit.
  const std::string big = "{\"footer\": \"" + std::string(70 * 1024, 'g') + "\"}";
  for (const char* type : {"application/json", "application/x-www-form-urlencoded", "text/plain"}) {
    std::string reply =
        post("/api/settings", std::string("Content-Type: ") + type + "\r\n" + length(big), big);
    EXPECT_EQ(status_of(reply), 413) << type;
    EXPECT_NE(body_of(reply).find("(over 65536 bytes)"), std::string::npos) << body_of(reply);
  }
  EXPECT_EQ(get_settings()["footer"], footer);
}

TEST_F(FrontTest, ABodyAnnouncedWithExpectContinueIsInvitedThenRead) {
  start(route_table());
  test::RawConnection c(server_.port());
  const std::string body = "{\"theme\":\"dark\"}";
  ASSERT_TRUE(c.send("POST /api/settings HTTP/1.1\r\n" + host_line() + key_line() +
                     "Expect: 100-continue\r\n" + length(body) + "\r\n"));
  EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.send(body));
  std::string reply = c.read_to_end();
  EXPECT_EQ(status_of(reply), 200) << reply;
  EXPECT_EQ(get_settings()["theme"], "dark");
  // Refused by a guard: no invitation, the refusal at once.
  test::RawConnection foreign(server_.port());
  ASSERT_TRUE(foreign.send("POST /api/settings HTTP/1.1\r\n" + host_line() +
                           "Expect: 100-continue\r\n" + length(body) + "\r\n"));
  EXPECT_EQ(status_of(foreign.read_to_end()), 403);
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

// Another program holds the database file longer than the busy wait: the route says so in the
// interface language, the detail goes to the disk log, and nothing of the write stays behind.
TEST_F(ServerFixture, ADatabaseHeldElsewhereGivesAPlainTextAndLeavesNoHalfDoneWrite) {
  start(route_table());
  ASSERT_EQ(client_->Post("/api/settings", key(), "{\"lang\":\"pl\"}", "application/json")->status,
            200);
  ASSERT_EQ(get_settings()["lang"], "pl");
  _set_db_busy_timeout_ms(100);
  struct Holder {
    const char* what;
    std::vector<std::string> statements;
    bool refused;
  };
  // An exclusive lock refuses the first write. A reader in an open transaction no longer holds
  // up a writer (the file uses the write-ahead log): the import goes through, and the reader
  // goes on seeing the file as it was when it began.
  const Holder holders[] = {
      {"exclusive lock", {"PRAGMA locking_mode = EXCLUSIVE", "BEGIN EXCLUSIVE"}, true},
      {"open read", {"BEGIN", "SELECT count(*) FROM lists"}, false},
  };
  const json list = {{"name", "Targi"},
                     {"market", "PL"},
                     {"source", "targi"},
                     {"csv", "email\na@firma.pl\nb@firma.pl\n"}};
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.what);
    {
      // Another program can take the file for itself only while this process has no
      // connection open, so the kept ones are closed first.
      close_kept_connections();
      Db other = db();
      for (const std::string& sql : h.statements) other.exec(sql);
      auto r = client_->Post("/api/lists", key(), list.dump(), "application/json");
      ASSERT_TRUE(r);
      if (h.refused) {
        EXPECT_EQ(r->status, 503) << r->body;
        EXPECT_EQ(json::parse(r->body),
                  json({{"ok", false},
                        {"error",
                         "Baza danych jest zajeta: inny program trzyma plik pellora.db. Zamknij go "
                         "i sprobuj ponownie."},
                        {"error_kod", "db_busy"}}));
      } else {
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(other.scalar("SELECT count(*) FROM contacts"), 0);
      }
      other.exec("ROLLBACK");
    }
    Db conn = db();
    EXPECT_EQ(conn.scalar("SELECT count(*) FROM lists"), h.refused ? 0 : 1);
    EXPECT_EQ(conn.scalar("SELECT count(*) FROM contacts"), h.refused ? 0 : 2);
    conn.exec("DELETE FROM contacts; DELETE FROM lists;");
  }
  EXPECT_NE(log_text().find("blad obslugi POST /api/lists: exec: database is locked"),
            std::string::npos);
  // Once the other program lets go, the same request goes through.
  auto r = client_->Post("/api/lists", key(), list.dump(), "application/json");
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(db().scalar("SELECT count(*) FROM contacts"), 2);
  _set_db_busy_timeout_ms(DB_BUSY_TIMEOUT_MS);
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

// Requests whose bodies are read after the guards pass go back and forth between the reading
// thread and the workers twice; under concurrency none of them may be lost on the way.
TEST_F(FrontTest, ConcurrentRequestsWithBodiesAreAllAnswered) {
  start(route_table());
  constexpr int kThreads = 16;
  constexpr int kEach = 40;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string body =
            "{\"footer\": \"thread " + std::to_string(t) + " request " + std::to_string(i) + "\"}";
        if (status_of(post("/api/settings", length(body), body)) == 200) ++answered;
        if (status_of(raw_exchange(server_.port(), "GET /api/about HTTP/1.1\r\n" + host_line() +
                                                       key_line() + "\r\n")) == 200)
          ++answered;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered.load(), kThreads * kEach * 2);
}

}  // namespace
}  // namespace pellora
