// What every mail connection shares: the options that say how to connect (trust anchors,
// waits, clock, message ids) and the small checks done before connecting (port, host, TLS).
// Pure functions and plain data; safe on any thread.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"

namespace pellora {

// How mail connections are made. Production uses the defaults; tests point the trust anchors
// at their own CA and shorten waits.
struct MailOptions {
  // Trust anchors for certificate verification (which is always on). Empty: the platform's,
  // that is the files named by SSL_CERT_FILE / SSL_CERT_DIR when set, else the system store.
  std::string ca_file;
  // Seconds allowed per blocking network operation; 0 keeps the operation's own limit (45 s for
  // a send, 30 s for a confirmation, 20 s for a connection test and for IMAP).
  long timeout_s = 0;
  // Seconds allowed for the server's reply to the final dot of a message; 0: the operation's
  // own limit (ten minutes for a send, as RFC 5321 gives that reply; 30 s for a confirmation),
  // shortened to timeout_s when that is set.
  long dot_timeout_s = 0;
  const Clock* clock = nullptr;            // Date header and IMAP dates; null: system clock
  std::function<std::string()> unique_id;  // left part of Message-ID; empty: a random uuid
};

// Integer port from its text; `fallback` when empty; nullopt when it is not a port number.
std::optional<int> _port_number(const std::string& text, int fallback);

// Applies the TLS trust rules of MailOptions to a libcurl handle (verification on).
void _apply_mail_tls(CURL* curl, const MailOptions& options);

// True for a host name or address literal that is safe to place in a URL.
bool _plain_host(const std::string& host);

// The host as it goes into a URL: an IPv6 literal in brackets, anything else unchanged.
std::string _url_host(const std::string& host);

// True for a syntactically valid DNS name (letters, digits, hyphens, dots between labels).
bool _dns_name(const std::string& name);

// The machine's fully qualified host name (for EHLO and Message-ID), computed once.
const std::string& _local_fqdn();

}  // namespace pellora
