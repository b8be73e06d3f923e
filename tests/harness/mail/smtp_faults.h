// Faults inside an SMTP exchange with the real Postfix of mail_peers.h, for tests on loopback:
// a policy service that holds Postfix's answer to the final dot until the test lets it go
// (PeerOptions::end_of_data_policy), and a relay between client and server that the test can
// cut at a moment it chooses. Each object owns its threads and sockets and ends them when it
// goes away; the methods are safe to call from any thread of the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellora::test {

namespace fault_detail {

// A listening socket on 127.0.0.1 at a port the system picks.
inline int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits (bounded) for a readable socket, or for `stop`; 0 ready, 1 stopped, -1 time-out/error.
inline int wait_readable(int fd, const std::atomic<bool>& stop) {
  for (int i = 0; i < 600 * 10; ++i) {  // at most ten minutes, in steps of 100 ms
    if (stop) return 1;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 100);
    if (n > 0) return 0;
    if (n < 0) return -1;
  }
  return -1;
}

}  // namespace fault_detail

// Answers Postfix's policy requests (the delegation protocol: "name=value" lines, an empty line;
// the answer "action=DUNNO" and an empty line). A request for the end of a message is held
// while the gate is closed, which delays the server's reply to the final dot; every other
// request is answered at once.
class PolicyGate {
 public:
  PolicyGate() {
    listen_fd_ = fault_detail::listen_loopback(port_);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~PolicyGate() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      open_ = true;
    }
    cv_.notify_all();
    accepter_.join();
    for (std::thread& t : sessions_) t.join();
    ::close(listen_fd_);
  }
  PolicyGate(const PolicyGate&) = delete;
  PolicyGate& operator=(const PolicyGate&) = delete;

  // For PeerOptions::end_of_data_policy.
  std::string service() const { return "inet:127.0.0.1:" + std::to_string(port_); }

  // Lets every held and later end-of-message request through.
  void open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Holds the next end-of-message requests again.
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
  }
  // End-of-message requests received so far (held or answered).
  size_t requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // Polls (bounded) until at least `n` end-of-message requests have arrived.
  bool wait_for_requests(size_t n, double seconds = 30) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_until(lock, until, [&] { return requests_ >= n; });
  }

 private:
  void accept_loop() {
    while (fault_detail::wait_readable(listen_fd_, stop_) == 0) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      sessions_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string buf;
    char chunk[4096];
    while (fault_detail::wait_readable(fd, stop_) == 0) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = buf.find("\n\n")) != std::string::npos) {
        std::string request = buf.substr(0, end + 1);
        buf.erase(0, end + 2);
        if (request.find("protocol_state=END-OF-MESSAGE\n") != std::string::npos) {
          std::unique_lock<std::mutex> lock(mu_);
          ++requests_;
          cv_.notify_all();
          cv_.wait(lock, [this] { return open_ || stop_; });
        }
        const char answer[] = "action=DUNNO\n\n";
        ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;
  size_t requests_ = 0;
  std::thread accepter_;
  std::vector<std::thread> sessions_;  // touched by the accepting thread only, then joined
};

// Relays TCP connections from its own loopback port to `target_port` byte for byte (TLS passes
// through untouched) until cut() closes every one of them on both sides at once, as a lost
// network would.
class CutProxy {
 public:
  explicit CutProxy(int target_port) : target_(target_port) {
    listen_fd_ = fault_detail::listen_loopback(port_);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~CutProxy() {
    stop_ = true;
    accepter_.join();
    for (std::thread& t : relays_) t.join();
    ::close(listen_fd_);
  }
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  int port() const { return port_; }
  // Ends every relayed connection now; later ones are refused the same way.
  void cut() { cut_ = true; }

 private:
  void accept_loop() {
    while (fault_detail::wait_readable(listen_fd_, stop_) == 0) {
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) continue;
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  void relay(int client) {
    int server = fault_detail::connect_loopback(target_);
    char buf[16384];
    while (server >= 0 && !cut_ && !stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 50) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
          closed = true;
      }
      if (closed) break;
    }
    if (server >= 0) ::close(server);
    ::close(client);
  }

  int target_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::thread accepter_;
  std::vector<std::thread> relays_;  // touched by the accepting thread only, then joined
};

}  // namespace pellora::test
