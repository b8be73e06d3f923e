// The HTTP layer as a browser meets it: the real server on an ephemeral loopback port with the
// program's route table, guards and hardening.
#include "app/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "app/gateway.h"
#include "app/routes.h"
#include "core/paths.h"
#include "harness/loopback.h"
#include "harness/loopback_server.h"
#include "harness/temp_dir.h"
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
