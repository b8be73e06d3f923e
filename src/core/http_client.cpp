/*
 * Runs one blocking HTTP exchange per call on a fresh libcurl handle. http_fetch makes sure the
 * global set-up is done, sets the options and performs the transfer, during which two callbacks
 * fill the body and header map of the result directly. Failures come back as text in the result,
 * with ok left false.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "core/text.h"

namespace pellora {

void curl_global_once() {
  // Threads arriving during the set-up wait until it has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct Sink {
  std::string* body;
  size_t max;
  bool overflow = false;
};

// Curl hands over decoded data, so the cap applies to the unpacked size of a gzip body. A body of
// exactly max bytes passes.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  // CURLOPT_MAXFILESIZE does not cover bodies sent without a length, so cap here.
  if (sink->body->size() + len > sink->max) {
    sink->overflow = true;
    // Accepting fewer bytes than offered makes curl abort the transfer; the flag tells http_fetch
    // why.
    return 0;
  }
  sink->body->append(data, len);
  return len;
}

// Splits at the first colon, so colons inside a value, as in a URL, survive. The blank line ending
// the block matches neither branch.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * n);
  size_t colon = line.find(':');
  if (colon != std::string::npos)
    (*headers)[to_lower_ascii(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  else if (line.rfind("HTTP/", 0) == 0)
    headers->clear();  // a new response (after 100-continue) starts a new header block
  return size * n;
}

}  // namespace

HttpResult http_fetch(const std::string& url, const HttpRequestOptions& o) {
  curl_global_once();
  HttpResult r;
  CURL* h = curl_easy_init();
  if (!h) {
    r.error = "cannot start the HTTP client";
    return r;
  }
  Sink sink{&r.body, o.max_bytes};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : o.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty string also overrides proxy environment variables, which curl would otherwise honour.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, o.total_timeout_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, o.low_speed_limit);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, o.low_speed_time_s);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Pellora/7.9.5");
  if (o.accept_encoding) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  if (!o.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
  if (hdrs) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  if (o.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Curl keeps this pointer without copying, so the body must stay unchanged until the transfer
    // ends. The explicit size below lets NUL bytes through.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, o.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body.size()));
  }

  CURLcode rc = curl_easy_perform(h);
  char* ip = nullptr;
  // The address belongs to the handle, so it is copied before cleanup.
  if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) r.primary_ip = ip;
  // Read after failures too: an oversized answer can carry status 200 with ok false.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  if (rc == CURLE_OK) {
    r.ok = true;
    auto loc = r.headers.find("location");
    if (loc != r.headers.end()) r.location = loc->second;
  } else if (sink.overflow) {
    r.error = "the answer is larger than " + std::to_string(o.max_bytes) + " bytes";
    // Drops the partial body; other failures keep what had arrived.
    r.body.clear();
  } else {
    r.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  // Curl does not copy the header list, so it is freed after the transfer.
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(h);
  return r;
}

}  // namespace pellora
