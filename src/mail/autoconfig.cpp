#include "mail/autoconfig.h"

#include <chrono>
#include <pugixml.hpp>

#include "core/text.h"
#include "mail/accounts.h"

namespace pellora {

namespace {

constexpr int kMaxRedirects = 5;

// Only plain host names go into a URL: anything else in the domain part of an address (a port,
// a path, a user part) could steer the request elsewhere, so such a domain gets the guess.
bool plain_host_name(const std::string& d) {
  if (d.empty() || d.size() > 253 || d.front() == '.' || d.back() == '.') return false;
  for (char c : d)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return d.find("..") == std::string::npos;
}

std::string scheme_of(const std::string& url) {
  size_t p = url.find("://");
  return p == std::string::npos ? std::string() : to_lower_ascii(url.substr(0, p));
}

// The absolute target of a Location header relative to the URL that answered with it.
std::string resolve_location(const std::string& base, const std::string& loc) {
  if (loc.find("://") != std::string::npos) return loc;
  size_t scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return std::string();
  size_t host_end = base.find('/', scheme_end + 3);
  std::string origin = host_end == std::string::npos ? base : base.substr(0, host_end);
  if (loc.rfind("//", 0) == 0) return base.substr(0, scheme_end + 1) + loc;
  if (!loc.empty() && loc[0] == '/') return origin + loc;
  std::string path = host_end == std::string::npos ? "/" : base.substr(host_end);
  size_t q = path.find_first_of("?#");
  if (q != std::string::npos) path = path.substr(0, q);
  return origin + path.substr(0, path.rfind('/') + 1) + loc;
}

// GET with redirects followed by our own loop, so each hop is checked: http(s) only, never a
// step down from https to http, and one time budget for the whole chain.
std::optional<std::string> fetch_document(const std::string& url, const AutoconfigOptions& opt) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(opt.timeout_ms);
  std::string current = url;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return std::nullopt;
    HttpRequestOptions req;
    req.connect_timeout_ms = left;
    req.total_timeout_ms = left;
    req.low_speed_time_s = std::max(1L, left / 1000);
    req.max_bytes = 512 * 1024;
    HttpResult r = opt.fetch ? opt.fetch(current, req) : http_fetch(current, req);
    if (!r.ok) return std::nullopt;
    if (r.status >= 300 && r.status < 400 && !r.location.empty()) {
      std::string next = resolve_location(current, r.location);
      std::string from = scheme_of(current), to = scheme_of(next);
      if (to != "http" && to != "https") return std::nullopt;
      if (from == "https" && to == "http") return std::nullopt;
      current = next;
      continue;
    }
    if (r.status != 200) return std::nullopt;
    return r.body;
  }
  return std::nullopt;
}

// Port text of a server element: `fallback` when missing or empty; nullopt when it is not a
// whole number (which spoils the whole document).
std::optional<long long> port_of(const pugi::xml_node& server, long long fallback) {
  std::string text = trim(server.child("port").child_value());
  if (text.empty()) return fallback;
  return parse_int(text);
}

}  // namespace

std::optional<json> autoconfig_from_xml(const std::string& xml_text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml_text.data(), xml_text.size())) return std::nullopt;
  json cfg = json::object();
  struct Wanted {
    const char* element;
    const char* type;
    const char* host_key;
    const char* port_key;
    long long default_port;
  };
  for (const Wanted& w : {Wanted{"incomingServer", "imap", "imap_host", "imap_port", 993},
                          Wanted{"outgoingServer", "smtp", "smtp_host", "smtp_port", 587}}) {
    std::string query = std::string("//") + w.element + "[@type='" + w.type + "']";
    pugi::xpath_node first = doc.select_node(query.c_str());
    if (!first) continue;
    pugi::xml_node server = first.node();
    std::string host = trim(server.child("hostname").child_value());
    // The document comes from any domain: a value that is not a plain host name counts as none.
    if (host.empty() || !plain_host_name(to_lower_ascii(host))) continue;
    auto port = port_of(server, w.default_port);
    if (!port) return std::nullopt;
    cfg[w.host_key] = host;
    cfg[w.port_key] = *port;
  }
  if (!cfg.contains("smtp_host") && !cfg.contains("imap_host")) return std::nullopt;
  return cfg;
}

std::string source_code(const std::string& source) {
  if (source == SOURCE_BUILTIN) return SOURCE_BUILTIN_CODE;
  if (source == SOURCE_ISPDB) return SOURCE_ISPDB_CODE;
  if (source == SOURCE_DOMAIN) return SOURCE_DOMAIN_CODE;
  return "";
}

AutoconfigResult lookup_mail_settings(const std::string& email_addr,
                                      const AutoconfigOptions& options) {
  std::string domain = domena_adresu(email_addr);
  AutoconfigResult result;

  auto known = KNOWN_PROVIDERS().find(domain);
  if (known != KNOWN_PROVIDERS().end()) {
    const KnownProvider& p = known->second;
    result.config = json{{"smtp_host", p.smtp_host},
                         {"smtp_port", p.smtp_port},
                         {"imap_host", p.imap_host},
                         {"imap_port", p.imap_port},
                         {"note", p.note}};
    result.source = SOURCE_BUILTIN;
    return result;
  }

  if (plain_host_name(domain)) {
    if (auto body = fetch_document(options.ispdb_base + domain, options)) {
      if (auto cfg = autoconfig_from_xml(*body)) {
        result.config = *cfg;
        result.source = SOURCE_ISPDB;
        return result;
      }
    }
    for (const std::string& url :
         {"https://autoconfig." + domain + "/mail/config-v1.1.xml",
          "http://autoconfig." + domain + "/mail/config-v1.1.xml",
          "https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml"}) {
      auto body = fetch_document(url, options);
      if (!body) continue;
      if (auto cfg = autoconfig_from_xml(*body)) {
        result.config = *cfg;
        result.source = SOURCE_DOMAIN;
        return result;
      }
    }
  }

  result.guess = json{{"smtp_host", "smtp." + domain},
                      {"smtp_port", 465},
                      {"imap_host", "imap." + domain},
                      {"imap_port", 993}};
  return result;
}

}  // namespace pellora
