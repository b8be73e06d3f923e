// Verification of a 10 000-address list over 500 domains against a local dnsmasq behind a
// forwarder that delays every answer, through the program's own resolver and list run.
// Prints addresses per second and the ratio of the run's time to the ideal: distinct domains x
// one look-up's latency / 12 threads (goal: at most 1.5). Never fails on the figures.
//
// Usage: bench_verify [latency_ms=20] [repetitions=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/dns.h"
#include "harness/dns/delay_proxy.h"
#include "harness/dns/dnsmasq.h"
#include "harness/temp_dir.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "verify/checks.h"
#include "verify/run.h"

using namespace pellora;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kDomains = 500;
constexpr int kAddresses = 10000;

double seconds_since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long long make_list(const std::vector<std::string>& emails) {
  Db conn = db();
  conn.run("INSERT INTO lists (name, market, source, created) VALUES ('bench', 'PL', 'bench', ?1)",
           iso_utc(0));
  long long list = conn.last_insert_id();
  std::lock_guard<std::mutex> lock(_db_lock);
  Tx tx(conn);
  Stmt st =
      conn.prepare("INSERT INTO contacts (list_id, email, token) VALUES (?1, ?2, 'abcdef012345')");
  for (const std::string& e : emails) {
    st.bind_all(list, e);
    while (st.step()) {
    }
    st.reset();
  }
  tx.commit();
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int latency_ms = argc > 1 ? std::atoi(argv[1]) : 20;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  test::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  test::use_locations_in(dir);
  init_db();

  {
    std::ofstream hosts(dir.file("hosts"));
    for (int d = 0; d < kDomains; ++d)
      hosts << "192.0.2." << (d % 250 + 1) << " firma" << d << ".pl\n";
  }
  test::DnsmasqConfig cfg;
  cfg.zones = {"pl"};
  cfg.hosts_file = dir.file("hosts");
  test::Dnsmasq dns(cfg, dir.file("dnsmasq.log"));
  test::DelayProxy proxy(dns.port(), std::chrono::milliseconds(latency_ms));
  auto resolver = make_server_resolver(DnsServer{"127.0.0.1", proxy.port(), 2, 2});

  // One look-up's latency as the run meets it (forwarder delay plus the resolver's own work).
  std::vector<double> single;
  for (int i = 0; i < 15; ++i) {
    auto t = Steady::now();
    DnsResult r = resolver->addresses("firma" + std::to_string(i) + ".pl");
    single.push_back(seconds_since(t));
    if (r.status != DnsStatus::Found) {
      std::fprintf(stderr, "bench_verify: the local server does not answer as set up\n");
      return 1;
    }
  }
  const double lookup = median(single);
  const double ideal = kDomains * lookup / VERIFY_THREADS;

  VerifyEnv env;
  env.resolver = resolver.get();
  set_verify_env(env);

  std::vector<std::string> grouped;
  for (int d = 0; d < kDomains; ++d)
    for (int k = 0; k < kAddresses / kDomains; ++k)
      grouped.push_back("osoba" + std::to_string(k) + "@firma" + std::to_string(d) + ".pl");
  std::vector<std::string> shuffled = grouped;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20260310));

  std::printf(
      "verify bench: %d addresses over %d domains, %d threads, delay %d ms, "
      "one look-up %.2f ms, ideal %.3f s\n",
      kAddresses, kDomains, static_cast<int>(VERIFY_THREADS), latency_ms, lookup * 1e3, ideal);
  for (const auto& [label, emails] :
       {std::pair<const char*, const std::vector<std::string>&>{"shuffled", shuffled},
        {"grouped by domain", grouped}}) {
    const long long list = make_list(emails);
    std::vector<double> times;
    long long lookups = 0;
    for (int r = 0; r < reps; ++r) {
      {
        std::lock_guard<std::mutex> lock(_dns_cache_lock);
        _dns_cache.clear();
      }
      const long long before = proxy.answered();
      {
        std::lock_guard<std::mutex> lock(_verify_lock);
        VERIFY_STATE.running = true;  // as a claim would
      }
      auto t = Steady::now();
      verify_list_worker(list, false, /*wszystko=*/true, env);
      times.push_back(seconds_since(t));
      lookups = proxy.answered() - before;
      Db conn = db();
      const long long ok = conn.scalar(
          "SELECT COUNT(*) FROM contacts WHERE list_id = ?1 AND verify_reason = 'ok_domain'", list);
      if (ok != kAddresses) {
        std::fprintf(stderr, "bench_verify: %lld of %d verdicts are ok_domain\n", ok, kAddresses);
        return 1;
      }
    }
    // The same run with every domain already cached: what the run costs without any look-up
    // (selection, judging, the batches' transactions). This is the floor under the ratio.
    std::vector<double> warm;
    for (int r = 0; r < reps; ++r) {
      {
        std::lock_guard<std::mutex> lock(_verify_lock);
        VERIFY_STATE.running = true;
      }
      auto t = Steady::now();
      verify_list_worker(list, false, /*wszystko=*/true, env);
      warm.push_back(seconds_since(t));
    }
    const double t = median(times);
    std::printf(
        "  %-18s median %.3f s of %d runs  %8.0f addresses/s  %lld look-ups  "
        "ratio %.2f (goal <= 1.5); without look-ups %.3f s\n",
        label, t, reps, kAddresses / t, lookups, t / ideal, median(warm));
  }
  set_verify_env(VerifyEnv{});
  return 0;
}
