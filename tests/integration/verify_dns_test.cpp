// Address verification against a real DNS server (dnsmasq on loopback) through the program's own
// resolver code: names that exist, names that do not, names without data, and a server that
// stops answering. A list run writes its verdicts into a real database file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/dns.h"
#include "harness/db_fixture.h"
#include "harness/dns/dns_cache.h"
#include "harness/dns/dnsmasq.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "verify/checks.h"
#include "verify/run.h"

namespace pellora {
namespace {

// Runs address verification against a dnsmasq process that each test starts for itself, with a
// resolver aimed at that server alone. SetUp publishes the resolver through set_verify_env, a list
// run picks it up from there, and the verdicts are read back from the contacts table. The run goes
// on in the background, so VERIFY_STATE is read under _verify_lock and polled until the run is
// over. TearDown has to end a leftover run before the fixture's resolver and server are destroyed.
class VerifyDnsTest : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The DNS cache is shared by the whole process, so an answer kept from an earlier test could
    // stand in for this server's.
    test::forget_dns_verdicts();
    test::DnsmasqConfig cfg;
    cfg.zones = {"pl"};
    cfg.hosts = {{"firma.pl", "192.0.2.10"},
                 {"sklep.firma.pl", "192.0.2.11"},
                 {"tylko-v6.pl", "2001:db8::10"},
                 {"mail.firma.pl", "192.0.2.25"}};
    cfg.mx = {{"firma.pl", "mail.firma.pl"}, {"tylko-mx.pl", "mail.firma.pl"}};
    // With nothing but a TXT record, pusta.pl exists but has neither address nor MX. That gives
    // NoData, where the unlisted nieistnieje.pl gives NoName.
    cfg.txt = {{"pusta.pl", "v=spf1 -all"}};
    ASSERT_NO_THROW(dns_ = std::make_unique<test::Dnsmasq>(cfg, dir_.file("dnsmasq.log")));
    resolver_ = make_server_resolver(dns_->server());
    env_.resolver = resolver_.get();
    env_.canary = "firma.pl";  // the one name this test's server always knows
    // A fallback to the network would hide what the local server answered, so a call here fails
    // the test; the empty result only lets the run carry on.
    env_.doh = [](const std::string& url, const HttpRequestOptions&) {
      ADD_FAILURE() << "unexpected DNS-over-HTTPS request " << url;
      return HttpResult{};
    };
    set_verify_env(env_);
  }
  void TearDown() override {
    // Resume comes before the wait, because a run may still be waiting for a paused server. dns_
    // is null if the server failed to start in SetUp.
    if (dns_) dns_->resume();
    _verify_stop = true;
    // Waits at most 2000 x 5 ms = 10 s.
    for (int i = 0; i < 2000 && running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // env_.resolver is a raw pointer into this fixture, so the shared environment must drop it
    // before resolver_ is destroyed.
    set_verify_env(VerifyEnv{});
  }
  static bool running() {
    std::lock_guard<std::mutex> lock(_verify_lock);
    return VERIFY_STATE.running;
  }
  // Gives the run up to 3000 x 5 ms = 15 s. A failed ASSERT leaves only this helper, and the
  // calling test goes on to its next line.
  void run_to_end(long long list) {
    ASSERT_TRUE(verify_claim_and_start(list, false));
    for (int i = 0; i < 3000 && running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(running());
  }
  long long add_list() {
    Db conn = db();
    conn.run("INSERT INTO lists (name, market, source, created) VALUES ('L', 'PL', 't', ?1)",
             iso_utc(0));
    return conn.last_insert_id();
  }
  long long add_contact(long long list, const std::string& email) {
    Db conn = db();
    conn.run("INSERT INTO contacts (list_id, email, token) VALUES (?1, ?2, 'abcdef012345')", list,
             email);
    return conn.last_insert_id();
  }
  // The row is dereferenced unchecked, so id must come from add_contact.
  Verdict stored(long long id) {
    Db conn = db();
    json row =
        *conn.query_one("SELECT verify_state, verify_reason FROM contacts WHERE id = ?1", id);
    return Verdict{row["verify_state"], row["verify_reason"]};
  }

  std::unique_ptr<test::Dnsmasq> dns_;
  std::unique_ptr<Resolver> resolver_;
  VerifyEnv env_;
};

TEST_F(VerifyDnsTest, ResolverAnswersFromARealServer) {
  struct Case {
    const char* name;
    DnsStatus addresses;
    DnsStatus mx;
    std::optional<bool> resolves;
  };
  // A domain resolves when either lookup finds something: tylko-mx.pl has no address, yet its MX
  // record is enough.
  const Case cases[] = {
      {"firma.pl", DnsStatus::Found, DnsStatus::Found, true},
      {"sklep.firma.pl", DnsStatus::Found, DnsStatus::NoData, true},
      {"tylko-v6.pl", DnsStatus::Found, DnsStatus::NoData, true},
      {"tylko-mx.pl", DnsStatus::NoData, DnsStatus::Found, true},
      {"pusta.pl", DnsStatus::NoData, DnsStatus::NoData, false},
      {"nieistnieje.pl", DnsStatus::NoName, DnsStatus::NoName, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolver_->addresses(c.name).status, c.addresses) << c.name;
    EXPECT_EQ(resolver_->mail_exchangers(c.name).status, c.mx) << c.name;
    EXPECT_EQ(_domain_resolves(c.name, *resolver_), c.resolves) << c.name;
  }
  EXPECT_EQ(resolver_->addresses("firma.pl").records, std::vector<std::string>{"192.0.2.10"});
  EXPECT_EQ(resolver_->addresses("tylko-v6.pl").records, std::vector<std::string>{"2001:db8::10"});
  EXPECT_EQ(resolver_->mail_exchangers("tylko-mx.pl").records,
            std::vector<std::string>{"mail.firma.pl"});
}

TEST_F(VerifyDnsTest, ListRunWritesVerdictsFromTheRealServer) {
  long long list = add_list();
  long long ok = add_contact(list, "jan@firma.pl");
  long long sub = add_contact(list, "Ewa@Sklep.Firma.PL");
  long long mx_only = add_contact(list, "biuro@tylko-mx.pl");
  long long dead = add_contact(list, "ktos@nieistnieje.pl");
  long long empty = add_contact(list, "ktos@pusta.pl");
  // The domain is the same as in the first contact, so the bad verdict comes from the part before
  // the @.
  long long junk = add_contact(list, "noreply@firma.pl");
  long long disposable = add_contact(list, "x@mailinator.com");
  run_to_end(list);
  EXPECT_EQ(stored(ok), (Verdict{"ok", "ok_domain"}));
  EXPECT_EQ(stored(sub), (Verdict{"ok", "ok_domain"}));
  EXPECT_EQ(stored(mx_only), (Verdict{"ok", "ok_domain"}));
  EXPECT_EQ(stored(dead), (Verdict{"bad", "dead_domain"}));
  EXPECT_EQ(stored(empty), (Verdict{"bad", "dead_domain"}));
  EXPECT_EQ(stored(junk), (Verdict{"bad", "junk_technical"}));
  EXPECT_EQ(stored(disposable), (Verdict{"risky", "disposable"}));
  // Seven contacts: three ok, three bad (two dead domains and the technical address), one risky.
  std::lock_guard<std::mutex> lock(_verify_lock);
  EXPECT_EQ(VERIFY_STATE.counts["ok"], 3);
  EXPECT_EQ(VERIFY_STATE.counts["bad"], 3);
  EXPECT_EQ(VERIFY_STATE.counts["risky"], 1);
}

TEST_F(VerifyDnsTest, ServerThatStopsAnsweringNeverMakesAnAddressBad) {
  long long list = add_list();
  long long a = add_contact(list, "jan@firma.pl");
  long long b = add_contact(list, "ktos@nieistnieje.pl");
  dns_->pause();
  run_to_end(list);
  EXPECT_EQ(stored(a), (Verdict{"unchecked", "dns_unreachable"}));
  EXPECT_EQ(stored(b), (Verdict{"unchecked", "dns_unreachable"}));
  {
    // A cached failure would be reused by the second run below. The inner scope frees the lock
    // before that run starts.
    std::lock_guard<std::mutex> lock(_dns_cache_lock);
    EXPECT_TRUE(_dns_cache.empty());
  }
  // Answering again: the next run takes the unchecked contacts and judges them for real.
  dns_->resume();
  run_to_end(list);
  EXPECT_EQ(stored(a), (Verdict{"ok", "ok_domain"}));
  EXPECT_EQ(stored(b), (Verdict{"bad", "dead_domain"}));
}

// Here the server process has ended instead of hanging, and verify_address is called directly,
// without a list run.
TEST_F(VerifyDnsTest, ServerThatIsGoneGivesUnchecked) {
  dns_->stop();
  EXPECT_EQ(resolver_->addresses("firma.pl").status, DnsStatus::Failed);
  EXPECT_EQ(verify_address("jan@firma.pl", false, env_), (Verdict{"unchecked", "dns_unreachable"}));
}

}  // namespace
}  // namespace pellora
