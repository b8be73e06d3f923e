// Judges a selection of addresses on a pool of threads and hands the verdicts back in selection
// order. While one thread looks a domain up, jobs on the same domain wait for that answer
// (definite or "unchecked") instead of asking again, and the threads go on with other domains,
// so a run costs about one look-up per distinct domain whatever the order of the list, and a
// failing resolver costs one time-out per domain rather than one per address. Used by one
// consumer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "verify/checks.h"

namespace pellora {

struct JudgeJob {
  long long id = 0;
  std::string email;
};

struct JudgeResult {
  long long id = 0;
  Verdict verdict;
};

class JudgePool {
 public:
  // Starts up to `threads` threads (none for an empty selection). A job that begins after `stop`
  // is set gives no result; jobs already looking a domain up finish.
  JudgePool(std::vector<JudgeJob> jobs, bool check_mx, VerifyEnv env, const std::atomic<bool>& stop,
            size_t threads = 12);
  // Gives the jobs not yet begun no result and joins the threads (after their look-ups end).
  ~JudgePool();
  JudgePool(const JudgePool&) = delete;
  JudgePool& operator=(const JudgePool&) = delete;

  size_t size() const { return slots_.size(); }
  // The outcome of job i (0-based, in selection order), waiting until it is known: the verdict,
  // or nullopt when the job gave no result because of the stop signal. Rethrows a failure that
  // ended the job.
  std::optional<JudgeResult> take(size_t i);

 private:
  enum class SlotState { Pending, Ready, Empty, Failed };
  struct Slot {
    SlotState state = SlotState::Pending;
    Verdict verdict;
    std::exception_ptr error;
  };
  using DomainKey = std::pair<std::string, bool>;

  void work();
  bool stopping() const { return stop_.load() || abandon_; }
  // Requires mu_ held.
  void settle(size_t i, SlotState state, const Verdict& v = {});

  const std::vector<JudgeJob> jobs_;
  const bool check_mx_;
  const VerifyEnv env_;
  const std::atomic<bool>& stop_;

  std::mutex mu_;
  std::condition_variable result_cv_;  // a slot was settled
  std::vector<Slot> slots_;
  size_t next_fresh_ = 0;
  std::map<DomainKey, std::vector<size_t>> inflight_;  // domain being looked up -> waiting jobs
  bool abandon_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pellora
