/*
 * Runs the check of one contact list in the background and publishes its progress. A run is
 * claimed by setting VERIFY_STATE.running under _verify_lock; a detached worker then selects the
 * contacts, passes them to a JudgePool, takes the verdicts in selection order and writes them in
 * batches. The worker updates VERIFY_STATE under _verify_lock, while the database writes are
 * covered by _db_lock. The pool watches _verify_stop, and the claim is released after a failure
 * too, so that a later run can start.
 */
#include "verify/run.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <memory>
#include <thread>
#include <typeinfo>

#include "common/messages.h"
#include "storage/db.h"
#include "verify/judge_pool.h"

namespace pellora {

VerifyProgress VERIFY_STATE;
std::mutex _verify_lock;
std::atomic<bool> _verify_stop{false};

namespace {

// The short name of an exception's type for the log ("DbError", "bad_alloc").
std::string type_name(const std::type_info& t) {
  std::string name = t.name();
#if defined(__GNUG__)
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; when it fails, the
  // raw name is kept.
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && readable) name = readable.get();
#endif
  const size_t space = name.rfind(' ');  // MSVC writes "class pellora::DbError"
  // "class pellora::DbError" becomes "pellora::DbError" here, and the cut after the last "::"
  // below leaves "DbError".
  if (space != std::string::npos) name = name.substr(space + 1);
  const size_t colons = name.rfind("::");
  if (colons != std::string::npos) name = name.substr(colons + 2);
  return name;
}

std::string now_stamp(const VerifyEnv& env) {
  return iso_utc(static_cast<long long>(env.clock->now()));
}

void release_run(const VerifyEnv& env) {
  const std::string at = now_stamp(env);
  {
    std::lock_guard<std::mutex> lock(_verify_lock);
    VERIFY_STATE.running = false;
    VERIFY_STATE.finished_at = at;
  }
  _verify_stop = false;
}

std::vector<JudgeJob> select_contacts(long long list_id, bool wszystko, const VerifyEnv& env) {
  Db conn = db();
  std::vector<JudgeJob> jobs;
  // Without wszystko, only contacts never judged, left "unchecked" or stamped before the freshness
  // boundary are taken; a stamp equal to the boundary still counts as fresh.
  Stmt st = wszystko ? conn.prepare("SELECT id, email FROM contacts WHERE list_id = ?1 ORDER BY id")
                     : conn.prepare(
                           "SELECT id, email FROM contacts WHERE list_id = ?1 AND ("
                           "verify_state IS NULL OR verify_state IN ('', 'unchecked') OR "
                           "verify_at IS NULL OR verify_at = '' OR verify_at < ?2) ORDER BY id");
  st.bind(1, list_id);
  // Only the narrower query has a ?2 to bind.
  if (!wszystko) st.bind(2, granica_swiezosci(get_settings(), *env.clock));
  while (st.step()) jobs.push_back(JudgeJob{st.int64(0), st.text(1)});
  return jobs;
}

}  // namespace

// Takes no lock, so reading the shared VERIFY_STATE through it needs _verify_lock held by the
// caller. An unset list_id becomes JSON null.
json VerifyProgress::to_json() const {
  return json{{"running", running}, {"list_id", list_id ? json(*list_id) : json(nullptr)},
              {"done", done},       {"total", total},
              {"counts", counts},   {"finished_at", finished_at}};
}

void _verify_flush(const std::vector<VerifyRow>& batch, const std::string& stamp) {
  if (batch.empty()) return;
  Db conn = db();
  std::lock_guard<std::mutex> lock(_db_lock);
  Tx tx(conn);
  Stmt st = conn.prepare(
      "UPDATE contacts SET verify_state = ?1, verify_reason = ?2, verify_at = ?3 WHERE id = ?4");
  for (const VerifyRow& row : batch) {
    st.bind_all(row.state, row.reason, stamp, row.id);
    while (st.step()) {
    }
    st.reset();
  }
  tx.commit();
}

void verify_list_worker(long long list_id, bool check_mx, bool wszystko, const VerifyEnv& env) {
  try {
    std::vector<JudgeJob> jobs = select_contacts(list_id, wszystko, env);
    {
      std::lock_guard<std::mutex> lock(_verify_lock);
      VERIFY_STATE.total = static_cast<long long>(jobs.size());
      VERIFY_STATE.done = 0;
      for (auto& [state, n] : VERIFY_STATE.counts) n = 0;
    }
    // One stamp serves the whole run, so verdicts age from its start, however late their batch is
    // written.
    const std::string stamp = now_stamp(env);
    std::map<std::string, long long> counts = {
        {"ok", 0}, {"risky", 0}, {"bad", 0}, {"unchecked", 0}};
    long long done = 0;
    std::vector<VerifyRow> batch;
    {
      // The inner block destroys the pool, joining its threads, before the last flush and before
      // release_run clears the stop flag they read.
      JudgePool pool(std::move(jobs), check_mx, env, _verify_stop, VERIFY_THREADS);
      for (size_t i = 0; i < pool.size(); ++i) {
        std::optional<JudgeResult> r = pool.take(i);
        // A job skipped by the stop signal writes nothing, so its contact keeps its earlier
        // verdict and done can end below total.
        if (!r) continue;
        batch.push_back(VerifyRow{r->id, r->verdict.state, r->verdict.reason});
        ++done;
        ++counts[r->verdict.state];
        {
          std::lock_guard<std::mutex> lock(_verify_lock);
          VERIFY_STATE.done = done;
          ++VERIFY_STATE.counts[r->verdict.state];
        }
        if (batch.size() >= VERIFY_BATCH) {
          _verify_flush(batch, stamp);
          batch.clear();
        }
      }
    }
    // Writes the remainder that never filled a batch, also after a stop.
    _verify_flush(batch, stamp);
    log_t("verify_done", counts["ok"], counts["risky"], counts["bad"]);
  } catch (const std::exception& e) {
    log("Weryfikacja przerwana: " + type_name(typeid(e)));
  } catch (...) {
    log("Weryfikacja przerwana: nieznany blad");
  }
  release_run(env);
}

void verify_list_worker(long long list_id, bool check_mx, bool wszystko) {
  verify_list_worker(list_id, check_mx, wszystko, verify_env());
}

bool verify_claim_and_start(long long list_id, bool wszystko) {
  {
    std::lock_guard<std::mutex> lock(_verify_lock);
    // Testing and setting running under one lock keeps two callers from both claiming a run.
    if (VERIFY_STATE.running) return false;
    VERIFY_STATE.running = true;
    VERIFY_STATE.list_id = list_id;
    VERIFY_STATE.finished_at.clear();
  }
  VerifyEnv env = verify_env();
  try {
    const std::string mx = get_settings()["verify_mx"];
    // Empty and "0" turn the mail-server check off; any other text, even "false", turns it on.
    const bool check_mx = !mx.empty() && mx != "0";
    _verify_stop = false;
    // Captured by value, because the detached thread outlives this call.
    std::thread([list_id, check_mx, wszystko, env] {
      verify_list_worker(list_id, check_mx, wszystko, env);
    }).detach();
  } catch (...) {
    // A claim without its thread would refuse every later run.
    release_run(env);
    throw;
  }
  log_t("verify_started");
  return true;
}

}  // namespace pellora
