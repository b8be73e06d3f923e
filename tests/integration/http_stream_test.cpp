// Streamed replies through the real server on an ephemeral loopback port: whole and in order
// beyond any buffer, the same bytes and length for small bodies and HEAD, a cut connection when
// the producer fails midway, and workers freed when a client reads slowly or goes away.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/gateway.h"
#include "app/http_server.h"
#include "app/routes.h"
#include "harness/loopback.h"
#include "harness/loopback_server.h"
#include "harness/temp_dir.h"
#include "storage/schema.h"

namespace pellora {
namespace {

// Line i of a generated body: its number, so any lost, repeated or reordered piece shows.
std::string line(long i) { return "line " + std::to_string(i) + " of the streamed body\n"; }

std::string lines(long n) {
  std::string all;
  for (long i = 0; i < n; ++i) all += line(i);
  return all;
}

// How far a producer got, shared with the test.
struct Progress {
  std::atomic<unsigned long long> produced{0};
  std::atomic<int> running{0};
  std::atomic<int> finished{0};
};

// Counts a producer in and out, whichever way it leaves.
struct Running {
  explicit Running(Progress& p) : p_(p) { ++p_.running; }
  ~Running() {
    --p_.running;
    ++p_.finished;
  }
  Progress& p_;
};

Handler lines_route(long n, std::shared_ptr<Progress> progress = nullptr, long fail_at = -1) {
  return [=](const Request&) {
    return Reply::streamed("text/plain; charset=utf-8", [=](BodyWriter& w) {
      std::unique_ptr<Running> mark;
      if (progress) mark = std::make_unique<Running>(*progress);
      for (long i = 0; i < n; ++i) {
        if (i == fail_at) throw std::runtime_error("the data went away");
        std::string l = line(i);
        w.write(l);
        if (progress) progress->produced += l.size();
      }
    });
  };
}

// The body of a raw chunked reply, and whether its last chunk arrived.
std::pair<std::string, bool> dechunk(const std::string& reply) {
  size_t pos = reply.find("\r\n\r\n");
  if (pos == std::string::npos) return {"", false};
  pos += 4;
  std::string body;
  for (;;) {
    size_t eol = reply.find("\r\n", pos);
    if (eol == std::string::npos) return {body, false};
    size_t size = std::stoul(reply.substr(pos, eol - pos), nullptr, 16);
    if (size == 0) return {body, reply.compare(eol, 4, "\r\n\r\n") == 0};
    if (eol + 2 + size + 2 > reply.size()) return {body, false};
    body.append(reply, eol + 2, size);
    pos = eol + 2 + size + 2;
  }
}

// Polls `done` until it holds, for at most ten seconds.
template <typename F>
bool wait_for(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class StreamTest : public ::testing::Test {
 protected:
  void start(const std::vector<Route>& routes) {
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    test::use_locations_in(dir_);
    init_db();
    std::vector<Route> all = routes;
    all.push_back({"GET", "/favicon.ico", [](const Request&) { return Reply::text("icon"); }});
    ASSERT_EQ(server_.start(all), "");
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
    client_->set_default_headers({{"X-Pellora-Key", ACCESS_TOKEN()}});
  }
  std::string request(const std::string& method, const std::string& path) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
           "\r\nX-Pellora-Key: " + ACCESS_TOKEN() + "\r\n\r\n";
  }

  test::TempDir dir_;
  test::LoopbackServer server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(StreamTest, BodiesOfManyPiecesArriveWholeAndInOrderAndSmallOnesKeepTheirLength) {
  // 300 000 lines are about 10 MB: well over a hundred pieces of the writer's buffer.
  struct Case {
    long lines;
    bool chunked;
  } cases[] = {{0, false}, {1, false}, {500, false}, {300000, true}};
  std::vector<Route> routes;
  for (const Case& c : cases)
    routes.push_back({"GET", "/lines" + std::to_string(c.lines), lines_route(c.lines)});
  start(routes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    auto r = client_->Get("/lines" + std::to_string(c.lines));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, lines(c.lines));
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->has_header("Content-Length"), !c.chunked);
    EXPECT_EQ(r->get_header_value("Transfer-Encoding"), c.chunked ? "chunked" : "");
    // HEAD gives the length the body has, and no body.
    std::string head =
        test::raw_exchange(server_.port(), request("HEAD", "/lines" + std::to_string(c.lines)));
    EXPECT_NE(head.find("Content-Length: " + std::to_string(lines(c.lines).size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  }
}

TEST_F(StreamTest, AFailureBeforeTheFirstPieceIsAnErrorReplyAndAfterItCutsTheConnection) {
  start({{"GET", "/early", lines_route(1000, nullptr, 3)},
         {"GET", "/late", lines_route(300000, nullptr, 200000)},
         {"GET", "/fine", lines_route(10)}});
  auto early = client_->Get("/early");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 500);
  EXPECT_NE(early->body.find("the data went away"), std::string::npos);

  // The client must not take a cut reply for a whole one: no last chunk arrives.
  std::string late = test::raw_exchange(server_.port(), request("GET", "/late"));
  EXPECT_NE(late.find("Transfer-Encoding: chunked"), std::string::npos);
  auto [body, complete] = dechunk(late);
  EXPECT_FALSE(complete);
  // What did arrive is the start of the body, unchanged; nothing from past the failure.
  EXPECT_GT(body.size(), lines(100000).size());
  EXPECT_EQ(body, lines(300000).substr(0, body.size()));
  EXPECT_EQ(body.find(line(200000)), std::string::npos);
  auto via_library = client_->Get("/late");
  EXPECT_FALSE(via_library && via_library->status == 200 &&
               via_library->body.size() == lines(300000).size());

  auto fine = client_->Get("/fine");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->body, lines(10));
}

TEST_F(StreamTest, ASlowReaderHoldsBackTheProducerInsteadOfFillingMemory) {
  auto progress = std::make_shared<Progress>();
  const long n = 3000000;  // about 110 MB
  start({{"GET", "/big", lines_route(n, progress)}});
  test::RawConnection conn(server_.port());
  ASSERT_TRUE(conn.send(request("GET", "/big")));
  // Reading in small pieces, the reply never runs far ahead of what was read: what the
  // producer made beyond it fits in the socket buffers and one piece of the writer.
  constexpr unsigned long long kAhead = 24ull * 1024 * 1024;
  std::string all;
  unsigned long long worst_ahead = 0;
  char buf[2048];
  for (long got; (got = conn.read_some(buf, sizeof buf)) > 0;) {
    all.append(buf, static_cast<size_t>(got));
    unsigned long long made = progress->produced.load();
    if (made > all.size()) worst_ahead = std::max(worst_ahead, made - all.size());
  }
  EXPECT_LT(worst_ahead, kAhead);
  auto [body, complete] = dechunk(all);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(body == lines(n)) << "body of " << body.size() << " bytes differs";
}

TEST_F(StreamTest, ClientsThatLeaveMidwayFreeTheirWorkers) {
  auto progress = std::make_shared<Progress>();
  const long n = 3000000;
  start({{"GET", "/big", lines_route(n, progress)}, {"GET", "/fine", lines_route(10)}});
  // More clients than there are workers: each leaves after the first bytes of its reply.
  constexpr int kClients = 12;
  for (int i = 0; i < kClients; ++i) {
    test::RawConnection conn(server_.port());
    ASSERT_TRUE(conn.send(request("GET", "/big")));
    std::string head = conn.read_until("\r\n\r\n");
    ASSERT_NE(head.find("200 OK"), std::string::npos);
    conn.close();
  }
  ASSERT_TRUE(wait_for([&] { return progress->finished.load() == kClients; }))
      << "producers still running: " << progress->running.load();
  EXPECT_EQ(progress->running.load(), 0);
  // Nowhere near the whole body was made for any of them.
  EXPECT_LT(progress->produced.load(),
            static_cast<unsigned long long>(kClients) * lines(n).size() / 4);
  auto fine = client_->Get("/fine");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->body, lines(10));
}

}  // namespace
}  // namespace pellora
