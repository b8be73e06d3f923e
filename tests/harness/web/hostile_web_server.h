// A small HTTP/1.1 server on 127.0.0.1 that a test scripts reply by reply: wrong headers, endless
// redirects, huge or compressed bodies, cookies. It records every connection and request it
// received, so a test can prove that nothing reached it. With a certificate and key it speaks
// TLS (OpenSSL) instead. Each connection runs on a thread of its own; stop() ends them all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/run_program.h"

namespace pellora::test {

struct WebRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // lower-case names
};

// One reply: the status line and headers as written (each line without its CRLF), then the
// body, sent `repeat` times. Content-Length is added unless `no_length`, in which case the
// connection closes after the body.
struct WebReply {
  std::string status = "HTTP/1.1 200 OK";
  std::vector<std::string> headers;
  std::string body;
  size_t repeat = 1;
  bool no_length = false;

  static WebReply page(std::string body, std::string type = "text/html; charset=utf-8") {
    WebReply r;
    r.headers.push_back("Content-Type: " + type);
    r.body = std::move(body);
    return r;
  }
  static WebReply redirect(int code, const std::string& location) {
    WebReply r;
    r.status = "HTTP/1.1 " + std::to_string(code) + " Moved";
    r.headers.push_back("Location: " + location);
    r.body = "moved";
    r.headers.push_back("Content-Type: text/html");
    return r;
  }
};

class HostileWebServer {
 public:
  using Handler = std::function<WebReply(const WebRequest&)>;

  explicit HostileWebServer(Handler handler, std::string cert_file = "", std::string key_file = "")
      : handler_(std::move(handler)) {
    if (!cert_file.empty()) {
      tls_ = SSL_CTX_new(TLS_server_method());
      if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, cert_file.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(tls_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test server cannot load its certificate");
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("the test server cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe(wake_) != 0) throw std::runtime_error("no pipe");
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~HostileWebServer() { stop(); }
  HostileWebServer(const HostileWebServer&) = delete;
  HostileWebServer& operator=(const HostileWebServer&) = delete;

  int port() const { return port_; }
  std::string base(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  int connections() const { return connections_.load(); }
  std::vector<WebRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  void stop() {
    if (stopped_.exchange(true)) return;
    if (::write(wake_[1], "x", 1) < 0) {
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : workers_)
      if (t.joinable()) t.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (tls_) SSL_CTX_free(tls_);
  }

 private:
  struct Conn {
    int fd;
    SSL* ssl = nullptr;
    long read(char* buf, size_t n) {
      if (ssl) {
        int r = SSL_read(ssl, buf, static_cast<int>(n));
        return r > 0 ? r : -1;
      }
      ssize_t r = ::recv(fd, buf, n, 0);
      return r > 0 ? static_cast<long>(r) : -1;
    }
    bool write(const char* data, size_t n) {
      while (n > 0) {
        long w;
        if (ssl) {
          int r = SSL_write(ssl, data, static_cast<int>(n));
          w = r > 0 ? r : -1;
        } else {
          ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
          w = r > 0 ? static_cast<long>(r) : -1;
        }
        if (w < 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
      }
      return true;
    }
  };

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      std::lock_guard<std::mutex> lock(mu_);
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    Conn c{fd};
    if (tls_) {
      c.ssl = SSL_new(tls_);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) != 1) {
        finish(c);
        return;
      }
    }
    std::string buffer;
    char chunk[4096];
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        long n = c.read(chunk, sizeof chunk);
        if (n <= 0) {
          finish(c);
          return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      WebRequest req = parse(buffer.substr(0, end));
      buffer.erase(0, end + 4);
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
      }
      WebReply reply = handler_(req);
      std::string head = reply.status + "\r\n";
      for (const std::string& h : reply.headers) head += h + "\r\n";
      if (reply.no_length)
        head += "Connection: close\r\n";
      else
        head += "Content-Length: " + std::to_string(reply.body.size() * reply.repeat) + "\r\n";
      head += "\r\n";
      if (!c.write(head.data(), head.size())) break;
      bool ok = true;
      for (size_t i = 0; ok && i < reply.repeat; ++i) {
        ok = c.write(reply.body.data(), reply.body.size());
      }
      if (!ok || reply.no_length) break;
    }
    finish(c);
  }

  void finish(Conn& c) {
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    ::shutdown(c.fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = open_fds_.begin(); it != open_fds_.end(); ++it)
      if (*it == c.fd) {
        open_fds_.erase(it);
        break;
      }
    ::close(c.fd);
  }

  static WebRequest parse(const std::string& head) {
    WebRequest r;
    size_t eol = head.find("\r\n");
    std::string first = head.substr(0, eol);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    if (sp1 != std::string::npos && sp2 > sp1) r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    while (eol != std::string::npos) {
      size_t next = head.find("\r\n", eol + 2);
      std::string line =
          head.substr(eol + 2, next == std::string::npos ? std::string::npos : next - eol - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      eol = next;
    }
    return r;
  }

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<WebRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread accept_thread_;
};

// A test CA and a certificate it signs for 127.0.0.1, made with the openssl tool in `dir`; and a
// second certificate for 127.0.0.1 from a CA nobody trusts.
struct WebCertificates {
  std::string ca_file, cert_file, key_file, untrusted_cert_file, untrusted_key_file;

  static WebCertificates make(const std::string& dir) {
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "openssl");
      if (run_program(args, dir + "/openssl.log") != 0)
        throw std::runtime_error("openssl failed; see " + dir + "/openssl.log");
    };
    auto ca = [&](const std::string& name) {
      run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "2",
           "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
    };
    auto leaf = [&](const std::string& name, const std::string& issuer) {
      std::string ext = dir + "/" + name + ".ext";
      FILE* f = std::fopen(ext.c_str(), "w");
      std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", f);
      std::fclose(f);
      run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj", "/CN=127.0.0.1"});
      run({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + issuer + ".pem",
           "-CAkey", dir + "/" + issuer + ".key", "-CAcreateserial", "-out",
           dir + "/" + name + ".pem", "-days", "2", "-extfile", ext});
    };
    ca("web-ca");
    ca("stranger-ca");
    leaf("site", "web-ca");
    leaf("stranger", "stranger-ca");
    return {dir + "/web-ca.pem", dir + "/site.pem", dir + "/site.key", dir + "/stranger.pem",
            dir + "/stranger.key"};
  }
};

}  // namespace pellora::test
