// A local HTTPS stand-in of one text-generation service (Messages, Chat Completions or
// generateContent, with the model lists), on a free loopback port with a certificate of a test CA
// made by openssl at start. It speaks the service's request shapes: it answers an unknown
// address with 404, a request without the service's key headers with 401 in the service's error
// shape, and a POST body that is not JSON with 400; every other request gets the answer the test
// scripts. Every request is recorded with its headers and body exactly as received.
//
// The program's service hosts are fixed, so a test reaches the stand-in through the transport
// of transport(): it rewrites the service's host to the stand-in's address and trusts the test CA.
// One AiStandin per test; its threads and files are gone when it goes away.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/http_client.h"
#include "core/text.h"
#include "harness/loopback.h"
#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace pellora::test {

// Filled by exchange() from the raw bytes of one connection, before the service's checks, so
// refused requests are recorded in this form too.
struct StandinRequest {
  std::string method;
  std::string target;                          // path and query as sent
  // Values are trimmed, and a header sent twice keeps only its last value.
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The defaults give a 200 with an empty JSON-typed body. When hang is set, the other members are
// ignored.
struct StandinAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool hang = false;  // read the request, then never answer
};

// Selects both the public host the transport replaces and the paths and key headers
// service_refusal() demands.
enum class Service { anthropic, openai, google };

class AiStandin {
 public:
  using Script = std::function<StandinAnswer(const StandinRequest&)>;

  // The certificates must exist before start() loads them. Either step throws std::runtime_error
  // on failure, so a constructed object is already listening.
  explicit AiStandin(Service service) : service_(service) {
    make_certificates();
    start();
  }
  // The order matters: raise the flag, wake hanging handlers, join the acceptor so no new handler
  // appears, join the handlers, and only then release the socket and the TLS context they were
  // using.
  ~AiStandin() {
    {
      // Setting the flag under the mutex keeps a handler in exchange() from testing it, missing
      // the notification and then waiting forever.
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    // Joined without holding mu_, because the handlers lock it themselves and would deadlock. The
    // acceptor has ended, so the vector no longer changes.
    for (std::thread& t : handlers_) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  // The threads hold this object's address and the destructor releases the socket and context, so
  // there can be only one owner.
  AiStandin(const AiStandin&) = delete;
  AiStandin& operator=(const AiStandin&) = delete;

  // The answer to every well-formed request from now on.
  void script(Script s) {
    // Handlers copy the script under the same mutex. A request that has already taken its copy is
    // still answered by the old script.
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(s);
  }
  void answer(int status, std::string body) {
    script([status, body](const StandinRequest&) {
      StandinAnswer a;
      a.status = status;
      a.body = body;
      return a;
    });
  }
  // The service's own checks still come first: a request without a key gets its 401 even while the
  // script hangs.
  void hang() {
    script([](const StandinRequest&) {
      StandinAnswer a;
      a.hang = true;
      return a;
    });
  }

  // Returns a copy, as handlers may append meanwhile. A request is recorded before its answer is
  // written, so a client that has its answer finds the request here.
  std::vector<StandinRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // The port and the CA path are fixed before the acceptor thread starts, so they are read without
  // the lock.
  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  // The service's public host, which the transport replaces.
  std::string host() const {
    switch (service_) {
      case Service::anthropic:
        return "api.anthropic.com";
      case Service::openai:
        return "api.openai.com";
      case Service::google:
        return "generativelanguage.googleapis.com";
    }
    return "";
  }

  // What the client asked the transport for, before the rewrite.
  struct Call {
    // Recorded even when the address is then refused, so a test can see attempts to reach another
    // host.
    std::string url;
    HttpRequestOptions options;
  };
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  // A transport to this stand-in: "https://<service host>" becomes "https://127.0.0.1:<port>"
  // and the test CA is trusted; `tweak` may change the options further (short time-outs). An
  // address of any other host is not fetched at all.
  std::function<HttpResult(const std::string&, const HttpRequestOptions&)> transport(
      std::function<void(HttpRequestOptions&)> tweak = {}, int port = 0) {
    return [this, tweak, port](const std::string& url, const HttpRequestOptions& o) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back({url, o});
      }
      const std::string prefix = "https://" + host() + "/";
      HttpResult refused;
      if (url.rfind(prefix, 0) != 0) {
        refused.error = "the test transport reaches only " + prefix;
        return refused;
      }
      HttpRequestOptions copy = o;
      copy.ca_file = ca_file_;
      // Runs after ca_file is set, so a tweak can also override the trusted CA.
      if (tweak) tweak(copy);
      std::string local = "https://127.0.0.1:" + std::to_string(port ? port : port_) + "/" +
                          url.substr(prefix.size());
      return http_fetch(local, copy);
    };
  }

 private:
  // Takes the arguments without the program name. On a non-zero exit the log text goes into the
  // exception, so a failed set-up shows openssl's own message.
  void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    if (run_program(args, dir_.file("openssl.log")) != 0) {
      std::ifstream f(dir_.file("openssl.log"));
      throw std::runtime_error("openssl failed: " +
                               std::string((std::istreambuf_iterator<char>(f)), {}));
    }
  }
  // Works in three steps: a self-signed CA, a key and signing request for the server, then the
  // CA's signature on that request. Clients trust only the CA file.
  void make_certificates() {
    // Shared by both key requests. -nodes leaves the keys unencrypted, so start() can load the
    // server's without a passphrase.
    const std::string ec[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes"};
    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), std::begin(ec), std::end(ec));
    ca.insert(ca.end(),
              {"-keyout", dir_.file("ca.key"), "-out", dir_.file("ca.pem"), "-days", "2", "-subj",
               "/CN=stand-in test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
               "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(ca);
    {
      std::ofstream ext(dir_.file("leaf.ext"));
      ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
    }
    std::vector<std::string> csr = {"req"};
    csr.insert(csr.end(), std::begin(ec), std::end(ec));
    csr.insert(csr.end(), {"-keyout", dir_.file("leaf.key"), "-out", dir_.file("leaf.csr"), "-subj",
                           "/CN=127.0.0.1"});
    openssl(csr);
    openssl({"x509", "-req", "-in", dir_.file("leaf.csr"), "-CA", dir_.file("ca.pem"), "-CAkey",
             dir_.file("ca.key"), "-CAcreateserial", "-out", dir_.file("leaf.pem"), "-days", "2",
             "-extfile", dir_.file("leaf.ext")});
    ca_file_ = dir_.file("ca.pem");
  }

  void start() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ ||
        SSL_CTX_use_certificate_file(ctx_, dir_.file("leaf.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, dir_.file("leaf.key").c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("stand-in: cannot load its certificate");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the zeroed struct, so the system picks a free one and getsockname()
    // reads it back. Binding to loopback keeps other machines out.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("stand-in: cannot listen");
    port_ = ntohs(a.sin_port);
    // Started last, because the loop and its handlers use the socket and context set above. A
    // client connecting earlier waits in the listen queue.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_;
  }

  // Polls for 20 ms at a time, because a plain blocking accept() would not notice stopping_ and
  // the destructor's join would hang.
  void accept_loop() {
    while (!stopping()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      // Each connection gets its own thread, so one hanging answer does not block the next
      // request. Finished threads stay here until the destructor joins them.
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads from the TLS stream until `done` says the text is complete; false on end or error.
  static bool read_until(SSL* ssl, std::string& in, const std::function<bool()>& done) {
    char buf[8192];
    // The condition is tested before the first read, so text that is already complete needs no
    // more bytes. A read may also bring more than was needed, which the callers cut off.
    while (!done()) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  static void write_all(SSL* ssl, const std::string& out) {
    size_t off = 0;
    while (off < out.size()) {
      int n = SSL_write(ssl, out.data() + off, static_cast<int>(out.size() - off));
      // A client that has gone away, for example after its own time-out, just ends the writing.
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  static std::string reason_phrase(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 400:
        return "Bad Request";
      case 401:
        return "Unauthorized";
      case 404:
        return "Not Found";
      case 429:
        return "Too Many Requests";
      default:
        return "Status";
    }
  }

  // The service's own checks of a request; nullopt when it passes them.
  std::optional<StandinAnswer> service_refusal(const StandinRequest& r) const {
    // A missing header reads as an empty string, so the checks below treat absent and empty alike.
    // Names must be given in lower case.
    auto header = [&](const char* name) {
      auto it = r.headers.find(name);
      return it == r.headers.end() ? std::string() : it->second;
    };
    auto error = [](int status, const std::string& body) {
      StandinAnswer a;
      a.status = status;
      a.body = body;
      return a;
    };
    // Without a '?' find() gives npos and the whole target is kept; "/v1/models?limit=5" becomes
    // "/v1/models".
    std::string path = r.target.substr(0, r.target.find('?'));
    // An unknown address gets 404 even without a key, and a known one without a key gets 401
    // before its body is looked at.
    bool known = false;
    bool authorised = false;
    switch (service_) {
      case Service::anthropic:
        known = (r.method == "POST" && path == "/v1/messages") ||
                (r.method == "GET" && path == "/v1/models");
        authorised = !header("x-api-key").empty() && header("anthropic-version") == "2023-06-01";
        if (known && !authorised)
          return error(401, R"({"type":"error","error":{"type":"authentication_error",)"
                            R"("message":"invalid x-api-key"}})");
        break;
      case Service::openai:
        known = (r.method == "POST" && path == "/v1/chat/completions") ||
                (r.method == "GET" && path == "/v1/models");
        // "Bearer " is 7 characters long, so a size above 7 means at least one character of key
        // follows.
        authorised =
            header("authorization").rfind("Bearer ", 0) == 0 && header("authorization").size() > 7;
        if (known && !authorised)
          return error(401, R"({"error":{"message":"You didn't provide an API key.",)"
                            R"("type":"invalid_request_error"}})");
        break;
      case Service::google:
        // The prefix has 15 characters and ":generateContent" 16, so a path longer than 31 has at
        // least one character of model name between them.
        known = (r.method == "POST" && path.rfind("/v1beta/models/", 0) == 0 && path.size() > 31 &&
                 path.substr(path.size() - 16) == ":generateContent") ||
                (r.method == "GET" && path == "/v1beta/models");
        authorised = !header("x-goog-api-key").empty();
        if (known && !authorised)
          return error(401, R"({"error":{"code":401,"message":"API key not valid.",)"
                            R"("status":"UNAUTHENTICATED"}})");
        break;
    }
    if (!known) return error(404, R"({"error":"not found"})");
    if (r.method == "POST") {
      // Compared exactly: a value with a charset parameter is refused too.
      if (header("content-type") != "application/json")
        return error(400, R"({"error":"content-type must be application/json"})");
      if (nlohmann::json::parse(r.body, nullptr, false).is_discarded())
        return error(400, R"({"error":"body is not JSON"})");
    }
    return std::nullopt;
  }

  // Owns the descriptor and the TLS object for one connection and releases both, even when the
  // handshake fails.
  void serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // Limits each wait for data to 10 seconds, so a silent client cannot hold this thread, and
    // with it the destructor, forever.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (SSL_accept(ssl) == 1) exchange(ssl);
    SSL_free(ssl);
    ::close(fd);
  }

  void exchange(SSL* ssl) {
    std::string in;
    if (!read_until(ssl, in, [&] { return in.find("\r\n\r\n") != std::string::npos; })) return;
    size_t head_end = in.find("\r\n\r\n");
    StandinRequest r;
    std::string head = in.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' ');
    // In "POST /v1/messages HTTP/1.1" the spaces are at 4 and 17, so the target is the 12
    // characters from 5.
    size_t sp2 = first.find(' ', sp1 + 1);
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // pos stands on the line break before each header, hence the + 2. The head was cut before its
    // final break, so the last line finds no next one and ends the loop.
    for (size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos)
        r.headers[to_lower_ascii(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
      pos = next;
    }
    // Without the header the length is 0, so a GET is complete as soon as its head is.
    size_t length = 0;
    if (r.headers.count("content-length")) length = std::stoul(r.headers["content-length"]);
    // A client that sent this header may hold its body back until it gets the interim reply.
    if (r.headers.count("expect") && to_lower_ascii(r.headers["expect"]) == "100-continue")
      write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n");
    // The reads for the head may already have brought the start of the body.
    std::string rest = in.substr(head_end + 4);
    if (!read_until(ssl, rest, [&] { return rest.size() >= length; })) return;
    r.body = rest.substr(0, length);

    std::optional<StandinAnswer> answer = service_refusal(r);
    Script script;
    {
      // The script is copied here and run after the lock is released, so it may itself call
      // requests() or script() without deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
      script = script_;
    }
    // A refusal takes precedence over the script. A test that scripted nothing gets a 500.
    if (!answer) answer = script ? script(r) : StandinAnswer{500, "no answer scripted"};
    if (answer->hang) {
      // Keeps the connection open until the destructor sets stopping_; returning then lets serve()
      // close it.
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_; });
      return;
    }
    // Only one request is served per connection, so the client is told not to reuse it.
    write_all(ssl, "HTTP/1.1 " + std::to_string(answer->status) + " " +
                       reason_phrase(answer->status) + "\r\nContent-Type: " + answer->content_type +
                       "\r\nContent-Length: " + std::to_string(answer->body.size()) +
                       "\r\nConnection: close\r\n\r\n" + answer->body);
    SSL_shutdown(ssl);
  }

  Service service_;
  // Holds the keys, certificates and log. ca_file_ points into it, so that path is good only while
  // this object lives.
  TempDir dir_;
  std::string ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  // Guards stopping_, script_, requests_, calls_ and handlers_; mutable so the const readers can
  // lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  Script script_;
  std::vector<StandinRequest> requests_;
  std::vector<Call> calls_;
  std::vector<std::thread> handlers_;
};

}  // namespace pellora::test
