#include "verify/checks.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/address.h"
#include "common/messages.h"
#include "core/text.h"

namespace pellora {

using json = nlohmann::json;

std::map<std::pair<std::string, bool>, Verdict> _dns_cache;
std::mutex _dns_cache_lock;

namespace {

std::mutex g_env_lock;
std::shared_ptr<const VerifyEnv> g_env;

bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The RFC 5322 atom characters plus the dot.
bool is_local_char(unsigned char c) {
  if (is_ascii_alpha(c) || is_ascii_digit(c)) return true;
  static constexpr std::string_view kSpecials = ".!#$%&'*+/=?^_{|}~-`";
  return kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_domain_char(unsigned char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '.' || c == '-';
}

// The last label: two or more ASCII letters, or an internationalised label in its ASCII form
// ("xn--" and letters, digits or hyphens, RFC 5890).
bool valid_tld(std::string_view label) {
  if (label.size() >= 2 && std::all_of(label.begin(), label.end(), is_ascii_alpha)) return true;
  return label.size() > 4 && to_lower_ascii(label.substr(0, 4)) == "xn--";
}

// Whether a label of the domain is one of JUNK_DOMAIN_PARTS. A fragment matches a whole label
// only, so a company whose name holds one (sentry-security.co.uk, localmedia.pl) is no tool; a
// fragment written with a leading dot matches any label but the first (firma.test.pl).
bool has_junk_label(std::string_view domain) {
  size_t index = 0;
  for (size_t from = 0; from <= domain.size(); ++index) {
    const size_t dot = std::min(domain.find('.', from), domain.size());
    const std::string_view label = domain.substr(from, dot - from);
    for (const std::string& part : JUNK_DOMAIN_PARTS()) {
      const bool dotted = !part.empty() && part.front() == '.';
      if ((!dotted || index > 0) && label == std::string_view(part).substr(dotted ? 1 : 0))
        return true;
    }
    from = dot + 1;
  }
  return false;
}

Verdict verdict_of(const char* reason) {
  return Verdict{VERIFY_REASONS().at(reason).state, reason};
}

std::string normalize(std::string_view addr) { return utf8_lower(trim(addr)); }

}  // namespace

VerifyEnv verify_env() {
  std::lock_guard<std::mutex> lock(g_env_lock);
  if (!g_env) return VerifyEnv{};
  return *g_env;
}

void set_verify_env(const VerifyEnv& env) {
  auto copy = std::make_shared<const VerifyEnv>(env);
  std::lock_guard<std::mutex> lock(g_env_lock);
  g_env = std::move(copy);
}

std::optional<std::string> syntax_problem(std::string_view addr) {
  const std::string a = trim(addr);
  if (a.empty()) return "syn_empty";
  if (utf8_length(a) > 254) return "syn_too_long";
  if (std::count(a.begin(), a.end(), '@') != 1) return "syn_at_count";
  const size_t at = a.find('@');
  const std::string_view local = std::string_view(a).substr(0, at);
  const std::string_view domain = std::string_view(a).substr(at + 1);
  if (local.empty() || utf8_length(local) > 64) return "syn_local_len";
  if (domain.empty() || domain.find('.') == std::string_view::npos) return "syn_no_dot";
  if (a.find("..") != std::string::npos || local.front() == '.' || local.back() == '.')
    return "syn_dots";
  if (domain.front() == '-' || domain.back() == '-') return "syn_hyphen";
  if (domain.front() == '.' || domain.back() == '.') return "syn_domain_dot";
  // No empty label is left (no double dot, none at an edge); each label is split out once.
  std::vector<std::string_view> labels;
  for (size_t from = 0, dot; from <= domain.size(); from = dot + 1) {
    dot = std::min(domain.find('.', from), domain.size());
    labels.push_back(domain.substr(from, dot - from));
  }
  for (std::string_view label : labels)
    if (label.front() == '-' || label.back() == '-') return "syn_hyphen";
  for (unsigned char c : local)
    if (!is_local_char(c)) return "syn_local_char";
  for (unsigned char c : domain)
    if (!is_domain_char(c)) return "syn_domain_char";
  const std::string_view tld = labels.back();
  // A label holds 63 characters at most (RFC 1035); the ending has its own rule below.
  for (size_t i = 0; i + 1 < labels.size(); ++i)
    if (labels[i].size() > 63) return "syn_domain_char";
  if (tld.size() > 63 || !valid_tld(tld)) return "syn_tld";
  return std::nullopt;
}

std::optional<std::string> junk_problem(std::string_view addr) {
  const std::string a = normalize(addr);
  const std::string domain = domain_of(a);
  const size_t at = a.find('@');
  const std::string local = at == std::string::npos ? std::string() : a.substr(0, at);
  const std::string first_piece = local.substr(0, local.find_first_of("._-+"));
  if (JUNK_DOMAINS().count(domain)) return "junk_placeholder";
  if (has_junk_label(domain)) return "junk_tool";
  if (JUNK_LOCALS().count(local) || JUNK_LOCALS().count(first_piece)) return "junk_technical";
  return std::nullopt;
}

std::optional<Verdict> _verify_offline(std::string_view normalized) {
  if (auto key = syntax_problem(normalized)) return verdict_of(key->c_str());
  if (auto key = junk_problem(normalized)) return verdict_of(key->c_str());
  if (DISPOSABLE_DOMAINS().count(domain_of(std::string(normalized))))
    return verdict_of("disposable");
  return std::nullopt;
}

std::optional<Verdict> _dns_cache_get(const std::string& domain, bool check_mx) {
  std::lock_guard<std::mutex> lock(_dns_cache_lock);
  auto it = _dns_cache.find({domain, check_mx});
  if (it == _dns_cache.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> _domain_resolves(const std::string& domain, const Resolver& resolver) {
  DnsResult r = resolver.addresses(domain);
  switch (r.status) {
    case DnsStatus::Found:
      return !r.records.empty();
    case DnsStatus::NoName:
      return false;
    case DnsStatus::NoData: {
      // Mail for a domain without addresses still goes to its mail exchangers (RFC 5321, 5.1):
      // such a domain exists for our purpose. A lone "null MX" (RFC 7505) refuses all mail.
      DnsResult mx = resolver.mail_exchangers(domain);
      if (mx.status == DnsStatus::Found)
        return std::any_of(mx.records.begin(), mx.records.end(),
                           [](const std::string& host) { return !host.empty() && host != "."; });
      if (mx.status == DnsStatus::Failed) return std::nullopt;
      return false;
    }
    case DnsStatus::Failed: {
      const std::string text = to_lower_ascii(r.error);
      for (const char* marker : {"not known", "no such host", "name or service"})
        if (text.find(marker) != std::string::npos) return false;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<bool> _has_mx(const std::string& domain, const VerifyEnv& env) {
  try {
    HttpRequestOptions opt;
    opt.headers = {{"Accept", "application/dns-json"}};
    opt.connect_timeout_ms = static_cast<long>(VERIFY_TIMEOUT * 1000);
    opt.total_timeout_ms = static_cast<long>(VERIFY_TIMEOUT * 1000);
    opt.max_bytes = 256 * 1024;
    // The domain passed the syntax check: letters, digits, dots and hyphens need no escaping.
    HttpResult res = env.doh(env.doh_url + "?name=" + domain + "&type=MX", opt);
    if (!res.ok || res.status != 200) return std::nullopt;
    json answer = json::parse(res.body, nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object() || !answer.contains("Status") || !answer["Status"].is_number_integer())
      return std::nullopt;
    const long long status = answer["Status"].get<long long>();
    if (status == 3) return false;
    // Only NOERROR says something about the records; SERVFAIL, REFUSED and the like mean the
    // public resolver could not find out, which must not become a lasting "no mail server".
    if (status != 0) return std::nullopt;
    if (!answer.contains("Answer") || !answer["Answer"].is_array()) return false;
    for (const json& rec : answer["Answer"])
      if (rec.is_object() && rec.contains("type") && rec["type"].is_number_integer() &&
          rec["type"].get<long long>() == 15)
        return true;
    return false;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<bool> _has_mx(const std::string& domain) { return _has_mx(domain, verify_env()); }

bool _resolver_trustworthy(const VerifyEnv& env) {
  // Asked only after a "does not exist", which is rare and then cached per domain: no need to
  // keep this answer, and a kept one could outlive the network coming back.
  try {
    return env.resolver->addresses(env.canary).status == DnsStatus::Found;
  } catch (...) {
    return false;
  }
}

Verdict _verify_domain(const std::string& domain, bool check_mx, const VerifyEnv& env) {
  std::optional<bool> exists;
  try {
    exists = _domain_resolves(domain, *env.resolver);
  } catch (...) {
    exists.reset();
  }
  if (!exists) return verdict_of("dns_unreachable");
  // "Does not exist" from a resolver that cannot find even the canary is no verdict at all.
  if (!*exists && !_resolver_trustworthy(env)) return verdict_of("dns_unreachable");
  Verdict v;
  if (!*exists) {
    v = verdict_of("dead_domain");
  } else if (check_mx) {
    std::optional<bool> mx = _has_mx(domain, env);
    if (!mx) return verdict_of("mx_unreachable");
    v = verdict_of(*mx ? "ok_domain_mx" : "no_mx");
  } else {
    v = verdict_of("ok_domain");
  }
  std::lock_guard<std::mutex> lock(_dns_cache_lock);
  _dns_cache[{domain, check_mx}] = v;
  return v;
}

Verdict verify_address(std::string_view addr, bool check_mx, const VerifyEnv& env) {
  const std::string a = normalize(addr);
  if (auto v = _verify_offline(a)) return *v;
  const std::string domain = domain_of(a);
  if (auto v = _dns_cache_get(domain, check_mx)) return *v;
  return _verify_domain(domain, check_mx, env);
}

Verdict verify_address(std::string_view addr, bool check_mx) {
  return verify_address(addr, check_mx, verify_env());
}

std::string verify_reason_text(std::string_view key, const std::string& lang) {
  if (key.empty()) return "";
  auto it = VERIFY_REASONS().find(key);
  if (it == VERIFY_REASONS().end()) return std::string(key);
  return lang == "pl" ? it->second.pl : it->second.en;
}

std::string verify_reason_text(std::string_view key) { return verify_reason_text(key, ui_lang()); }

std::string granica_swiezosci(const Settings& cfg, const Clock& clock) {
  long long days = 180;
  auto it = cfg.find("verify_stale_days");
  if (it != cfg.end()) {
    if (auto n = parse_int(trim(it->second))) days = std::max(1LL, *n);
  }
  // Beyond a thousand centuries every verdict is fresh anyway; the cap keeps the sum in range.
  days = std::min(days, 36500000LL);
  const auto now = static_cast<long long>(std::floor(clock.now()));
  return iso_utc(std::max(0LL, now - days * 86400));
}

std::string granica_swiezosci() {
  Settings cfg;
  try {
    cfg = get_settings();
  } catch (...) {
    cfg = DEFAULT_SETTINGS();
  }
  return granica_swiezosci(cfg);
}

}  // namespace pellora
