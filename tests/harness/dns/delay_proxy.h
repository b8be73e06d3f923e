// A UDP DNS forwarder on 127.0.0.1 that holds every answer for a fixed time before passing it
// back, so a local server behaves like one far away (dnsmasq itself cannot delay). Query ids are
// rewritten so that concurrent clients never mix up their answers. Runs its own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pellora::test {

// Relays DNS datagrams between two sockets on one thread: clients talk to front_, the upstream
// server to back_. A query gets a fresh id and an entry in pending_; the matching reply gets the
// client's id back and waits in a queue until its delay has passed. The constructor binds and
// connects before it starts the thread, so port() is valid as soon as the object exists. Only that
// thread touches pending_ and next_id_, so they need no lock; stop_ and answered_ are atomic
// because other threads use them.
class DelayProxy {
 public:
  DelayProxy(int upstream_port, std::chrono::microseconds delay) : delay_(delay) {
    front_ = socket(AF_INET, SOCK_DGRAM, 0);
    back_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (front_ < 0 || back_ < 0 || bind(front_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("delay proxy: cannot bind");
    socklen_t len = sizeof a;
    // The bind above asked for port 0, so the port the system chose has to be read back.
    getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    sockaddr_in up{};
    up.sin_family = AF_INET;
    up.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    up.sin_port = htons(static_cast<uint16_t>(upstream_port));
    // On a UDP socket this sends nothing; it fixes the peer, so plain send() and recv() work and
    // datagrams from other addresses are dropped.
    if (connect(back_, reinterpret_cast<sockaddr*>(&up), sizeof up) != 0)
      throw std::runtime_error("delay proxy: cannot reach upstream");
    thread_ = std::thread([this] { loop(); });
  }
  ~DelayProxy() {
    stop_ = true;
    // The loop must have ended before the descriptors it polls are closed.
    thread_.join();
    close(front_);
    close(back_);
  }
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int port() const { return port_; }
  long long answered() const { return answered_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    sockaddr_in client;
    uint16_t id;
  };
  struct Due {
    Clock::time_point at;
    std::vector<unsigned char> data;
    sockaddr_in client;
    bool operator>(const Due& o) const { return at > o.at; }
  };

  void loop() {
    std::vector<unsigned char> buf(65535);
    // std::greater turns the heap round, so the answer due first is on top.
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    while (!stop_) {
      const auto now = Clock::now();
      while (!due.empty() && due.top().at <= now) {
        // A reference into the queue, valid only until pop(), hence the send comes first.
        const Due& d = due.top();
        sendto(front_, d.data.data(), d.data.size(), 0,
               reinterpret_cast<const sockaddr*>(&d.client), sizeof d.client);
        ++answered_;
        due.pop();
      }
      int wait_ms = 20;
      if (!due.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(due.top().at - now);
        // Rounded up so the loop doesn't wake early and spin: 1500 µs left gives 2 ms. The 20 ms
        // cap bounds how long a stop request goes unnoticed.
        wait_ms = static_cast<int>(std::min<long long>(20, (left.count() + 999) / 1000));
      }
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (poll(fds, 2, wait_ms) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            recvfrom(front_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A DNS header has 12 bytes; this also drops a failed read, where n is -1.
        if (n >= 12) {
          const uint16_t id = next_id_++;
          pending_[id] = Pending{from, static_cast<uint16_t>((buf[0] << 8) | buf[1])};
          buf[0] = id >> 8;
          buf[1] = id & 0xFF;
          send(back_, buf.data(), static_cast<size_t>(n), 0);
        }
      }
      if (fds[1].revents & POLLIN) {
        ssize_t n = recv(back_, buf.data(), buf.size(), 0);
        if (n >= 12) {
          const uint16_t id = static_cast<uint16_t>((buf[0] << 8) | buf[1]);
          auto it = pending_.find(id);
          // A reply whose id is not pending, such as a duplicate, is dropped.
          if (it != pending_.end()) {
            buf[0] = it->second.id >> 8;
            buf[1] = it->second.id & 0xFF;
            due.push(Due{Clock::now() + delay_,
                         std::vector<unsigned char>(buf.begin(), buf.begin() + n),
                         it->second.client});
            pending_.erase(it);
          }
        }
      }
    }
  }

  std::chrono::microseconds delay_;
  int front_ = -1, back_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> answered_{0};
  uint16_t next_id_ = 1;
  std::map<uint16_t, Pending> pending_;
  std::thread thread_;
};

}  // namespace pellora::test
