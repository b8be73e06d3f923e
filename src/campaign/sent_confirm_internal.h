// Test entry points of the sent-copy pass: the memory a pass keeps between calls, so that a test
// starts from none and can look at it. Thread-safe: the memory has its own lock.
#pragma once

#include <map>
#include <mutex>

#include "campaign/sent_confirm.h"

namespace pellora {

// Attempts looked at this many times without an answer (the server refused the search, or the
// delivered message that decides them could not be looked for) are not looked at again until
// the program starts anew.
inline constexpr int SENT_CHECK_MAX_UNANSWERED = 3;
// The first wait after an unanswered look or a failed account (login, no sent-mail folder, a
// broken connection); it doubles with each further failure, up to SENT_CHECK_MAX_WAIT_S.
inline constexpr double SENT_CHECK_RETRY_S = 1800;
inline constexpr double SENT_CHECK_MAX_WAIT_S = 8 * 3600;
// Per account and pass: attempts searched for, delivered messages searched for, and rows read
// while choosing them (attempts that cannot be looked for are passed over, up to this many).
inline constexpr size_t SENT_CHECK_ATTEMPTS_PER_PASS = 20;
// Enough for the nearest delivered message before every attempt, and the latest two.
inline constexpr size_t SENT_CHECK_PROBES_PER_PASS = SENT_CHECK_ATTEMPTS_PER_PASS + 2;
inline constexpr size_t SENT_CHECK_ROWS_READ = 500;

// What passes remember within one run of the program: when an account may be tried again
// after a failure, and how often an attempt went unanswered and when it may be looked at again.
class SentConfirmMemory {
 public:
  bool account_due(long long account_id, double now);
  void account_failed(long long account_id, double now);
  void account_ok(long long account_id);
  bool attempt_due(long long sent_id, double now);
  void attempt_unanswered(long long sent_id, double now);
  void attempt_settled(long long sent_id);
  int unanswered(long long sent_id);

 private:
  struct Wait {
    int failures = 0;
    double until = 0;
  };
  std::mutex mutex_;
  std::map<long long, Wait> accounts_;  // GUARDED_BY(mutex_)
  std::map<long long, Wait> attempts_;  // GUARDED_BY(mutex_)
};

// The pass with a memory of the caller's.
SentConfirmResult _confirm_unconfirmed_attempts(const MailOptions& options, const Clock& clock,
                                                SentConfirmMemory& memory);

}  // namespace pellora
