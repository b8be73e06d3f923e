// Judging single addresses: syntax and junk rules as tables, and the network outcomes with a
// scripted resolver and DNS-over-HTTPS transport (nothing leaves the process).
#include "verify/checks.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/text.h"
#include "harness/dns/dns_cache.h"
#include "harness/dns/fake_resolver.h"
#include "harness/temp_dir.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "harness/test_env.h"

namespace pellora {
namespace {

using test::FakeResolver;

// A domain of exactly n characters (n >= 4) made of labels that pass every rule.
std::string domain_of_length(size_t n) {
  // Three characters are kept back for ".pl", so a smaller n would wrap around. Dots at 49, 99,
  // 149 and so on give labels of 49 characters, and the loop bound keeps a dot from landing right
  // before ".pl". For n = 189 there are 186 characters with three dots, and the last run has 36
  // letters.
  std::string s(n - 3, 'b');
  for (size_t i = 49; i + 1 < s.size(); i += 50) s[i] = '.';
  return s + ".pl";
}

// The 64-character local part and the @ take 65 characters, so 254 needs a domain of 189. The
// local part sits exactly at its own limit, which leaves the total length as the only rule that
// 255 can break. With the domain's minimum of 4, n must be at least 69.
std::string address_of_length(size_t n) {
  return std::string(64, 'a') + "@" + domain_of_length(n - 65);
}

TEST(SyntaxProblem, FirstFailingRuleGivesTheKey) {
  struct Case {
    std::string addr;
    const char* want;  // nullptr: well formed
  };
  const std::vector<Case> cases = {
      {"", "syn_empty"},
      {" \t ", "syn_empty"},
      {address_of_length(254), nullptr},
      {address_of_length(255), "syn_too_long"},
      {"jan@firma@x.pl", "syn_at_count"},
      {"jan.firma.pl", "syn_at_count"},
      {"@firma.pl", "syn_local_len"},
      {std::string(64, 'a') + "@firma.pl", nullptr},
      {std::string(65, 'a') + "@firma.pl", "syn_local_len"},
      {"jan@", "syn_no_dot"},
      {"jan@firma", "syn_no_dot"},
      {"jan..kowalski@firma.pl", "syn_dots"},
      {"jan.@firma.pl", "syn_dots"},
      {".jan@firma.pl", "syn_dots"},
      {"jan@firma..pl", "syn_dots"},
      {"a..b@-firma.pl", "syn_dots"},  // rule 6 comes before rule 7
      {"jan@-firma.pl", "syn_hyphen"},
      {"jan@firma.pl-", "syn_hyphen"},
      {"jan@.firma.pl", "syn_domain_dot"},
      {"jan@firma.pl.", "syn_domain_dot"},
      {"jan kowalski@firma.pl", "syn_local_char"},
      {"jan(biuro)@firma.pl", "syn_local_char"},
      {"\xc5\xbc"
       "aneta@firma.pl",
       "syn_local_char"},                          // non-ASCII letter before the @
      {"jan@firm\xc4\x85.pl", "syn_domain_char"},  // non-ASCII letter in the domain
      {"jan@firma_x.pl", "syn_domain_char"},
      {"jan@firma-.pl", "syn_hyphen"},  // a hyphen at the edge of any label
      {"jan@sklep.-firma.pl", "syn_hyphen"},
      {"jan@sklep-.firma.pl", "syn_hyphen"},
      {"jan@a-b.c-d.pl", nullptr},
      {"jan@" + std::string(63, 'a') + ".pl", nullptr},
      {"jan@" + std::string(64, 'a') + ".pl", "syn_domain_char"},  // labels hold 63 at most
      {"jan@x." + std::string(64, 'a') + ".pl", "syn_domain_char"},
      {"jan@firma." + std::string(64, 'a'), "syn_tld"},
      {"info@xn--80aswg.xn--p1ai", nullptr},  // an internationalised ending in ASCII form
      {"INFO@XN--80ASWG.XN--P1AI", nullptr},
      {"jan@firma.xn--", "syn_hyphen"},
      {"jan@firma.x1--p1ai", "syn_tld"},
      {"jan@firma.xn--p1ai-", "syn_hyphen"},
      {"jan@firma.p1", "syn_tld"},
      {"jan@firma.p", "syn_tld"},
      {"jan@192.168.1.1", "syn_tld"},
      {"o'brien+news@sub.firma.co.uk", nullptr},
      {"a!#$%&'*+/=?^_`{|}~-z@firma.pl", nullptr},
      {"  JAN@FIRMA.PL  ", nullptr},
  };
  for (const Case& c : cases) {
    auto got = syntax_problem(c.addr);
    // value_or turns a missing problem into a readable mismatch instead of reading an empty
    // optional. In the other branch *got is evaluated only when the check fails, which is when it
    // holds a value.
    if (c.want)
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.addr;
    else
      EXPECT_FALSE(got.has_value()) << c.addr << " -> " << *got;
  }
}

TEST(JunkProblem, PlaceholdersToolsAndTechnicalMailboxes) {
  struct Case {
    const char* addr;
    const char* want;
  };
  const Case cases[] = {
      {"noreply@firma.pl", "junk_technical"},
      {"no-reply@firma.pl", "junk_technical"},
      {"test.sales@firma.pl", "junk_technical"},  // first piece "test"
      {"postmaster+x@firma.pl", "junk_technical"},
      {"Wordpress_admin@Firma.PL", "junk_technical"},
      {"info-test@firma.pl", nullptr},  // first piece "info"
      {"testimonials@firma.pl", nullptr},
      {"jan@example.com", "junk_placeholder"},
      {"jan@yourcompany.com", "junk_placeholder"},
      {"jan@wixpress.com", "junk_placeholder"},  // listed whole and as a fragment: whole wins
      {"noreply@example.org", "junk_placeholder"},
      {"jan@localhost", "junk_placeholder"},
      {"jan@sentry-next.wixpress.com", "junk_tool"},
      {"jan@o123.ingest.sentry.io", "junk_tool"},
      {"jan@firma.test.pl", "junk_tool"},       // ".test" inside, not only at the end
      {"jan@srv.local.firma.pl", "junk_tool"},  // ".local" inside
      {"jan@firma.invalid", "junk_tool"},
      {"jan@en.gravatar.com", "junk_tool"},
      {"jan@mysite.godaddysites.com", "junk_tool"},
      {"jan@sentry.firma.pl", "junk_tool"},
      {"jan@firma.local", "junk_tool"},
      // A fragment counts only as a whole label: company names that merely contain one are
      // not tools.
      {"biuro@sentry-security.co.uk", nullptr},
      {"jan@biuro.localmedia.pl", nullptr},
      {"jan@de.testo-instruments.com", nullptr},
      {"jan@gravatarstudio.pl", nullptr},
      {"jan@sklep.invalidzi.pl", nullptr},
      {"jan@latest.pl", nullptr},
      {"biuro@firma.pl", nullptr},
  };
  for (const Case& c : cases) {
    auto got = junk_problem(c.addr);
    if (c.want)
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.addr;
    else
      EXPECT_FALSE(got.has_value()) << c.addr << " -> " << *got;
  }
}

TEST(WordLists, EveryListedDomainCanMatchAnAddress) {
  // The tables are matched against lower-cased, well-formed domains: an entry with a capital,
  // a space or a bad ending would never match anything.
  for (const auto* table : {&JUNK_DOMAINS(), &DISPOSABLE_DOMAINS()})
    for (const std::string& d : *table) {
      // This entry has no dot, so the syntax check would report it just as it reports "jan@firma".
      if (d == "localhost") continue;
      // The local part is known to be well formed, so a problem found here belongs to the listed
      // domain.
      EXPECT_FALSE(syntax_problem("jan@" + d).has_value()) << d;
      // Capitals pass the syntax check, so lower case needs a check of its own.
      EXPECT_EQ(d, to_lower_ascii(d));
    }
  for (const std::string& w : JUNK_LOCALS()) EXPECT_EQ(w, to_lower_ascii(w));
}

// Holds a VerifyEnv together with the scripted services it points to. The environment keeps the
// address of resolver and a callback that captures this, so it must not outlive the object; the
// mutex member already rules out copying and moving.
class FakeNet {
 public:
  FakeNet() {
    env.resolver = &resolver;
    // The reply is read at call time, so a test can replace doh_reply after construction. Each
    // request is recorded under the lock, and last_options holds only the latest one.
    env.doh = [this](const std::string& url, const HttpRequestOptions& o) {
      std::lock_guard<std::mutex> lock(mu);
      urls.push_back(url);
      last_options = o;
      return doh_reply;
    };
    env.doh_url = "https://doh.invalid/dns-query";
    // The verdict cache is not part of env and survives from one test to the next. Without this, a
    // verdict on firma.pl from an earlier test would answer here without a look-up and upset the
    // counts.
    test::forget_dns_verdicts();
  }
  // Describes an exchange that completed, so ok stays true even for status 503. A connection that
  // failed is a separate case, with ok set to false.
  static HttpResult answer(int status, const std::string& body) {
    HttpResult r;
    r.ok = true;
    r.status = status;
    r.body = body;
    return r;
  }

  FakeResolver resolver;
  VerifyEnv env;
  std::mutex mu;
  // Record type 15 is MX. With this reply and an unscripted resolver, a well-formed address at
  // firma.pl ends as "ok_domain_mx".
  HttpResult doh_reply =
      answer(200, R"({"Status":0,"Answer":[{"type":15,"data":"10 mx.firma.pl."}]})");
  std::vector<std::string> urls;
  HttpRequestOptions last_options;
};

TEST(VerifyAddress, OfflineVerdictsNeedNoNetwork) {
  FakeNet net;
  // The hook fails the test as soon as a name is asked for; the empty urls list at the end covers
  // the other service.
  net.resolver.on_ask = [](const std::string& name) { ADD_FAILURE() << "asked for " << name; };
  EXPECT_EQ(verify_address("ktos@mailinator.com", true, net.env), (Verdict{"risky", "disposable"}));
  EXPECT_EQ(verify_address("KTOS@YOPMAIL.COM", true, net.env), (Verdict{"risky", "disposable"}));
  EXPECT_EQ(verify_address("jan..x@firma.pl", true, net.env), (Verdict{"bad", "syn_dots"}));
  EXPECT_EQ(verify_address("noreply@firma.pl", true, net.env), (Verdict{"bad", "junk_technical"}));
  EXPECT_TRUE(net.urls.empty());
}

TEST(VerifyAddress, UpperCaseIsJudgedAsLowerCase) {
  FakeNet net;
  // A missing name is a definite answer and is therefore cached. A temporary failure would be
  // asked again each time, and the count could not show that both spellings share one entry.
  net.resolver.set("firma.pl", test::no_name());
  EXPECT_EQ(verify_address("  Jan.Kowalski@FIRMA.PL ", false, net.env),
            (Verdict{"bad", "dead_domain"}));
  EXPECT_EQ(net.resolver.asked("firma.pl"), 1);
  EXPECT_EQ(verify_address("jan.kowalski@firma.pl", false, net.env),
            (Verdict{"bad", "dead_domain"}));
  EXPECT_EQ(net.resolver.asked("firma.pl"), 1);  // the same cache entry
}

TEST(DomainResolves, ResolverOutcomes) {
  struct Case {
    const char* what;
    DnsResult addr;
    DnsResult mx;
    std::optional<bool> want;
  };
  // The result has three values: true, false, and nullopt when nothing could be learned. The
  // address look-up decides unless it reports no data; then the MX look-up does. A failure counts
  // as a missing name only for certain error texts. An MX with an empty host name is the null MX,
  // by which a domain declares that it takes no mail.
  const Case cases[] = {
      {"addresses", test::found(), test::no_data(), true},
      {"no such name", test::no_name(), test::no_data(), false},
      {"error text: name or service not known", test::failed("Name or service not known"),
       test::no_data(), false},
      {"error text: no such host", test::failed("No such host is known."), test::no_data(), false},
      {"temporary failure", test::failed("Temporary failure in name resolution"), test::no_data(),
       std::nullopt},
      {"unreachable server", test::failed("connection refused"), test::no_data(), std::nullopt},
      {"no addresses, mail exchanger", test::no_data(), test::found("mx.firma.pl"), true},
      {"no addresses, no mail exchanger", test::no_data(), test::no_data(), false},
      {"no addresses, null MX", test::no_data(), test::found(""), false},
      {"no addresses, MX look-up fails", test::no_data(), test::failed(), std::nullopt},
  };
  for (const Case& c : cases) {
    // A new resolver for each case keeps one script from leaking into the next.
    FakeResolver r;
    r.set("firma.pl", c.addr);
    r.set_mx("firma.pl", c.mx);
    EXPECT_EQ(_domain_resolves("firma.pl", r), c.want) << c.what;
  }
}

TEST(VerifyAddress, UnreachableResolverGivesUncheckedAndIsAskedAgain) {
  FakeNet net;
  net.resolver.set("firma.pl", test::failed("Temporary failure in name resolution"));
  EXPECT_EQ(verify_address("jan@firma.pl", false, net.env),
            (Verdict{"unchecked", "dns_unreachable"}));
  // Another mailbox at the same domain would be answered from the cache if the failure had been
  // stored. The count of 2 shows that it was not.
  EXPECT_EQ(verify_address("ewa@firma.pl", false, net.env),
            (Verdict{"unchecked", "dns_unreachable"}));
  EXPECT_EQ(net.resolver.asked("firma.pl"), 2);
  // Once the network is back the same domain gets a real verdict.
  net.resolver.set("firma.pl", test::found());
  EXPECT_EQ(verify_address("jan@firma.pl", false, net.env), (Verdict{"ok", "ok_domain"}));
}

TEST(VerifyAddress, MailServerCheckOutcomes) {
  struct Case {
    const char* what;
    HttpResult reply;
    Verdict want;
  };
  HttpResult down;
  down.ok = false;
  down.error = "Could not resolve host";
  // All records in the answer are searched, so an alias ahead of the MX does no harm. The 503 case
  // carries a body that would give "no_mx" with status 200, which shows that the HTTP status
  // counts too. A missing MX is only "risky", because the domain itself was found.
  const Case cases[] = {
      {"MX record",
       FakeNet::answer(200, R"({"Status":0,"Answer":[{"type":15,"data":"10 mx."}]})"),
       {"ok", "ok_domain_mx"}},
      {"MX after an alias",
       FakeNet::answer(
           200, R"({"Status":0,"Answer":[{"type":5,"data":"x."},{"type":15,"data":"0 ."}]})"),
       {"ok", "ok_domain_mx"}},
      {"name does not exist", FakeNet::answer(200, R"({"Status":3})"), {"risky", "no_mx"}},
      {"only other records",
       FakeNet::answer(200, R"({"Status":0,"Answer":[{"type":1}]})"),
       {"risky", "no_mx"}},
      {"no answer section", FakeNet::answer(200, R"({"Status":0})"), {"risky", "no_mx"}},
      {"server failure upstream",
       FakeNet::answer(200, R"({"Status":2})"),
       {"unchecked", "mx_unreachable"}},
      {"HTTP error", FakeNet::answer(503, R"({"Status":0})"), {"unchecked", "mx_unreachable"}},
      {"not JSON",
       FakeNet::answer(200, "<html>captive portal</html>"),
       {"unchecked", "mx_unreachable"}},
      {"no connection", down, {"unchecked", "mx_unreachable"}},
  };
  for (const Case& c : cases) {
    // Constructing this inside the loop also clears the verdict cache, which matters because every
    // case uses firma.pl.
    FakeNet net;
    net.doh_reply = c.reply;
    EXPECT_EQ(verify_address("jan@firma.pl", true, net.env), c.want) << c.what;
    // Only definite verdicts are kept: an unchecked one asks both services again.
    verify_address("ewa@firma.pl", true, net.env);
    const bool definite = c.want.state != "unchecked";
    // After "server failure upstream" the second address causes a second request and a second
    // resolver question, so both counts are 2. After "MX record" it is answered from the cache and
    // both stay at 1.
    EXPECT_EQ(net.urls.size(), definite ? 1u : 2u) << c.what;
    EXPECT_EQ(net.resolver.asked("firma.pl"), definite ? 1 : 2) << c.what;
  }
}

TEST(VerifyAddress, MailServerRequestShape) {
  FakeNet net;
  // The mixed-case domain shows that the name is lower-cased before it goes into the URL.
  verify_address("jan@Firma-Handlowa.PL", true, net.env);
  ASSERT_EQ(net.urls.size(), 1u);
  EXPECT_EQ(net.urls[0], "https://doh.invalid/dns-query?name=firma-handlowa.pl&type=MX");
  // The Accept value asks for the JSON form of DNS answers, which is the form the verdict is read
  // from.
  ASSERT_EQ(net.last_options.headers.size(), 1u);
  EXPECT_EQ(net.last_options.headers[0],
            (std::pair<std::string, std::string>{"Accept", "application/dns-json"}));
  EXPECT_EQ(net.last_options.total_timeout_ms, 6000);
  // Connecting is part of the total time, so a longer limit here could never take effect.
  EXPECT_LE(net.last_options.connect_timeout_ms, 6000);
}

TEST(VerifyAddress, DeadDomainIsNeverSentToThePublicResolver) {
  FakeNet net;
  net.resolver.set("nieistnieje.pl", test::no_name());
  // The resolver is asked first, and its "no such name" ends the check even though the mail server
  // check is on.
  EXPECT_EQ(verify_address("jan@nieistnieje.pl", true, net.env), (Verdict{"bad", "dead_domain"}));
  EXPECT_TRUE(net.urls.empty());
  // With the mail server check off, even a domain that exists causes no request.
  EXPECT_EQ(verify_address("jan@firma.pl", false, net.env), (Verdict{"ok", "ok_domain"}));
  EXPECT_TRUE(net.urls.empty());
}

TEST(VerifyAddress, CacheIsKeptPerMailServerSetting) {
  FakeNet net;
  EXPECT_EQ(verify_address("a@firma.pl", false, net.env), (Verdict{"ok", "ok_domain"}));
  EXPECT_EQ(net.resolver.asked("firma.pl"), 1);
  EXPECT_TRUE(net.urls.empty());
  // The cached "ok_domain" says nothing about mail servers, so it cannot answer this call. Both
  // look-ups run, which takes the resolver count from 1 to 2 and adds the first URL.
  EXPECT_EQ(verify_address("b@firma.pl", true, net.env), (Verdict{"ok", "ok_domain_mx"}));
  EXPECT_EQ(net.resolver.asked("firma.pl"), 2);
  EXPECT_EQ(net.urls.size(), 1u);
  // Both entries now answer without any look-up, each with its own verdict.
  EXPECT_EQ(verify_address("c@firma.pl", false, net.env), (Verdict{"ok", "ok_domain"}));
  EXPECT_EQ(verify_address("d@firma.pl", true, net.env), (Verdict{"ok", "ok_domain_mx"}));
  EXPECT_EQ(net.resolver.asked("firma.pl"), 2);
  EXPECT_EQ(net.urls.size(), 1u);
}

TEST(VerifyReasonText, LanguagesAndUnknownKeys) {
  EXPECT_EQ(verify_reason_text("", "pl"), "");
  // A key without a text comes back unchanged, so an unfamiliar stored reason still shows
  // something.
  EXPECT_EQ(verify_reason_text("stary_powod", "pl"), "stary_powod");
  EXPECT_EQ(verify_reason_text("dead_domain", "pl"), "domena nie istnieje");
  EXPECT_EQ(verify_reason_text("dead_domain", "en"), "domain does not exist");
  // German gets the English text.
  EXPECT_EQ(verify_reason_text("no_mx", "de"), "domain has no mail server (it may be parked)");
}

TEST(VerifyReasonText, DefaultsToTheInterfaceLanguage) {
  test::TempDir dir;
  // Without a language argument the function reads "lang" from the stored settings, so this test
  // needs a database of its own, set up in this order.
  pellora::test::set_env("XDG_CONFIG_HOME", dir.file("config"));
  test::use_locations_in(dir);
  init_db();
  save_settings({{"lang", "pl"}});
  EXPECT_EQ(verify_reason_text("disposable"), "poczta jednorazowa");
  // "ja" is a language the settings accept, yet the reason text falls back to English. The new
  // value takes effect on the next call.
  save_settings({{"lang", "ja"}});
  EXPECT_EQ(verify_reason_text("disposable"), "disposable mailbox");
}

TEST(GranicaSwiezosci, DaysFromTheSetting) {
  // The fraction 0.75 and the argument 7200 leave no trace in the results: every expected time is
  // in whole seconds at +00:00.
  const FixedClock clock(static_cast<double>(unix_from_utc(2026, 3, 10, 12, 0, 0)) + 0.75, 7200);
  struct Case {
    const char* days;
    const char* want;
  };
  // The limit is the clock's time minus the given days: 30 days before 10 March 2026 is 8
  // February. Zero and negative values count as one day. Text that is not a whole number falls
  // back to 180 days, which gives 11 September 2025. A huge number stops at the start of 1970
  // instead of overflowing.
  const Case cases[] = {
      {"30", "2026-02-08T12:00:00+00:00"},  {" 7 ", "2026-03-03T12:00:00+00:00"},
      {"0", "2026-03-09T12:00:00+00:00"},   {"-5", "2026-03-09T12:00:00+00:00"},
      {"abc", "2025-09-11T12:00:00+00:00"}, {"", "2025-09-11T12:00:00+00:00"},
      {"1.5", "2025-09-11T12:00:00+00:00"}, {"99999999999999", "1970-01-01T00:00:00+00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(granica_swiezosci({{"verify_stale_days", c.days}}, clock), c.want) << c.days;
  // A missing key gives the same 180 days as an unreadable value.
  EXPECT_EQ(granica_swiezosci(Settings{}, clock), "2025-09-11T12:00:00+00:00");
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

// A resolver that says "no such name" for everything (as some do while the network is down)
// gives no verdict, and nothing is cached; once it finds the canary, the verdict is definite.
TEST(VerifyDomain, NoSuchNameIsBelievedOnlyFromAResolverThatFindsTheCanary) {
  // FakeNet is not used here, so the shared cache has to be cleared by hand.
  test::forget_dns_verdicts();
  test::FakeResolver resolver;
  // The fallback answers every name that has no script of its own, which at this point includes
  // the canary.
  resolver.fallback = test::no_name();
  VerifyEnv env;
  env.resolver = &resolver;
  env.canary = "canary.test";
  // The domain gets "no such name", which leads to a question about the canary. That fails as
  // well, so the resolver is not believed and the domain stays unchecked.
  Verdict down = _verify_domain("zamknieta-firma.pl", false, env);
  EXPECT_EQ(down.state, "unchecked");
  EXPECT_EQ(down.reason, "dns_unreachable");
  EXPECT_EQ(resolver.asked("canary.test"), 1);
  EXPECT_FALSE(_dns_cache_get("zamknieta-firma.pl", false).has_value());

  // Only the canary's answer changes; the domain still gets the fallback. The different verdict
  // below therefore comes from the canary alone.
  resolver.set("canary.test", test::found());
  Verdict dead = _verify_domain("zamknieta-firma.pl", false, env);
  EXPECT_EQ(dead.state, "bad");
  EXPECT_EQ(dead.reason, "dead_domain");
  EXPECT_TRUE(_dns_cache_get("zamknieta-firma.pl", false).has_value());
}

}  // namespace
}  // namespace pellora
