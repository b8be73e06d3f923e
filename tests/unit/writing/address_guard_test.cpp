// The public-address guard: which addresses count as outside the public internet (every block
// at its edges and just beyond them), and what the guard says of whole addresses.
#include "writing/address_guard.h"

#include <gtest/gtest.h>

#include "harness/dns/fake_resolver.h"
#include "writing/address_guard_internal.h"
#include "writing/page_reader.h"

namespace pellora {
namespace {

// One row of the tables below: a text and the result _ip_is_private must give for it, where true
// means the guard must not allow it.
struct IpCase {
  const char* ip;
  bool refused;
};

// For each block: its first and last address, and the neighbours just outside it where those
// are public.
const IpCase kIpv4[] = {
    {"0.0.0.0", true},          {"0.255.255.255", true},    {"1.0.0.0", false},
    {"9.255.255.255", false},   {"10.0.0.0", true},         {"10.255.255.255", true},
    {"11.0.0.0", false},        {"126.255.255.255", false}, {"127.0.0.0", true},
    {"127.0.0.1", true},        {"127.255.255.255", true},  {"128.0.0.0", false},
    {"169.253.255.255", false}, {"169.254.0.0", true},      {"169.254.169.254", true},
    {"169.254.255.255", true},  {"169.255.0.0", false},     {"172.15.255.255", false},
    {"172.16.0.0", true},       {"172.31.255.255", true},   {"172.32.0.0", false},
    {"191.255.255.255", false}, {"192.0.0.0", true},        {"192.0.0.7", true},
    {"192.0.0.8", false},       {"192.0.0.169", false},     {"192.0.0.170", true},
    {"192.0.0.171", true},      {"192.0.0.172", false},     {"192.0.1.255", false},
    {"192.0.2.0", true},        {"192.0.2.255", true},      {"192.0.3.0", false},
    {"192.167.255.255", false}, {"192.168.0.0", true},      {"192.168.255.255", true},
    {"192.169.0.0", false},     {"198.17.255.255", false},  {"198.18.0.0", true},
    {"198.19.255.255", true},   {"198.20.0.0", false},      {"198.51.99.255", false},
    {"198.51.100.0", true},     {"198.51.100.255", true},   {"198.51.101.0", false},
    {"203.0.112.255", false},   {"203.0.113.0", true},      {"203.0.113.255", true},
    {"203.0.114.0", false},     {"223.255.255.255", false}, {"224.0.0.0", true},
    {"239.255.255.255", true},  {"240.0.0.0", true},        {"255.255.255.254", true},
    {"255.255.255.255", true},  {"8.8.8.8", false},         {"93.184.216.34", false},
};

const IpCase kIpv6[] = {
    {"::", true},
    {"::1", true},
    {"::ffff:127.0.0.1", true},
    {"::ffff:8.8.8.8", true},  // IPv4-mapped: never connected to as IPv6
    {"64:ff9b::a00:1", true},
    {"ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"100::", true},
    {"1ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"200::", true},
    {"3ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"400::", true},
    {"7ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"800::", true},
    {"fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"1000::", true},
    {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"2000::", false},
    {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"2001::", true},
    {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"2001:200::", false},
    {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"2001:db8::", true},
    {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"2001:db9::", false},
    {"2001:4860:4860::8888", false},
    {"2606:4700::1111", false},
    {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"4000::", true},
    {"5fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"6000::", true},
    {"7fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"8000::", true},
    {"9fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"a000::", true},
    {"bfff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"c000::", true},
    {"dfff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"e000::", true},
    {"efff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"f000::", true},
    {"f7ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"f800::", true},
    {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"fc00::", true},
    {"fd12:3456::1", true},
    {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"fe00::", true},
    {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"fe80::", true},
    {"fe80::1", true},
    {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"fec0::1", true},  // the old site-local block: private networks may still use it
    {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"ff00::", true},
    {"ff02::1", true},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"2A00:1450:4001::1", false},
};

// Text that is not exactly one IP address is refused like a private one.
const IpCase kNotAddresses[] = {
    {"", true},           {"localhost", true},          {"127.1", true},
    {"1.2.3", true},      {"256.1.1.1", true},          {" 8.8.8.8", true},
    {"8.8.8.8 ", true},   {"[2606:4700::1111]", true},  {"fe80::1%eth0", true},
    {"8.8.8.8/32", true}, {"2606:4700::1111::1", true},
};

TEST(AddressClasses, EveryBlockAtItsEdgesAndJustOutside) {
  for (const IpCase& c : kIpv4) EXPECT_EQ(_ip_is_private(c.ip), c.refused) << c.ip;
  for (const IpCase& c : kIpv6) EXPECT_EQ(_ip_is_private(c.ip), c.refused) << c.ip;
  // These include forms that other parsers may accept, such as the short 127.1, a bracketed IPv6
  // address or one with a zone like %eth0. Refusing whatever does not parse means a caller cannot
  // mistake it for a public address.
  for (const IpCase& c : kNotAddresses) EXPECT_EQ(_ip_is_private(c.ip), c.refused) << c.ip;
}

TEST(AddressClasses, TheExemptionOfATestGuardCoversOneAddressOnly) {
  test::FakeResolver dns;
  AddressGuard guard = AddressGuardInternal::make(dns, "127.0.0.1");
  EXPECT_FALSE(guard.refuses("127.0.0.1"));
  EXPECT_TRUE(guard.refuses("127.0.0.2"));
  EXPECT_TRUE(guard.refuses("::1"));
  EXPECT_TRUE(AddressGuard().refuses("127.0.0.1"));
}

// One address with its expected outcome. asks_resolver also fixes where the decision is made:
// malformed addresses, local names and literal IPs must be settled before any DNS look-up.
struct UrlCase {
  const char* url;
  const char* reason;  // nullptr: accepted
  bool asks_resolver;
};

TEST(AddressGuardTest, ReasonsForWholeAddresses) {
  test::FakeResolver dns;
  // Hosts without a script of their own resolve to a public address, so a refusal of such a host
  // can only come from the text of the address.
  dns.fallback = test::found("93.184.216.34");
  // One private address among the results is enough to refuse the host, even when a public one
  // comes first, because a connection could use any of them. The IPv6 host below follows the same
  // rule.
  dns.set("mixed.example", DnsResult{DnsStatus::Found, {"93.184.216.34", "10.0.0.5"}, ""});
  dns.set("v6.example", DnsResult{DnsStatus::Found, {"2606:4700::1111", "fd00::1"}, ""});
  // A name that does not exist, a failed look-up and a name without addresses are three different
  // DNS results, but the guard gives the same reason for each.
  dns.set("missing.example", test::no_name());
  dns.set("silent.example", test::failed());
  dns.set("empty.example", test::no_data());
  const char* kPrivate = "adres w sieci prywatnej";
  const char* kLocal = "adres lokalny";
  const char* kInvalid = "nieprawidlowy adres";
  const char* kUnresolved = "nie da sie rozwiazac adresu";
  const UrlCase cases[] = {
      {"https://firma.example/o-nas", nullptr, true},
      {"HTTPS://FIRMA.EXAMPLE", nullptr, true},
      {"  https://firma.example/  ", nullptr, true},
      {"ftp://firma.example/plik", nullptr, true},  // the GET, not the guard, refuses the scheme
      {"", kInvalid, false},
      {"https://", kInvalid, false},
      {"mailto:biuro@firma.example", kInvalid, false},
      {"http://exa mple.com/", kInvalid, false},
      {"https://localhost/", kLocal, false},
      {"https://LocalHost:8080/x", kLocal, false},
      {"https://drukarka.local/", kLocal, false},
      {"http://nas.internal/", kLocal, false},
      {"http://router.lan", kLocal, false},
      {"https://127.0.0.1/", kPrivate, false},
      {"http://10.1.2.3/", kPrivate, false},
      {"http://169.254.169.254/latest/meta-data/", kPrivate, false},
      {"http://[::1]:8080/", kPrivate, false},
      {"http://[fe80::1]/", kPrivate, false},
      {"http://[::ffff:10.0.0.1]/", kPrivate, false},
      {"http://firma.example@10.0.0.1/", kPrivate, false},
      {"http://2130706433/", kPrivate, false},
      {"http://0x7f.0.0.1/", kPrivate, false},
      {"https://mixed.example/", kPrivate, true},
      {"https://v6.example/", kPrivate, true},
      {"https://missing.example/", kUnresolved, true},
      {"https://silent.example/", kUnresolved, true},
      {"https://empty.example/", kUnresolved, true},
  };
  AddressGuard guard = AddressGuardInternal::make(dns, "");
  for (const UrlCase& c : cases) {
    // The guard and resolver are shared by all rows and the count keeps growing, so each row
    // compares it with its own starting value. Only whether DNS was asked matters, not how often.
    int before = dns.asked_total();
    // An empty optional means the address is accepted; otherwise it holds the reason for refusal.
    std::optional<std::string> got = guard.check_url(c.url);
    if (c.reason)
      EXPECT_EQ(got.value_or("(accepted)"), c.reason) << c.url;
    else
      EXPECT_EQ(got, std::nullopt) << c.url;
    EXPECT_EQ(dns.asked_total() > before, c.asks_resolver) << c.url;
  }
  EXPECT_GT(dns.asked("firma.example"), 0);
}

// The guard asks for an international name in the form the connection looks up.
TEST(AddressGuardTest, InternationalNamesAreCheckedInTheirAsciiForm) {
  test::FakeResolver dns;
  // Any other spelling of the name gets "no such name". If the guard asked for the raw form, the
  // reason would be an unresolved address instead of a private one.
  dns.fallback = test::no_name();
  dns.set("xn--za-6ja4f8n1l.example", test::found("10.0.0.7"));
  AddressGuard guard = AddressGuardInternal::make(dns, "");
  EXPECT_EQ(
      guard.check_url("https://za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.example/").value_or("(accepted)"),
      "adres w sieci prywatnej");
  EXPECT_EQ(dns.asked("xn--za-6ja4f8n1l.example"), 1);
}

// Resolving only builds the next address and does not judge it: a private host or a gopher scheme
// comes back unchanged, so the result still has to go through the guard. Surplus ".." steps stop
// at the root, which turns "../../../up" under /a/b into /up, and "//inna.example/" takes over the
// https scheme of the base.
TEST(AddressGuardTest, RelativeReferencesResolveAgainstTheCurrentAddress) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  const Case cases[] = {
      {"https://firma.example/a/b", "c", "https://firma.example/a/c"},
      {"https://firma.example/a/b", "/x?y=1", "https://firma.example/x?y=1"},
      {"https://firma.example/a/b", "//inna.example/", "https://inna.example/"},
      {"https://firma.example/a/b", "http://10.0.0.1/", "http://10.0.0.1/"},
      {"https://firma.example/a/b", "../../../up", "https://firma.example/up"},
      {"https://firma.example/", "gopher://firma.example/1", "gopher://firma.example/1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_reference(c.base, c.reference).value_or("(none)"), c.expected)
        << c.base << " + " << c.reference;
}

// The program's own entry points, with the system's resolver and no exemption: local and private
// addresses are refused without any look-up or connection.
TEST(PageReaderEntryPoints, RefuseLocalAddressesWithoutTheNetwork) {
  // An empty reason would mean that a page was read, which "(digest)" makes visible in the failure
  // message. Empty input has a message of its own and does not get the "pominieto adres" wrapping
  // used below.
  EXPECT_EQ(fetch_page_text("").reason.value_or("(digest)"), "brak adresu strony");
  EXPECT_EQ(fetch_page_text("http://127.0.0.1/").reason.value_or("(digest)"),
            "pominieto adres (adres w sieci prywatnej)");
  // Input without a scheme is still understood as a host with an optional port, so the bracketed
  // loopback address here and the .local name below are refused for their host and not as
  // malformed.
  EXPECT_EQ(fetch_page_text("[::1]:8080").reason.value_or("(digest)"),
            "pominieto adres (adres w sieci prywatnej)");
  EXPECT_EQ(fetch_page_text("drukarka.local").reason.value_or("(digest)"),
            "pominieto adres (adres lokalny)");
  // Despite its name this returns no yes or no: a value is the reason for refusal, and an empty
  // result means the address is public. The reason comes bare, without the wrapping that
  // fetch_page_text adds.
  EXPECT_EQ(_is_public_url("http://10.0.0.1:8080/").value_or("(accepted)"),
            "adres w sieci prywatnej");
  EXPECT_EQ(_is_public_url("https://localhost").value_or("(accepted)"), "adres lokalny");
}

}  // namespace
}  // namespace pellora
