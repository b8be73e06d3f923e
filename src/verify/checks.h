// Judging one e-mail address without writing to it: syntax, junk and disposable addresses
// offline, then whether the domain exists (system resolver) and optionally has a mail server
// (DNS-over-HTTPS). Thread-safe: the tables are constant, the domain cache has its own lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/dns.h"
#include "core/http_client.h"
#include "storage/settings.h"

namespace pellora {

// A verdict: the state stored in `contacts.verify_state` and the reason key in `verify_reason`.
struct Verdict {
  std::string state;   // "ok", "risky", "bad" or "unchecked"
  std::string reason;  // a key of VERIFY_REASONS
  bool operator==(const Verdict&) const = default;
};

struct VerifyReason {
  const char* state;
  const char* pl;
  const char* en;
};
using ReasonCatalog = std::map<std::string, VerifyReason, std::less<>>;
using WordSet = std::set<std::string, std::less<>>;

// The 21 reason keys with their state and texts (verify/data/verify_reasons.cpp).
const ReasonCatalog& VERIFY_REASONS();
// Local parts of technical mailboxes and template placeholders (17).
const WordSet& JUNK_LOCALS();
// Labels marking a tool's domain or a reserved name wherever they stand in a domain (7).
const std::vector<std::string>& JUNK_DOMAIN_PARTS();
// Whole domains seen in website markup and templates, never a company's mail domain (16).
const WordSet& JUNK_DOMAINS();
// Domains of well-known disposable mailbox services (20).
const WordSet& DISPOSABLE_DOMAINS();

// Time limit of one DNS-over-HTTPS request, in seconds.
inline constexpr double VERIFY_TIMEOUT = 6.0;
// The public resolver asked for mail servers when the setting verify_mx is on.
inline constexpr const char* VERIFY_DOH_URL = "https://cloudflare-dns.com/dns-query";

// How an HTTPS GET is made for the mail-server check (http_fetch in production).
using DohTransport =
    std::function<HttpResult(const std::string& url, const HttpRequestOptions& options)>;

// Everything the checks and the runs talk to or read time from.
inline constexpr const char* VERIFY_CANARY_NAME = "example.com";

struct VerifyEnv {
  const Resolver* resolver = &system_resolver();
  DohTransport doh = http_fetch;
  std::string doh_url = VERIFY_DOH_URL;
  const Clock* clock = &system_clock();
  // A name that exists everywhere, asked before "does not exist" is believed: resolvers that
  // answer so for every name while the network is down must not turn good addresses bad.
  std::string canary = VERIFY_CANARY_NAME;
};
// The environment in use (the production one unless replaced); a copy.
VerifyEnv verify_env();
// Replaces it for everything started afterwards (tests and benchmarks put their peers here).
// The resolver and clock it points to must outlive every check and run that uses them.
void set_verify_env(const VerifyEnv& env);

// Domain verdict cache: (domain, MX check on) -> definite verdict, for the life of the program.
// Holds only dead_domain, no_mx, ok_domain and ok_domain_mx; never an "unchecked" verdict.
extern std::map<std::pair<std::string, bool>, Verdict> _dns_cache;
extern std::mutex _dns_cache_lock;

// The reason key of the first syntax fault of the trimmed address, or nullopt when well formed.
std::optional<std::string> syntax_problem(std::string_view addr);
// The reason key when the trimmed, lower-cased address is a placeholder, a tool's or a technical
// address; nullopt otherwise.
std::optional<std::string> junk_problem(std::string_view addr);

// The verdict for one address (judged in lower case; nothing is written anywhere). Never throws:
// a network that cannot be reached gives an "unchecked" verdict, which is not cached.
Verdict verify_address(std::string_view addr, bool check_mx = false);
Verdict verify_address(std::string_view addr, bool check_mx, const VerifyEnv& env);

// The steps of verify_address, for callers that schedule look-ups themselves (the list run).
// The verdict needing no network (syntax, junk, disposable) of an address already trimmed and
// lower-cased, or nullopt when the domain must be looked at.
std::optional<Verdict> _verify_offline(std::string_view normalized);
// The cached verdict of (domain, check_mx), if any.
std::optional<Verdict> _dns_cache_get(const std::string& domain, bool check_mx);
// Looks the domain up (existence, then the mail server when check_mx) and caches a definite
// verdict. The network work runs without any lock held.
Verdict _verify_domain(const std::string& domain, bool check_mx, const VerifyEnv& env);

// Whether the resolver can be believed when it says a name does not exist: it finds the
// environment's canary name.
bool _resolver_trustworthy(const VerifyEnv& env);

// Whether the domain exists by the resolver: true, false, or nullopt when it cannot be told.
std::optional<bool> _domain_resolves(const std::string& domain,
                                     const Resolver& resolver = system_resolver());
// Whether the domain has a mail server by the DNS-over-HTTPS JSON interface: true, false, or
// nullopt when it cannot be told (network, time-out, a status other than 200, not an answer).
std::optional<bool> _has_mx(const std::string& domain, const VerifyEnv& env);
std::optional<bool> _has_mx(const std::string& domain);

// The text of a reason key: "" for "", the key itself for an unknown key, else the Polish text
// for "pl" and the English text for any other language (the interface language by default).
std::string verify_reason_text(std::string_view key);
std::string verify_reason_text(std::string_view key, const std::string& lang);

// The freshness boundary: now (UTC) minus verify_stale_days days (at least 1; 180 when empty or
// not a whole number), in the stored time-stamp form. A verdict stamped earlier is stale.
// Without `cfg` the settings are read afresh (the defaults when they cannot be read).
std::string granica_swiezosci();
std::string granica_swiezosci(const Settings& cfg, const Clock& clock = system_clock());

}  // namespace pellora
