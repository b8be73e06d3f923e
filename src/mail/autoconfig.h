// Server settings proposed for a mail address: the built-in provider table, the public ISP
// database, the domain's own autoconfiguration document, and the guess when nothing is found.
// No shared state; safe on any thread. Lookups never fail: network trouble ends in the guess.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/http_client.h"

namespace pellora {

using json = nlohmann::json;

struct KnownProvider {
  const char* smtp_host;
  int smtp_port;
  const char* imap_host;
  int imap_port;
  const char* note;       // shown to the user; often empty
  const char* note_code;  // stable code of the note, for the page's own words; "" without one
};

// The 13 built-in providers keyed by their consumer mail domain (exact, lower case).
const std::map<std::string, KnownProvider>& KNOWN_PROVIDERS();

inline constexpr const char* SOURCE_BUILTIN = "wbudowana baza dostawcow";
inline constexpr const char* SOURCE_ISPDB = "publiczny rejestr Mozilla ISPDB";
inline constexpr const char* SOURCE_DOMAIN = "autoconfig udostepniony przez domene";
// Stable codes of the three sources, sent beside their texts so the page can word them itself.
inline constexpr const char* SOURCE_BUILTIN_CODE = "builtin";
inline constexpr const char* SOURCE_ISPDB_CODE = "ispdb";
inline constexpr const char* SOURCE_DOMAIN_CODE = "domain";
// The code of a source text above ("" for any other text).
std::string source_code(const std::string& source);
// The public ISP database; the domain is appended to this path.
inline constexpr const char* ISPDB_BASE_URL = "https://autoconfig.thunderbird.net/v1.1/";

// One HTTP exchange, as http_fetch makes it (the seam through which tests reach a local server).
using HttpTransport = std::function<HttpResult(const std::string&, const HttpRequestOptions&)>;

struct AutoconfigOptions {
  HttpTransport fetch;  // empty: http_fetch
  std::string ispdb_base = ISPDB_BASE_URL;
  long timeout_ms = 6000;  // per document
};

struct AutoconfigResult {
  std::optional<json> config;  // some of smtp_host, smtp_port, imap_host, imap_port (integers),
                               // and `note` for built-in entries
  std::optional<std::string> source;  // one of the SOURCE_* labels
  std::optional<json> guess;          // only when nothing was found
};

// First hit wins: built-in table (no network), ISP database, the domain's own document
// (https://autoconfig.<d>/mail/config-v1.1.xml, the same over http, then
// https://<d>/.well-known/autoconfig/mail/config-v1.1.xml), else the guess smtp.<d>:465 /
// imap.<d>:993. Redirects are followed up to five hops, never from https down to http.
AutoconfigResult lookup_mail_settings(const std::string& email_addr,
                                      const AutoconfigOptions& options = {});

// Settings from one config-v1.1.xml document: the first imap incomingServer (port 993 when
// missing) and the first smtp outgoingServer (587 when missing); nullopt when the document
// names neither host, is not XML or has a port that is not a whole number.
std::optional<json> autoconfig_from_xml(const std::string& xml_text);

}  // namespace pellora
