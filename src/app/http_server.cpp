#include "app/http_server.h"

#include <httplib.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/gateway.h"
#include "core/disk_log.h"
#include "core/text.h"

namespace pellora {

namespace {

constexpr int kWorkers = 8;
constexpr int kListenQueue = 128;

// "/api/lists/{lid}" -> "/api/lists/([0-9]+)": literal characters escaped, {name} as digits.
std::string route_regex(const std::string& path) {
  std::string re;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '{') {
      size_t end = path.find('}', i);
      if (end != std::string::npos) {
        re += "([0-9]+)";
        i = end;
        continue;
      }
    }
    if (std::strchr(".^$|()[]*+?\\{}", c)) re += '\\';
    re += c;
  }
  return re;
}

Request to_request(const httplib::Request& r) {
  Request req;
  req.method = r.method;
  req.path = r.path;
  req.body = r.body;
  req.remote_addr = r.remote_addr;
  for (const auto& [k, v] : r.params) req.query.emplace(k, v);  // keeps the first value
  for (const auto& [k, v] : r.headers) req.headers.emplace(k, v);
  for (size_t i = 1; i < r.matches.size(); ++i) req.path_params.push_back(r.matches[i].str());
  return req;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (!f && !f.eof()) return false;
  out = ss.str();
  return true;
}

void send_reply(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (!reply.file_path.empty()) {
    std::string content;
    if (!read_file(reply.file_path, content)) {
      res.status = 404;
      res.set_content("Not found", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(content, reply.content_type);
    return;
  }
  res.set_content(reply.body, reply.content_type);
}

bool is_api(const std::string& path) { return path.rfind("/api/", 0) == 0; }

std::string too_large_text(size_t max_body) {
  return "The request is too large (over " + std::to_string(max_body) +
         " bytes) and was refused. Split the file into smaller parts.";
}

void json_error(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(Reply::error(text, status).body, "application/json");
}

}  // namespace

struct HttpServer::Impl {
  httplib::Server server;
  socket_t listen_socket = INVALID_SOCKET;
};

HttpServer::HttpServer(const std::vector<Route>& routes, size_t max_body)
    : impl_(std::make_unique<Impl>()) {
  httplib::Server& s = impl_->server;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  s.set_default_headers({{"Server", "Pellora"}});
  // Without it every reply waits for the client's delayed ACK (about 40 ms).
  s.set_tcp_nodelay(true);
  // One request per connection: a body left unread by a refusing guard can never be parsed as a
  // second request, and idle keep-alive connections cannot occupy the workers.
  s.set_keep_alive_max_count(1);
  s.set_payload_max_length(max_body);
  // The library's default is SO_REUSEPORT, which lets a second copy of the program bind the same
  // port and silently share the requests with the first. SO_REUSEADDR alone still allows a quick
  // restart over connections in TIME_WAIT but refuses a second listener.
  s.set_socket_options([impl = impl_.get()](socket_t sock) {
    impl->listen_socket = sock;
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&yes), sizeof(yes));
#ifdef TCP_DEFER_ACCEPT
    // A connection is handed to a worker only once it has sent something: a browser's idle
    // preconnects or a port scan can then not hold all workers for the read time-out.
    int defer_seconds = 30;
    setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof(defer_seconds));
#endif
  });

  s.set_pre_routing_handler([this, max_body](const httplib::Request& r, httplib::Response& res) {
    Request req = to_request(r);
    std::optional<Reply> refusal = _host_guard(req, port_);
    if (!refusal) refusal = _access_guard(req);
    if (!refusal) refusal = _csrf_guard(req);
    // Chunked bodies would bypass the body-size limit; the page never sends them.
    if (!refusal && r.has_header("Transfer-Encoding"))
      refusal = Reply::error(
          "Chunked request bodies are not accepted; send the body with a Content-Length.", 411);
    // Refused from the declared length at once: the body is then never read (the connection
    // closes after this reply), instead of being read to the end only to be thrown away.
    if (!refusal && r.has_header("Content-Length")) {
      auto declared = parse_int(r.get_header_value("Content-Length"));
      if (!declared || *declared < 0 || static_cast<unsigned long long>(*declared) > max_body)
        refusal = Reply::error(too_large_text(max_body), 413);
    }
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    send_reply(*refusal, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  for (const Route& route : routes) {
    Handler handler = route.handler;
    std::string path = route.path;
    auto adapter = [handler, path](const httplib::Request& r, httplib::Response& res) {
      Reply reply;
      try {
        reply = handler(to_request(r));
      } catch (const HttpError& e) {
        reply = e.reply;
      }
      send_reply(reply, res);
    };
    std::string pattern = route_regex(route.path);
    if (route.method == "GET")
      s.Get(pattern, adapter);
    else if (route.method == "POST")
      s.Post(pattern, adapter);
    else if (route.method == "DELETE")
      s.Delete(pattern, adapter);
    else if (route.method == "PUT")
      s.Put(pattern, adapter);
  }

  s.set_exception_handler([](const httplib::Request& r, httplib::Response& res,
                             std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log_to_disk("blad obslugi " + r.method + " " + r.path + ": " + what);
    json_error(
        res, 500,
        "Unexpected error while handling " + r.path + ": " + what + " (details in pellora.log)");
  });

  // Library replies (no route, body too large, bad request line) get a readable text; replies
  // built by our handlers already carry one and are left alone.
  s.set_error_handler(httplib::Server::HandlerWithResponse(
      [max_body](const httplib::Request& r, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string text;
        switch (res.status) {
          case 404:
            text = "Not found: " + r.path;
            break;
          case 405:
            text = "Method not allowed: " + r.method + " " + r.path;
            break;
          case 413:
            text = "The request is too large (over " + std::to_string(max_body) +
                   " bytes) and was refused. Split the file into smaller parts.";
            break;
          case 414:
            text = "The request address is too long.";
            break;
          default:
            text = "The request could not be handled (status " + std::to_string(res.status) + ").";
        }
        if (is_api(r.path) || res.status == 413)
          json_error(res, res.status, text);
        else
          res.set_content(text, "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
}

HttpServer::~HttpServer() = default;

bool HttpServer::bind(const std::string& host, int port, std::string& error) {
  errno = 0;
  if (port == 0) {
    int p = impl_->server.bind_to_any_port(host);
    if (p > 0) {
      port_ = p;
      widen_listen_queue();
      return true;
    }
  } else if (impl_->server.bind_to_port(host, port)) {
    port_ = port;
    widen_listen_queue();
    return true;
  }
  int e = errno;
  error = e ? std::strerror(e) : "cannot bind " + host + ":" + std::to_string(port);
  return false;
}

// The library listens with a queue of 5. With one request per connection, a page that opens a
// dozen connections at once overflows it, and each dropped connection waits a second for the
// client's retry. Listening again on the bound socket only changes the queue length (on
// Windows a second listen() is accepted and changes nothing).
void HttpServer::widen_listen_queue() {
  if (impl_->listen_socket != INVALID_SOCKET) ::listen(impl_->listen_socket, kListenQueue);
}

bool HttpServer::listen() { return impl_->server.listen_after_bind(); }

void HttpServer::stop() { impl_->server.stop(); }

std::string HttpServer::kind_name() {
  return std::string("cpp-httplib ") + CPPHTTPLIB_VERSION + " (" + std::to_string(kWorkers) +
         " watkow)";
}

}  // namespace pellora
