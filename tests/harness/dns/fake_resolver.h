// A scripted resolver for unit tests: answers per name, counts questions, and can hold a caller
// until the test lets it go. Thread-safe, as the real resolvers are.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/dns.h"

namespace pellora::test {

// A barrier the test opens; callers wait at most `limit` so a broken program fails instead of
// hanging the test run.
class Gate {
 public:
  void pass(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(lock, limit, [&] { return open_; });
    --waiting_;
    cv_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `n` callers wait at the gate; false after `limit`.
  bool await_waiting(int n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return waiting_ >= n; });
  }
  int waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

inline DnsResult found(std::string record = "192.0.2.1") {
  return DnsResult{DnsStatus::Found, {std::move(record)}, ""};
}
inline DnsResult no_name() { return DnsResult{DnsStatus::NoName, {}, "name not known"}; }
inline DnsResult no_data() { return DnsResult{DnsStatus::NoData, {}, "no data"}; }
inline DnsResult failed(std::string text = "timed out") {
  return DnsResult{DnsStatus::Failed, {}, std::move(text)};
}

class FakeResolver : public Resolver {
 public:
  // Answer for names without a scripted one.
  DnsResult fallback = found();
  // Called with each asked name before answering (outside the resolver's lock); may block.
  std::function<void(const std::string&)> on_ask;

  void set(const std::string& name, DnsResult r) {
    std::lock_guard<std::mutex> lock(mu_);
    addr_[name] = std::move(r);
  }
  void set_mx(const std::string& name, DnsResult r) {
    std::lock_guard<std::mutex> lock(mu_);
    mx_[name] = std::move(r);
  }
  int asked(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = asked_.find(name);
    return it == asked_.end() ? 0 : it->second;
  }
  int asked_total() const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [name, count] : asked_) n += count;
    return n;
  }

  DnsResult addresses(const std::string& name) const override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++asked_[name];
    }
    if (on_ask) on_ask(name);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = addr_.find(name);
    return it == addr_.end() ? fallback : it->second;
  }
  DnsResult mail_exchangers(const std::string& name) const override {
    std::lock_guard<std::mutex> lock(mu_);
    ++mx_asked_[name];
    auto it = mx_.find(name);
    return it == mx_.end() ? no_data() : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, DnsResult> addr_, mx_;
  mutable std::map<std::string, int> asked_, mx_asked_;
};

}  // namespace pellora::test
