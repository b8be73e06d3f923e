/*
 * Fetches a page with libcurl, one GET per hop, and follows redirects in its own loop so that each
 * new address meets the host list and the guard before it is requested. One curl handle and one
 * Exchange serve all hops: the loop clears the Exchange, curl_easy_perform runs on_header and
 * on_body, and the loop then reads the status and flags they left. The callbacks end a transfer
 * early by returning 0, which curl reports as an error, so the flags must be read together with
 * the result code. Only the body of a 200 answer is decoded.
 */
#include "writing/radar_fetch.h"

#include <curl/curl.h>

#include <memory>

#include "core/http_client.h"
#include "core/text.h"
#include "writing/page_reader_internal.h"
#include "writing/radar_fetch_internal.h"

namespace pellora {

namespace {

// What the callbacks learn about one GET and decide on it.
struct Exchange {
  const RadarFetchSetup* setup = nullptr;
  CURL* handle = nullptr;
  long status = 0;
  bool has_location = false;
  std::string content_type, location;
  bool peer_refused = false;  // the connection reached a refused address
  bool stopped = false;       // the transfer was ended here on purpose
  bool reading_body = false;
  std::string body;

  void start_hop() {
    status = 0;
    has_location = false;
    content_type.clear();
    location.clear();
    peer_refused = stopped = reading_body = false;
    body.clear();
  }
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// At the end of each response's headers: a refused peer ends the transfer before any body; so
// does every status but 200, which is decided from the headers alone.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * count;
  if (ex->reading_body) return len;  // trailers of a chunked body
  std::string_view line(data, len);
  // A status line opens each response, so headers of an interim answer are dropped here. For
  // "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 give 200; an unreadable
  // code leaves 0.
  if (line.rfind("HTTP/", 0) == 0) {
    ex->has_location = false;
    ex->content_type.clear();
    ex->location.clear();
    size_t sp = line.find(' ');
    ex->status = 0;
    if (sp != std::string_view::npos)
      if (auto code = parse_int(trim_view(line.substr(sp + 1, 3)))) ex->status = *code;
    return len;
  }
  if (trim_view(line).empty()) {
    if (ex->status >= 100 && ex->status < 200) return len;  // an interim response
    std::string peer = response_peer_ip(ex->handle);
    if (!peer.empty() && ex->setup->guard.refuses(peer)) {
      ex->peer_refused = true;
      return 0;
    }
    // The blank line comes last, so a redirect's Location is already stored when the transfer is
    // cut here.
    if (ex->status != 200) {
      ex->stopped = true;
      return 0;
    }
    ex->reading_body = true;
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name = to_lower_ascii(trim_view(line.substr(0, colon)));
  if (name == "content-type") {
    ex->content_type = trim(line.substr(colon + 1));
  } else if (name == "location") {
    ex->has_location = true;
    ex->location = trim(line.substr(colon + 1));
  }
  return len;
}

// The body after curl has undone gzip or deflate, up to the piece that crosses the limit.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * count;
  if (!ex->reading_body) return 0;
  // The body is below the cap on entry, since reaching it ends the transfer, so the subtraction
  // cannot wrap. With a limit of 4 000 000 and pieces of 8192 the cap is 489 * 8192 = 4 005 888.
  size_t take = std::min(len, kRadarBytesKept - ex->body.size());
  ex->body.append(data, take);
  if (ex->body.size() >= kRadarBytesKept) {
    ex->stopped = true;
    return 0;
  }
  return len;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<RadarPage> radar_get_with(const RadarFetchSetup& setup, const std::string& url) {
  std::string current = trim(url);
  curl_global_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListDeleter> answers;
  for (const std::string& entry : setup.connect_answers)
    answers.reset(curl_slist_append(answers.release(), entry.c_str()));
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, (std::string("Accept: ") + RADAR_ACCEPT).c_str()));

  Exchange ex;
  ex.setup = &setup;
  ex.handle = h;
  const long timeout = setup.timeout_seconds > 0 ? setup.timeout_seconds : RADAR_TIMEOUT_SECONDS;
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty string also overrides proxy settings from the environment; through a proxy, the
  // connected peer would be the proxy and not the site.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // If curl followed redirects itself, a Location would be requested without the checks in the
  // loop below.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, RADAR_USER_AGENT);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(RADAR_PIECE_BYTES));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
  // A ceiling for the whole GET: a server that drips a byte now and then never lets the waits
  // for data run out.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 4 * timeout);
  ConnectionCheck before_connect(setup.guard);
  before_connect.install(h);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (!setup.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, setup.ca_file.c_str());
  if (answers) curl_easy_setopt(h, CURLOPT_RESOLVE, answers.get());

  std::set<std::string> requested;
  bool final_response = false;
  for (int hop = 0; hop < RADAR_MAX_GETS; ++hop) {
    if (!radar_host_allowed(current, *setup.allowed)) return std::nullopt;
    if (setup.guard.check_url(current)) return std::nullopt;
    // The normalized form is compared, requested and used as the base for a relative Location, so
    // two spellings that normalize alike count as a loop.
    std::string key = normalize_url(current).value_or(current);
    if (!requested.insert(key).second) return std::nullopt;

    ex.start_hop();
    before_connect.reset();
    curl_easy_setopt(h, CURLOPT_URL, key.c_str());
    CURLcode rc = curl_easy_perform(h);
    if (ex.peer_refused || before_connect.refused()) return std::nullopt;
    // Ending a transfer from a callback makes curl return a write error; stopped marks that as
    // expected, so a page cut at the cap is still used.
    if (rc != CURLE_OK && !ex.stopped) return std::nullopt;
    if (ex.status == 0) return std::nullopt;

    // A redirect status without a Location is taken as final and then fails the 200 test below.
    if (is_redirect(ex.status) && ex.has_location) {
      if (ex.location.empty()) return std::nullopt;
      std::optional<std::string> next = resolve_reference(key, ex.location);
      if (!next) return std::nullopt;
      current = *next;
      continue;
    }
    final_response = true;
    break;
  }
  if (!final_response || ex.status != 200 || ex.body.empty()) return std::nullopt;
  handle.reset();  // the connection is closed before the text is worked on

  Result<std::string> text = decode_page_bytes(ex.body, ex.content_type);
  if (!text) return std::nullopt;
  return RadarPage{std::move(text).value(), ex.content_type};
}

std::optional<RadarPage> _radar_get(const std::string& url) {
  // Built on the first call and only read afterwards, so concurrent fetches can share it.
  static const RadarFetchSetup kSetup;
  return radar_get_with(kSetup, url);
}

RadarFetch radar_fetcher() {
  return [](const std::string& url) { return _radar_get(url); };
}

}  // namespace pellora
