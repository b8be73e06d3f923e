// The one HTTP client of the program (libcurl): GET/POST with per-request time-outs, a byte cap
// on the body, no proxy and no automatic redirects (callers that follow redirects check each hop).
// Never throws; safe on any thread (each call uses its own handle).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pellora {

struct HttpRequestOptions {
  std::string method = "GET";  // GET or POST
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POST body
  long connect_timeout_ms = 5000;
  long total_timeout_ms = 15000;          // ceiling for the whole exchange
  long low_speed_limit = 1;               // bytes/s below which ...
  long low_speed_time_s = 10;             // ... for this long the transfer is abandoned
  size_t max_bytes = 2u * 1024u * 1024u;  // body cap; a larger body fails the request
  bool accept_encoding = true;            // gzip/deflate, decoded by curl
  std::string ca_file;                    // empty: the system's trust store
};

struct HttpResult {
  bool ok = false;  // the exchange completed (any HTTP status)
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names; last value wins
  std::string location;                        // Location header of a redirect, as sent
  std::string primary_ip;
  std::string error;  // why it failed, readable
};

HttpResult http_fetch(const std::string& url, const HttpRequestOptions& options = {});

// libcurl's process-wide set-up, done once whatever thread asks first; callers that make their
// own handles call it before the first one.
void curl_global_once();

}  // namespace pellora
