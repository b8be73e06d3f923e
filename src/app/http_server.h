// The HTTP front: one thread reads the requests of all connections (each request within a
// deadline, the number of open connections capped), 8 workers run the guards and the route
// handlers, and the replies are written back by the reading thread. One request per connection.
// One instance per process; stop() may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/routes.h"

namespace pellora {

// Requests with a larger body are refused (a CSV of a million rows fits well below it).
inline constexpr size_t MAX_BODY_BYTES = 256u * 1024u * 1024u;

class HttpServer {
 public:
  explicit HttpServer(const std::vector<Route>& routes, size_t max_body = MAX_BODY_BYTES);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0: any free port). On failure returns false and sets `error` to the
  // operating system's text (for example "Address already in use").
  bool bind(const std::string& host, int port, std::string& error);
  int port() const { return port_; }
  // Serves until stop(); returns false when the server ended by an error.
  bool listen();
  void stop();
  // Short description of the server for the about reply.
  static std::string kind_name();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace pellora
