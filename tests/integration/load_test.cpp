// The interface under load: 64 clients poll the heaviest read routes for a minute while lists are
// imported and deleted and a verification run writes its verdicts, all through the real server
// on a real database file, with a real DNS server (dnsmasq) answering the verification's lookups.
// Every reply must be a success; none may report a locked database. The latency percentiles are
// printed for the record, never asserted.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/gateway.h"
#include "app/http_server.h"
#include "app/http_server_internal.h"
#include "app/routes.h"
#include "core/dns.h"
#include "core/paths.h"
#include "harness/db_fixture.h"
#include "harness/dns/dns_cache.h"
#include "harness/dns/dnsmasq.h"
#include "harness/loopback_server.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "verify/checks.h"
#include "verify/run.h"

namespace pellora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr int kDomains = 200;

int load_seconds() {
  const char* s = std::getenv("PELLORA_LOAD_SECONDS");
  return s && std::atoi(s) > 0 ? std::atoi(s) : 60;
}

std::string csv_of(int rows, const std::string& prefix) {
  std::string csv = "email,company,city\n";
  for (int i = 0; i < rows; ++i)
    csv += prefix + std::to_string(i) + "@firma" + std::to_string(i % kDomains) + ".pl,Firma " +
           std::to_string(i % kDomains) + ",Miasto\n";
  return csv;
}

struct Sample {
  std::string what;
  double ms;
};

double percentile(std::vector<double> xs, double p) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  size_t i =
      std::min(xs.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(xs.size())));
  return xs[i];
}

class LoadTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    test::forget_dns_verdicts();
    test::DnsmasqConfig cfg;
    cfg.zones = {"pl"};
    // Half of the domains exist with a mail server, the other half do not exist at all.
    for (int d = 0; d < kDomains; d += 2) {
      cfg.hosts.push_back({"firma" + std::to_string(d) + ".pl", "192.0.2.10"});
      cfg.mx.push_back({"firma" + std::to_string(d) + ".pl", "mail.firma0.pl"});
    }
    cfg.hosts.push_back({"mail.firma0.pl", "192.0.2.25"});
    ASSERT_NO_THROW(dns_ = std::make_unique<test::Dnsmasq>(cfg, dir_.file("dnsmasq.log")));
    resolver_ = make_server_resolver(dns_->server());
    env_.resolver = resolver_.get();
    env_.doh = [](const std::string& url, const HttpRequestOptions&) {
      ADD_FAILURE() << "unexpected DNS-over-HTTPS request " << url;
      return HttpResult{};
    };
    set_verify_env(env_);

    // The slow-sender guard is not what is measured here, and on a loaded machine (this test under
    // a sanitizer beside others) the test's own importer may take longer than its 10 s to upload
    // a body: the server gets as long as the clients wait for it.
    _set_http_request_deadline_ms(120000);
    ASSERT_EQ(server_.start(route_table()), "");
  }
  void TearDown() override {
    _verify_stop = true;
    for (int i = 0; i < 4000 && verify_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    set_verify_env(VerifyEnv{});
    server_.stop();
    _set_http_request_deadline_ms(0);
  }
  static bool verify_running() {
    std::lock_guard<std::mutex> lock(_verify_lock);
    return VERIFY_STATE.running;
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_.port());
    // Generous: a slow reply is recorded as a slow reply, not turned into a failure.
    c.set_read_timeout(120, 0);
    c.set_write_timeout(120, 0);
    c.set_connection_timeout(30, 0);
    c.set_default_headers({{"X-Pellora-Key", ACCESS_TOKEN()}});
    return c;
  }

  // Records a failed exchange (no reply, a status other than 200, a locked database).
  void check(const std::string& what, const httplib::Result& r) {
    std::string problem;
    if (!r) {
      problem = "no reply (" + httplib::to_string(r.error()) + ")";
    } else if (r->status != 200) {
      problem = "status " + std::to_string(r->status) + ": " + r->body.substr(0, 200);
    } else if (r->body.find("database is locked") != std::string::npos ||
               r->body.find("SQLITE_BUSY") != std::string::npos) {
      problem = "locked database: " + r->body.substr(0, 200);
    }
    if (problem.empty()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (failures_.size() < 20) failures_.push_back(what + ": " + problem);
    ++failure_count_;
  }

  std::unique_ptr<test::Dnsmasq> dns_;
  std::unique_ptr<Resolver> resolver_;
  VerifyEnv env_;
  test::LoopbackServer server_;
  std::mutex mu_;
  std::vector<std::string> failures_;
  long long failure_count_ = 0;
};

TEST_F(LoadTest, SixtyFourPollersSeeNoErrorWhileAnImportAndAVerificationWrite) {
  // A list to verify and to export, and one sent message for the history routes.
  auto seed = client().Post("/api/lists",
                            json({{"name", "Do weryfikacji"},
                                  {"market", "PL"},
                                  {"source", "targi"},
                                  {"csv", csv_of(20000, "osoba")}})
                                .dump(),
                            "application/json");
  ASSERT_TRUE(seed);
  ASSERT_EQ(seed->status, 200) << seed->body;
  const long long list = json::parse(seed->body)["id"];
  {
    Db conn = db();
    conn.run(
        "INSERT INTO sent(contact_id, list_id, company, email, subject, body, market, basis, ts) "
        "VALUES(1, ?1, 'Firma 0', 'osoba0@firma0.pl', 'Oferta', 'Dzien dobry', 'PL', 'B2B', "
        "'2026-01-05T10:00:00+00:00')",
        list);
  }
  const std::vector<std::string> reads = {
      "/api/state",        "/api/state", "/api/state",  // the page's two-second poll
      "/api/verify/state", "/api/sent",  "/api/sent?q=firma", "/api/export/" + std::to_string(list),
      "/api/report",       "/api/about", "/api/markets",      "/api/backups",
  };

  const auto deadline = Clock::now() + std::chrono::seconds(load_seconds());
  std::atomic<long long> imports{0}, verify_runs{0};
  std::mutex samples_mu;
  std::vector<Sample> samples;

  std::vector<std::thread> pollers;
  for (int c = 0; c < kClients; ++c) {
    pollers.emplace_back([&, c] {
      httplib::Client cl = client();
      std::vector<Sample> mine;
      for (size_t i = static_cast<size_t>(c); Clock::now() < deadline; ++i) {
        const std::string& path = reads[i % reads.size()];
        auto t0 = Clock::now();
        auto r = cl.Get(path.c_str());
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        check("GET " + path, r);
        mine.push_back({path.substr(0, path.find('?')), ms});
      }
      std::lock_guard<std::mutex> lock(samples_mu);
      samples.insert(samples.end(), mine.begin(), mine.end());
    });
  }
  // Writer 1: a 10 000-row import, then its deletion, over and over.
  std::thread importer([&] {
    httplib::Client cl = client();
    const std::string csv = csv_of(10000, "nowy");
    for (int i = 0; Clock::now() < deadline; ++i) {
      auto r = cl.Post("/api/lists",
                       json({{"name", "Import " + std::to_string(i)},
                             {"market", "PL"},
                             {"source", "targi"},
                             {"csv", csv}})
                           .dump(),
                       "application/json");
      check("POST /api/lists", r);
      if (!r || r->status != 200) continue;
      ++imports;
      long long id = json::parse(r->body)["id"];
      check("DELETE /api/lists", cl.Delete(("/api/lists/" + std::to_string(id)).c_str()));
    }
  });
  // Writer 2: verification of the whole list, started again whenever it ends.
  std::thread verifier([&] {
    httplib::Client cl = client();
    while (Clock::now() < deadline) {
      if (verify_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      // Forget the answers, so that every run asks the DNS server again.
      test::forget_dns_verdicts();
      check("POST /api/verify/start",
            cl.Post("/api/verify/start", json({{"list_id", list}, {"all", true}}).dump(),
                    "application/json"));
      ++verify_runs;
    }
  });
  for (auto& t : pollers) t.join();
  importer.join();
  verifier.join();

  std::map<std::string, std::vector<double>> by_route;
  std::vector<double> all;
  for (const Sample& s : samples) {
    by_route[s.what].push_back(s.ms);
    all.push_back(s.ms);
  }
  std::printf("load: %d clients, %d s, %zu reads, %lld imports, %lld verification runs\n", kClients,
              load_seconds(), samples.size(), imports.load(), verify_runs.load());
  std::printf("load: all reads p50 %.1f ms, p99 %.1f ms\n", percentile(all, 50),
              percentile(all, 99));
  for (const auto& [route, xs] : by_route)
    std::printf("load: %-22s n=%-7zu p50 %8.1f ms  p99 %8.1f ms\n", route.c_str(), xs.size(),
                percentile(xs, 50), percentile(xs, 99));
  RecordProperty("p99_ms", std::to_string(percentile(all, 99)));

  std::ostringstream listed;
  for (const std::string& f : failures_) listed << "\n  " << f;
  EXPECT_EQ(failure_count_, 0) << "failed exchanges, first ones:" << listed.str();
  // The writers really wrote while the readers read.
  EXPECT_GT(imports.load(), 0);
  EXPECT_GT(verify_runs.load(), 0);
  EXPECT_GT(samples.size(), static_cast<size_t>(kClients));
  {
    Db conn = db();
    EXPECT_GT(conn.scalar("SELECT COUNT(*) FROM contacts WHERE list_id = ?1 AND verify_state <> ''",
                          list),
              0);
  }
  std::ifstream log(locations().LOG_PATH);
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(text.find("locked"), std::string::npos) << "the disk log reports a locked database";
}

}  // namespace
}  // namespace pellora
