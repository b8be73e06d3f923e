#include "verify/judge_pool.h"

#include "common/address.h"
#include "core/text.h"

namespace pellora {

JudgePool::JudgePool(std::vector<JudgeJob> jobs, bool check_mx, VerifyEnv env,
                     const std::atomic<bool>& stop, size_t threads)
    : jobs_(std::move(jobs)),
      check_mx_(check_mx),
      env_(std::move(env)),
      stop_(stop),
      slots_(jobs_.size()) {
  const size_t n = std::min(threads, jobs_.size());
  try {
    for (size_t t = 0; t < n; ++t) threads_.emplace_back([this] { work(); });
  } catch (...) {
    // Without its threads the pool cannot finish; wind down the ones that started.
    {
      std::lock_guard<std::mutex> lock(mu_);
      abandon_ = true;
    }
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

JudgePool::~JudgePool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    abandon_ = true;
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void JudgePool::settle(size_t i, SlotState state, const Verdict& v) {
  slots_[i].state = state;
  slots_[i].verdict = v;
  result_cv_.notify_all();
}

void JudgePool::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Jobs waiting on a look-up are settled by the thread that makes it, so a thread with no
    // fresh job left has nothing more to do.
    if (next_fresh_ >= jobs_.size()) return;
    const size_t i = next_fresh_++;
    if (stopping()) {
      settle(i, SlotState::Empty);
      continue;
    }
    std::optional<DomainKey> leading;
    try {
      lock.unlock();
      const std::string addr = utf8_lower(trim(jobs_[i].email));
      std::optional<Verdict> offline = _verify_offline(addr);
      const std::string domain = offline ? std::string() : domain_of(addr);
      lock.lock();
      if (offline) {
        settle(i, SlotState::Ready, *offline);
        continue;
      }
      // The cache is read under mu_: a leader fills the cache before it clears its in-flight
      // entry, so a job sees either the one or the other and never asks twice.
      if (std::optional<Verdict> cached = _dns_cache_get(domain, check_mx_)) {
        settle(i, SlotState::Ready, *cached);
        continue;
      }
      const DomainKey key{domain, check_mx_};
      if (auto it = inflight_.find(key); it != inflight_.end()) {
        it->second.push_back(i);
        continue;
      }
      inflight_[key];
      leading = key;
      lock.unlock();
      const Verdict v = _verify_domain(domain, check_mx_, env_);
      lock.lock();
      std::vector<size_t> waiters = std::move(inflight_[key]);
      inflight_.erase(key);
      leading.reset();
      settle(i, SlotState::Ready, v);
      // The waiting jobs of the domain take this answer, an "unchecked" one too: asking again
      // for each of them, one after the other, would make a list on one domain wait a resolver
      // time-out per address. The answer is not cached, so jobs of the domain that begin later
      // ask again, and so does the next run.
      for (size_t w : waiters) settle(w, SlotState::Ready, v);
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      std::vector<size_t> failed{i};
      if (leading) {
        auto it = inflight_.find(*leading);
        if (it != inflight_.end()) {
          failed.insert(failed.end(), it->second.begin(), it->second.end());
          inflight_.erase(it);
        }
      }
      for (size_t f : failed) {
        slots_[f].error = std::current_exception();
        settle(f, SlotState::Failed);
      }
      abandon_ = true;
    }
  }
}

std::optional<JudgeResult> JudgePool::take(size_t i) {
  std::unique_lock<std::mutex> lock(mu_);
  result_cv_.wait(lock, [&] { return slots_[i].state != SlotState::Pending; });
  const Slot& s = slots_[i];
  if (s.state == SlotState::Failed) std::rethrow_exception(s.error);
  if (s.state == SlotState::Empty) return std::nullopt;
  return JudgeResult{jobs_[i].id, s.verdict};
}

}  // namespace pellora
