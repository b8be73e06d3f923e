// The program's HTTP server with a given route table on a free loopback port, serving on a
// thread of its own from start() until stop() or destruction.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/http_server.h"

namespace pellora::test {

class LoopbackServer {
 public:
  ~LoopbackServer() { stop(); }

  // "" once the server answers, else why it does not.
  std::string start(const std::vector<Route>& routes, size_t max_body = MAX_BODY_BYTES) {
    server_ = std::make_unique<HttpServer>(routes, max_body);
    std::string error;
    if (!server_->bind("127.0.0.1", 0, error)) return "cannot bind: " + error;
    thread_ = std::thread([this] { server_->listen(); });
    httplib::Client probe("127.0.0.1", port());
    for (int i = 0; i < 200; ++i) {
      if (probe.Get("/favicon.ico")) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "server did not come up";
  }
  void stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return server_->port(); }
  HttpServer& server() { return *server_; }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

}  // namespace pellora::test
