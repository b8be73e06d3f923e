// List runs on a real database file with a scripted resolver: which contacts are selected, how
// verdicts are written, the one-run rule, stopping, failures, and the routes around them.
#include "verify/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/state.h"
#include "harness/db_fixture.h"
#include "harness/dns/dns_cache.h"
#include "harness/dns/fake_resolver.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "verify/api.h"
#include "verify/checks.h"

namespace pellora {
namespace {

using test::FakeResolver;
using test::Gate;

// 2026-03-10T12:00:00Z; the run's stamp is this moment.
const double kNow = static_cast<double>(unix_from_utc(2026, 3, 10, 12, 0, 0));
// The same moment as kNow in text form. The tests compare stored verify_at and finished_at values
// with it, so the two constants have to change together.
const char* kStamp = "2026-03-10T12:00:00+00:00";
const char* kFresh = "2026-02-28T09:00:00+00:00";  // 10 days before
const char* kStale = "2025-08-01T09:00:00+00:00";  // more than 180 days before

// Polls a condition for up to ten seconds.
template <typename F>
bool eventually(F condition) {
  // 2000 rounds of 5 ms make up the ten seconds. The condition is tested once more after the last
  // sleep, so a change during that sleep still counts.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Each call parses a new answer from the state route, so a polling lambda sees the progress a
// running verification has made since the last poll.
json state() { return json::parse(api_verify_state(Request{}).body); }

// The lock is held until the text has been copied out, because a run on another thread may be
// adding entries. The newest entry sits at the front, and an empty log gives an empty string.
std::string newest_log() {
  std::lock_guard<std::mutex> lock(_state_lock);
  return STATE.log.empty() ? std::string() : STATE.log.front().m;
}

Request post(const std::string& body) {
  Request r;
  r.method = "POST";
  r.body = body;
  return r;
}

// Each test stores contacts, scripts DNS answers in resolver_, starts a run and reads the outcome
// from two sides: the state route for progress and the contacts table for written verdicts. To
// look at a run halfway, a test parks its threads inside on_ask with a gate, checks, then opens
// the gate.
class VerifyRunTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Several tests script different answers for the same domain, such as firma.pl, so a verdict
    // remembered from an earlier test would change the result of the next one.
    test::forget_dns_verdicts();
    env_.resolver = &resolver_;
    // By default any DNS-over-HTTPS request fails the test. A test that expects one replaces this
    // function and calls set_verify_env again.
    env_.doh = [](const std::string& url, const HttpRequestOptions&) {
      ADD_FAILURE() << "unexpected DNS-over-HTTPS request " << url;
      return HttpResult{};
    };
    env_.clock = &clock_;
    set_verify_env(env_);
  }
  void TearDown() override {
    // Never leave a run behind for the next test (nor a resolver it could still call).
    _verify_stop = true;
    // Threads parked in a gate cannot notice the stop flag, so both gates are opened before the
    // wait. The hook is cleared only once the run is idle, since the run may call it until then.
    gate_.open();
    gate2_.open();
    EXPECT_TRUE(eventually([] { return !state()["running"].get<bool>(); }));
    resolver_.on_ask = nullptr;
    // env_ points at resolver_ and clock_, which die with the fixture, so a default environment
    // takes its place first.
    set_verify_env(VerifyEnv{});
  }

  long long add_list(const std::string& name = "Lista") {
    Db conn = db();
    conn.run("INSERT INTO lists (name, market, source, created) VALUES (?1, 'PL', 'test', ?2)",
             name, kStamp);
    return conn.last_insert_id();
  }
  // With the defaults the contact has an empty state and an empty date, which is how an address
  // that was never verified looks here.
  long long add_contact(long long list, const std::string& email, const std::string& state = "",
                        const std::string& at = "") {
    Db conn = db();
    conn.run(
        "INSERT INTO contacts (list_id, email, token, verify_state, verify_at) "
        "VALUES (?1, ?2, 'abcdef012345', ?3, ?4)",
        list, email, state, at);
    return conn.last_insert_id();
  }
  // Contacts on distinct domains d1.pl ... dn.pl.
  void add_many(long long list, int n) {
    for (int i = 1; i <= n; ++i) add_contact(list, "biuro@d" + std::to_string(i) + ".pl");
  }
  // Counts rows in the database, not results held in memory. A contact inserted with kStamp as its
  // date would be counted too, so tests using this insert kFresh or no date.
  long long written(long long list) {
    Db conn = db();
    return conn.scalar("SELECT COUNT(*) FROM contacts WHERE list_id = ?1 AND verify_at = ?2", list,
                       kStamp);
  }
  // The query result is dereferenced unchecked, so the id must belong to an existing contact.
  json contact(long long id) {
    Db conn = db();
    return *conn.query_one(
        "SELECT verify_state, verify_reason, verify_at FROM contacts WHERE id = ?1", id);
  }
  // ASSERT in a helper leaves only the helper, not the calling test. After a failed start or a
  // timeout the test goes on to its own checks.
  void run_to_end(long long list, bool all = false) {
    ASSERT_TRUE(verify_claim_and_start(list, all));
    ASSERT_TRUE(eventually([] { return !state()["running"].get<bool>(); }));
  }

  FakeResolver resolver_;
  // The clock stands still, so every verdict and the end of the run carry exactly kStamp.
  FixedClock clock_{kNow, 3600};
  VerifyEnv env_;
  // Gates outlive every run of a test: TearDown opens them before waiting for the run to end.
  Gate gate_, gate2_;
};

// Four of the seven contacts in the list qualify: one verdict 221 days old, one unchecked, one
// never verified and one without a date. Fresh verdicts are skipped whether they are ok, bad or
// risky.
TEST_F(VerifyRunTest, SelectsNewUncheckedAndStaleContactsOnly) {
  long long list = add_list();
  long long fresh_ok = add_contact(list, "a@fresh-ok.pl", "ok", kFresh);
  long long fresh_bad = add_contact(list, "b@fresh-bad.pl", "bad", kFresh);
  long long fresh_risky = add_contact(list, "c@fresh-risky.pl", "risky", kFresh);
  long long stale_bad = add_contact(list, "d@stale-bad.pl", "bad", kStale);
  // The date is the current moment, so only the state "unchecked" can cause this contact to be
  // selected.
  long long unchecked = add_contact(list, "e@unchecked.pl", "unchecked", kStamp);
  long long never = add_contact(list, "f@never.pl");
  // A verdict without a date cannot count as fresh, so this contact is checked again although its
  // state is ok.
  long long no_stamp = add_contact(list, "g@no-stamp.pl", "ok", "");
  add_contact(add_list("Inna"), "h@other-list.pl");

  run_to_end(list);

  json s = state();
  EXPECT_EQ(s["total"], 4);
  EXPECT_EQ(s["done"], 4);
  EXPECT_EQ(s["counts"]["ok"], 4);
  EXPECT_EQ(s["list_id"], list);
  EXPECT_EQ(s["finished_at"], kStamp);
  for (long long id : {stale_bad, unchecked, never, no_stamp})
    EXPECT_EQ(contact(id),
              (json{{"verify_state", "ok"}, {"verify_reason", "ok_domain"}, {"verify_at", kStamp}}))
        << id;
  // The old date still being there shows that the skipped rows were not rewritten.
  for (long long id : {fresh_ok, fresh_bad, fresh_risky})
    EXPECT_EQ(contact(id)["verify_at"], kFresh);
  EXPECT_EQ(resolver_.asked("fresh-ok.pl") + resolver_.asked("other-list.pl"), 0);
  EXPECT_EQ(newest_log(), "Verification finished: 4 good, 0 risky, 0 bad.");
}

// Both contacts are fresh and would be skipped without the flag. One turns bad because its domain
// does not exist, the other although no DNS failure is scripted for firma.pl.
TEST_F(VerifyRunTest, AllRechecksFreshVerdictsToo) {
  long long list = add_list();
  long long fresh = add_contact(list, "a@zamknieta.pl", "ok", kFresh);
  add_contact(list, "noreply@firma.pl", "ok", kFresh);
  resolver_.set("zamknieta.pl", test::no_name());
  run_to_end(list, /*all=*/true);
  EXPECT_EQ(state()["total"], 2);
  EXPECT_EQ(state()["counts"]["bad"], 2);
  EXPECT_EQ(contact(fresh)["verify_reason"], "dead_domain");
  EXPECT_EQ(written(list), 2);
}

// Nothing is selected, yet the run still has to set finished_at, write its closing log line and
// release the running state.
TEST_F(VerifyRunTest, AllFreshGivesAnEmptyRunThatStillEnds) {
  long long list = add_list();
  add_contact(list, "a@firma.pl", "ok", kFresh);
  run_to_end(list);
  json s = state();
  EXPECT_EQ(s["total"], 0);
  EXPECT_EQ(s["done"], 0);
  EXPECT_EQ(s["finished_at"], kStamp);
  EXPECT_EQ(newest_log(), "Verification finished: 0 good, 0 risky, 0 bad.");
}

// A failed look-up says nothing about the address, so the verdict is unchecked and not bad. The
// second run selects both contacts again despite their current date, and must ask DNS anew instead
// of reusing the failure.
TEST_F(VerifyRunTest, NetworkDownWritesUncheckedNeverBadAndTheNextRunRetries) {
  long long list = add_list();
  long long id = add_contact(list, "jan@firma.pl");
  add_contact(list, "ewa@firma.pl");
  resolver_.set("firma.pl", test::failed("Temporary failure in name resolution"));
  run_to_end(list);
  EXPECT_EQ(state()["counts"]["unchecked"], 2);
  EXPECT_EQ(state()["counts"]["bad"], 0);
  EXPECT_EQ(contact(id)["verify_reason"], "dns_unreachable");

  resolver_.set("firma.pl", test::found());
  run_to_end(list);
  EXPECT_EQ(state()["total"], 2);
  EXPECT_EQ(contact(id)["verify_state"], "ok");
}

TEST_F(VerifyRunTest, VerdictsAreWrittenInBatchesOfFiftyWithOneStamp) {
  long long list = add_list();
  add_many(list, 120);
  // Holding d61 stops the count at 60, with 50 rows written and 10 pending. Holding d111 stops it
  // at 110, with 100 written. The last 20 never fill a batch and are written when the run ends.
  resolver_.on_ask = [this](const std::string& name) {
    if (name == "d61.pl") gate_.pass();
    if (name == "d111.pl") gate2_.pass();
  };
  ASSERT_TRUE(verify_claim_and_start(list, false));
  // Results are consumed in selection order: 60 consumed means the first batch is in the file
  // and the next ten wait in memory.
  ASSERT_TRUE(eventually([] { return state()["done"] == 60; }));
  EXPECT_EQ(written(list), 50);
  gate_.open();
  ASSERT_TRUE(eventually([] { return state()["done"] == 110; }));
  EXPECT_EQ(written(list), 100);
  gate2_.open();
  ASSERT_TRUE(eventually([] { return !state()["running"].get<bool>(); }));
  EXPECT_EQ(written(list), 120);
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(DISTINCT verify_at) FROM contacts"), 1);
}

TEST_F(VerifyRunTest, StopEndsTheRunWithWhatWasJudgedWritten) {
  long long list = add_list();
  add_many(list, 200);
  resolver_.on_ask = [this](const std::string& name) {
    // The number is read from the domain: "d31.pl" loses its first letter and stoi stops at the
    // dot, giving 31. Every domain in this test must therefore be a letter followed by digits.
    if (std::stoi(name.substr(1)) > 30) gate_.pass();
  };
  ASSERT_TRUE(verify_claim_and_start(list, false));
  // Thirty answered, then each of the twelve threads holds one look-up (d31 ... d42).
  ASSERT_TRUE(gate_.await_waiting(12));
  // Twelve parked threads only show that look-ups have begun. This wait makes sure the thirty
  // finished results have been counted before the stop is sent.
  ASSERT_TRUE(eventually([] { return state()["done"] == 30; }));
  EXPECT_EQ(json::parse(api_verify_stop(post("")).body), (json{{"ok", true}}));
  gate_.open();
  ASSERT_TRUE(eventually([] { return !state()["running"].get<bool>(); }));

  json s = state();
  EXPECT_EQ(s["total"], 200);
  EXPECT_EQ(s["done"], 42);  // the jobs in flight finish and count
  EXPECT_EQ(s["counts"]["ok"], 42);
  // 42 is less than one batch of fifty, so these rows reach the database only through the write at
  // the end of a stopped run.
  EXPECT_EQ(written(list), 42);
  EXPECT_EQ(resolver_.asked_total(), 42);
  EXPECT_EQ(newest_log(), "Verification finished: 42 good, 0 risky, 0 bad.");
  // The run has to lower the flag when it ends.
  EXPECT_FALSE(_verify_stop.load());
}

TEST_F(VerifyRunTest, SecondStartIsRefusedAndLeavesTheRunningOneAlone) {
  long long list = add_list();
  long long other = add_list("Druga");
  add_many(list, 3);
  // With all three look-ups held the first run cannot advance, so the whole state can be compared
  // before and after the refused start. Any difference would come from the second call.
  resolver_.on_ask = [this](const std::string&) { gate_.pass(); };
  Reply first = api_verify_start(post(R"({"list_id": )" + std::to_string(list) + "}"));
  EXPECT_EQ(first.status, 200);
  ASSERT_TRUE(gate_.await_waiting(3));
  const json before = state();
  Reply second = api_verify_start(post(R"({"list_id": )" + std::to_string(other) + "}"));
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(json::parse(second.body),
            (json{{"ok", false},
                  {"error", "Verification is already running. Wait or stop the current one."},
                  {"error_kod", "verify_running"}}));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(before["list_id"], list);
  EXPECT_TRUE(before["running"].get<bool>());
  EXPECT_EQ(before["finished_at"], "");
  gate_.open();
  ASSERT_TRUE(eventually([] { return !state()["running"].get<bool>(); }));
  EXPECT_EQ(state()["done"], 3);
}

TEST_F(VerifyRunTest, StopWhileIdleDoesNotCutTheNextRun) {
  long long list = add_list();
  add_many(list, 30);
  // No run is active here, so the stop request must not linger and end the run started on the next
  // line; all 30 contacts still have to be judged.
  api_verify_stop(post(""));
  Reply r = api_verify_start(post(R"({"list_id": )" + std::to_string(list) + R"(, "all": true})"));
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(eventually([] { return !state()["running"].get<bool>(); }));
  EXPECT_EQ(state()["done"], 30);
  EXPECT_EQ(written(list), 30);
}

TEST_F(VerifyRunTest, StartWithoutAUsableListIsRefused) {
  // One list exists, so the refusals below come from the request bodies and not from an empty
  // table. They cover a missing body, broken JSON, an absent, zero, unknown, textual or null id,
  // and JSON that is not an object.
  add_list();
  for (const char* body : {"", "not json", "{}", R"({"list_id": 0})", R"({"list_id": 987})",
                           R"({"list_id": "abc"})", R"({"list_id": null})", "[1]"}) {
    Reply r = api_verify_start(post(body));
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(json::parse(r.body)["error"], "No such list.") << body;
  }
  EXPECT_FALSE(state()["running"].get<bool>());
}

TEST_F(VerifyRunTest, SameDomainIsLookedUpOnceWhileOtherDomainsGoOn) {
  long long list = add_list();
  // Twelve jobs on one domain fill every thread if each asks for itself; the domain's answer is
  // held until the thirteenth job's domain has been asked, so that only works when the twelve
  // wait for one look-up and the threads move on.
  for (int i = 0; i < 12; ++i) add_contact(list, "osoba" + std::to_string(i) + "@wspolna.pl");
  add_contact(list, "biuro@inna.pl");
  resolver_.on_ask = [this](const std::string& name) {
    // The wait is given a limit of three seconds, unlike the other gates in these tests, because
    // the gate opens only if some thread gets as far as inna.pl.
    if (name == "wspolna.pl") gate_.pass(std::chrono::seconds(3));
    if (name == "inna.pl") gate_.open();
  };
  run_to_end(list);
  EXPECT_EQ(state()["done"], 13);
  EXPECT_EQ(resolver_.asked("wspolna.pl"), 1);
  EXPECT_EQ(written(list), 13);
}

TEST_F(VerifyRunTest, FailedLookUpAnswersEveryWaitingAddressOfTheDomainAtOnce) {
  long long list = add_list();
  std::vector<long long> same;
  for (int i = 0; i < 24; ++i)
    same.push_back(add_contact(list, "osoba" + std::to_string(i) + "@padnieta.pl"));
  // Eleven more domains, one per remaining thread. While every other thread is inside one of
  // their look-ups, each of the 23 later addresses on padnieta.pl is already waiting for the
  // first one's answer; only then does that look-up fail.
  for (int i = 1; i <= 11; ++i) add_contact(list, "biuro@b" + std::to_string(i) + ".pl");
  resolver_.set("padnieta.pl", test::failed("timed out"));
  // Look-ups come from several threads, so the counter is atomic. The hook holds it by reference,
  // which requires the run to end before this function returns.
  std::atomic<int> asks{0};
  resolver_.on_ask = [&](const std::string& name) {
    // Only the first look-up of the domain waits for the others. A second one would pass straight
    // through and show up as a count above 1 below.
    if (name == "padnieta.pl" && asks++ == 0) {
      EXPECT_TRUE(gate_.await_waiting(11));
      gate_.open();
    } else if (name != "padnieta.pl") {
      gate_.pass();
    }
  };
  run_to_end(list);
  EXPECT_EQ(resolver_.asked("padnieta.pl"), 1);
  json s = state();
  EXPECT_EQ(s["done"], 35);
  EXPECT_EQ(s["counts"]["unchecked"], 24);
  EXPECT_EQ(s["counts"]["ok"], 11);
  EXPECT_EQ(s["counts"]["bad"], 0);
  for (long long id : same) EXPECT_EQ(contact(id)["verify_reason"], "dns_unreachable") << id;
}

// The counterpart of the test above: a failure is shared with addresses already waiting for it,
// but not kept for one that begins later. Thirteen jobs meet twelve threads, so the last has to
// wait for a free one.
TEST_F(VerifyRunTest, AddressThatBeginsAfterAFailedLookUpAsksAgain) {
  long long list = add_list();
  long long first = add_contact(list, "jan@chwiejna.pl");
  // Eleven threads are held by these until the domain is asked a second time, so the last
  // address can only begin on the thread that has finished the first one.
  for (int i = 1; i <= 11; ++i) add_contact(list, "biuro@b" + std::to_string(i) + ".pl");
  long long later = add_contact(list, "ewa@chwiejna.pl");
  resolver_.set("chwiejna.pl", test::failed("Temporary failure in name resolution"));
  std::atomic<int> asks{0};
  resolver_.on_ask = [&](const std::string& name) {
    if (name != "chwiejna.pl") {
      gate_.pass();
    } else if (asks++ == 1) {
      resolver_.set(name, test::found());
      gate_.open();
    }
  };
  run_to_end(list);
  EXPECT_EQ(resolver_.asked("chwiejna.pl"), 2);
  EXPECT_EQ(contact(first)["verify_state"], "unchecked");
  EXPECT_EQ(contact(later)["verify_state"], "ok");
}

TEST_F(VerifyRunTest, DatabaseFailureEndsTheRunAndKeepsWrittenBatches) {
  long long list = add_list();
  add_many(list, 70);
  resolver_.on_ask = [this](const std::string& name) {
    if (name == "d60.pl") gate_.pass();
  };
  ASSERT_TRUE(verify_claim_and_start(list, false));
  // At 59 the first batch of 50 is in the database and nine results are waiting in memory.
  ASSERT_TRUE(eventually([] { return state()["done"] == 59; }));
  {
    Db conn = db();
    // With the table renamed, the next write to contacts fails. The 50 rows already written move
    // along with the table and can be counted under the new name.
    conn.exec("ALTER TABLE contacts RENAME TO contacts_old");
  }
  gate_.open();
  ASSERT_TRUE(eventually([] { return !state()["running"].get<bool>(); }));
  EXPECT_EQ(newest_log(), "Weryfikacja przerwana: DbError");
  EXPECT_EQ(state()["finished_at"], kStamp);
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts_old WHERE verify_at = ?1", kStamp), 50);
  conn.exec("ALTER TABLE contacts_old RENAME TO contacts");
  // The program is idle again: a new run can be claimed.
  run_to_end(list);
  // The 50 saved verdicts are now fresh, so only the 20 contacts whose results were lost are
  // selected.
  EXPECT_EQ(state()["total"], 20);
}

// The state alone decides: bad contacts go whether their verdict is fresh or stale, while risky,
// unchecked and unverified ones stay, as does a bad contact in another list.
TEST_F(VerifyRunTest, DropBadRemovesOnlyBadContactsOfTheList) {
  long long list = add_list();
  long long other = add_list("Inna");
  add_contact(list, "a@x.pl", "bad", kFresh);
  add_contact(list, "b@x.pl", "bad", kStale);
  long long risky = add_contact(list, "c@x.pl", "risky", kFresh);
  long long unchecked = add_contact(list, "d@x.pl", "unchecked", kFresh);
  long long none = add_contact(list, "e@x.pl");
  long long elsewhere = add_contact(other, "f@x.pl", "bad", kFresh);

  Reply r = api_verify_drop_bad(post(R"({"list_id": )" + std::to_string(list) + "}"));
  EXPECT_EQ(json::parse(r.body), (json{{"ok", true}, {"removed", 2}}));
  EXPECT_EQ(newest_log(), "Removed 2 bad addresses from the list.");
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts WHERE list_id = ?1", list), 3);
  for (long long id : {risky, unchecked, none, elsewhere})
    EXPECT_TRUE(conn.query_one("SELECT id FROM contacts WHERE id = ?1", id)) << id;

  r = api_verify_drop_bad(post(R"({"list_id": )" + std::to_string(list) + "}"));
  EXPECT_EQ(json::parse(r.body)["removed"], 0);
  EXPECT_EQ(newest_log(), "Removed 0 bad addresses from the list.");
  // Unlike the start route, this one accepts an id that matches no list and reports 0 removed.
  // Only a missing or zero id gives status 400.
  EXPECT_EQ(json::parse(api_verify_drop_bad(post(R"({"list_id": 4242})")).body)["removed"], 0);
  for (const char* body : {"", "{}", R"({"list_id": 0})"})
    EXPECT_EQ(api_verify_drop_bad(post(body)).status, 400) << body;
}

TEST_F(VerifyRunTest, ReasonsRouteGivesEveryKeyInTheInterfaceLanguage) {
  save_settings({{"lang", "pl"}});
  json r = json::parse(api_verify_reasons(Request{}).body);
  EXPECT_EQ(r["ok"], true);
  ASSERT_EQ(r["reasons"].size(), VERIFY_REASONS().size());
  EXPECT_EQ(r["reasons"]["syn_tld"], "koncowka domeny nie wyglada na poprawna");
  // French has no texts of its own here, so the route answers in English.
  save_settings({{"lang", "fr"}});
  r = json::parse(api_verify_reasons(Request{}).body);
  EXPECT_EQ(r["reasons"]["syn_tld"], "the domain ending does not look valid");
}

TEST_F(VerifyRunTest, MailServerSettingReachesTheRun) {
  save_settings({{"verify_mx", "1"}});
  int doh_calls = 0;
  // Replaces the function from SetUp that fails the test. The reply is a successful one with no
  // mail server records in it, so the domain is judged risky with no_mx and not unchecked.
  env_.doh = [&](const std::string&, const HttpRequestOptions&) {
    ++doh_calls;
    HttpResult r;
    r.ok = true;
    r.status = 200;
    r.body = R"({"Status":0})";
    return r;
  };
  set_verify_env(env_);
  long long list = add_list();
  long long id = add_contact(list, "jan@zaparkowana.pl");
  run_to_end(list);
  EXPECT_EQ(contact(id)["verify_reason"], "no_mx");
  EXPECT_EQ(contact(id)["verify_state"], "risky");
  // The plain int is changed during the run and read only after run_to_end has seen it finish.
  EXPECT_EQ(doh_calls, 1);
}

}  // namespace
}  // namespace pellora
