// The background verification of one list: selection by freshness, judging on a pool of 12,
// verdicts written in batches, progress in VERIFY_STATE, stop at any moment.
// One run at a time for the whole program; VERIFY_STATE is read and written only under
// _verify_lock, the stop signal is an atomic flag any thread may set.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "verify/checks.h"

namespace pellora {

using json = nlohmann::json;

struct VerifyProgress {
  bool running = false;              // a run is claimed or in progress
  std::optional<long long> list_id;  // list of the current or last run; kept after it ends
  long long done = 0;                // addresses judged in this run
  long long total = 0;               // addresses selected for this run
  std::map<std::string, long long> counts = {{"ok", 0}, {"risky", 0}, {"bad", 0}, {"unchecked", 0}};
  std::string finished_at;  // when the last run ended; "" while one is claimed or running

  // All six fields as the state route shows them.
  json to_json() const;
};

extern VerifyProgress VERIFY_STATE;
extern std::mutex _verify_lock;
extern std::atomic<bool> _verify_stop;

// Number of threads judging addresses, and verdicts written per transaction.
inline constexpr size_t VERIFY_THREADS = 12;
inline constexpr size_t VERIFY_BATCH = 50;

struct VerifyRow {
  long long id = 0;  // contact id
  std::string state;
  std::string reason;
};

// Claims the one run for `list_id` and starts it on a detached thread, with the MX check when the
// setting verify_mx is neither "0" nor empty, and logs verify_started. False, with nothing
// changed, when a run is already claimed. Throws only when the run could not be started (the
// claim is then released).
bool verify_claim_and_start(long long list_id, bool wszystko);

// The body of a run (on the calling thread): selects the contacts that need a verdict (all of
// them with `wszystko`), judges them, writes every verdict with one time stamp, logs the outcome,
// and always ends with VERIFY_STATE idle and the stop signal cleared. Never throws.
void verify_list_worker(long long list_id, bool check_mx, bool wszystko);
void verify_list_worker(long long list_id, bool check_mx, bool wszystko, const VerifyEnv& env);

// Writes a batch of verdicts with the run's stamp in one transaction under _db_lock; an empty
// batch writes nothing. Throws on a database failure (nothing of the batch is then written).
void _verify_flush(const std::vector<VerifyRow>& batch, const std::string& stamp);

}  // namespace pellora
