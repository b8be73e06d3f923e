// Which release to read and where, and the shared DuckDB connection. Network work (the remote
// manifest, the bucket listing) happens outside _ov_lock; the caches keep it to twice a day for
// the manifest and once a day for the listing.
#include "discovery/releases.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/disk_log.h"
#include "core/http_client.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "discovery/geo_functions.h"
#include "discovery/releases_internal.h"
#include "storage/settings.h"

namespace pellora {

// Turns the settings, a remote manifest and a bucket listing into the path prefix that queries
// read from, and opens the one DuckDB connection they share. A base path comes from the local
// folder if one is set; otherwise it needs a release, which needs the manifest first and the
// listing only when nothing nearer decides. Network failures end in built-in or fallback values,
// and these are cached just as good answers are. The hooks and the caches each have a plain mutex,
// held only to copy or replace values, while the connection has a recursive lock that callers
// should hold for as long as they use the pointer.
const char* const OV_BUCKET_ENDPOINT = "https://overturemaps-us-west-2.s3.us-west-2.amazonaws.com/";

namespace {

constexpr const char* kBucket = "overturemaps-us-west-2";
constexpr const char* kDisabledDefault =
    "Wyszukiwanie firm jest chwilowo wylaczone przez dostawce danych.";
constexpr const char* kNoDuckDb =
    "Brak skladnika DuckDB, ktory czyta baze firm. Zainstaluj program ponownie albo umiesc plik "
    "biblioteki DuckDB 1.4.4 (libduckdb.so, w Windows duckdb.dll) w folderze programu i uruchom "
    "program ponownie. Reszta programu dziala bez niego.";
constexpr const char* kNoLocalFolder =
    "Nie znaleziono folderu z lokalna kopia danych firm (ustawienie overture_local_release).";
constexpr const char* kNoHttpfs = "brak rozszerzenia httpfs do plikow zdalnych";
constexpr size_t kManifestMaxBytes = 4u * 1024u * 1024u;
constexpr int kManifestMaxDepth = 32;

struct Hooks {
  std::mutex lock;
  OvHooks hooks;
};
// A function-local static is built on first use, so code that runs during program start can call
// this without depending on the order in which globals are initialised.
Hooks& hooks() {
  static Hooks h;
  return h;
}
// Hands out a copy, so callers can do slow network work with a consistent set of hooks after the
// lock is released.
OvHooks current_hooks() {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> g(h.lock);
  return h.hooks;
}

const Clock& clock_of(const OvHooks& h) { return h.clock ? *h.clock : system_clock(); }

void write_log(const OvHooks& h, const std::string& line) {
  if (h.log)
    h.log(line);
  else
    log_to_disk(line);
}

// The two caches and their lock.
struct Caches {
  std::mutex _ov_lock;
  // Each cache pairs a value with the clock reading, in seconds, taken before it was worked out.
  // An empty optional means not yet determined, or forgotten on purpose.
  std::optional<std::pair<nlohmann::json, double>> _ov_manifest;  // GUARDED_BY(_ov_lock)
  std::optional<std::pair<std::string, double>> _ov_release;      // GUARDED_BY(_ov_lock)
};
Caches& caches() {
  static Caches c;
  return c;
}

struct SharedConnection {
  std::unique_ptr<DuckConnection> _ov_con;  // GUARDED_BY(_ov_con_lock())
};
SharedConnection& shared() {
  static SharedConnection s;
  return s;
}

// Settings that cannot be read count as not set: callers see the same empty text in both cases and
// go on with their defaults.
std::string setting(const char* key) {
  try {
    return trim(setting_text(get_settings(), key));
  } catch (...) {
    return "";
  }
}

bool safe_path(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '=' || c == '_' || c == '-' || c == '.' || c == '/' || c == '*';
    if (!ok) return false;
  }
  return true;
}

// Judges a JSON value of whatever type by whether it is empty or zero, since the remote manifest
// may write a flag in several ways. The number 0, "", [] and null are false, but the string "0" is
// true because only its emptiness is tested.
bool truthy(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// Nesting deeper than `limit` (outside strings) makes the text no manifest: parsing recurses per
// level.
bool nesting_within(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Read it in this order: a non-empty refused means the guard stopped the request; otherwise
// exchanged false means no complete answer, and status and body must not be used; only then does
// status tell the outcome.
struct Fetched {
  bool exchanged = false;  // the HTTP exchange completed
  long status = 0;
  std::string body;
  std::string refused;  // the guard's reason, when it refused the address
};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  // Returning fewer bytes than were offered makes curl abort the transfer with a write error, so
  // an oversized body reaches build_manifest as a failed exchange. Curl decodes gzip before this
  // callback, so the limit applies to the unpacked size.
  if (body->size() + size * n > kManifestMaxBytes) return 0;  // too large: abandon
  body->append(data, size * n);
  return size * n;
}

// A GET of an address from the settings: checked by the guard, and every socket checked again
// before it connects. Redirects are followed by this code, at most five, each new address
// checked by the guard first; the time limit covers each request.
Fetched guarded_get(const AddressGuard& guard, const std::string& url, long timeout_s) {
  Fetched out;
  curl_global_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return out;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty string switches off proxies, including those named in environment variables. Through
  // a proxy the socket check would see the proxy's address instead of the target's.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Curl must not follow redirects by itself, because the new address would then skip check_url in
  // the loop below.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  ConnectionCheck check(guard);
  check.install(h);
  std::string current = url;
  // Hop 0 is the original address and hops 1 to 5 are redirects, so at most six requests are made.
  // With a limit of 10 seconds each, the whole call can take about a minute.
  for (int hop = 0; hop <= 5; ++hop) {
    if (auto refused = guard.check_url(current)) {
      out.refused = *refused;
      return out;
    }
    // A redirect's answer may carry a body of its own; without clearing, it would stand in front
    // of the manifest and use up part of the size limit.
    out.body.clear();
    check.reset();
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    CURLcode rc = curl_easy_perform(h);
    // Both conditions are needed: a host may have several addresses, and when one is refused but
    // another connects, the request still succeeds and its answer is used.
    if (check.refused() && rc == CURLE_COULDNT_CONNECT) {
      out.refused = "adres w sieci prywatnej";
      return out;
    }
    if (rc != CURLE_OK) return out;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    char* location = nullptr;
    bool redirect = out.status == 301 || out.status == 302 || out.status == 303 ||
                    out.status == 307 || out.status == 308;
    // Curl reports the target here as a full address even when the Location header was relative. A
    // redirect status without a target falls through and is returned as a finished answer.
    if (redirect && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location && *location) {
      // The text belongs to the curl handle and does not outlast the next request, so it is copied
      // into a string first.
      current = location;
      continue;
    }
    out.exchanged = true;
    return out;
  }
  out.exchanged = true;  // too many redirects: the last status stands
  return out;
}

const AddressGuard& program_guard() {
  static const AddressGuard kGuard;
  return kGuard;
}

// Lays the remote object's keys over `man`, each value of query text in a safe form or else
// the built-in one.
void merge_remote(nlohmann::json& man, const nlohmann::json& remote) {
  const nlohmann::json& builtin = OVERTURE_MANIFEST_WBUDOWANY();
  for (auto it = remote.begin(); it != remote.end(); ++it) {
    const std::string& key = it.key();
    // This key holds the fetch status that build_manifest sets, so the remote object has no say in
    // it.
    if (key == "_zdalny") continue;
    man[key] = it.value();
  }
  auto text_or = [&](const char* key, auto ok) {
    if (!man.contains(key)) return;
    const nlohmann::json& v = man[key];
    if (!v.is_string() || !ok(trim(v.get<std::string>()))) man[key] = builtin[key];
  };
  text_or("release", [](const std::string& v) { return v == "auto" || is_release_name(v); });
  text_or("fallback_release", [](const std::string& v) { return is_release_name(v); });
  text_or("places_path", safe_path);
  text_or("divisions_path", safe_path);
  if (man.contains("release")) man["release"] = trim(man["release"].get<std::string>());
  if (man.contains("fallback_release"))
    man["fallback_release"] = trim(man["fallback_release"].get<std::string>());
  // The map is accepted or replaced as a whole: one value that is not a field expression brings
  // back every built-in field, which avoids a mix of two sets.
  const nlohmann::json& pola = man["pola"];
  bool pola_ok = pola.is_object() && !pola.empty();
  if (pola_ok)
    for (auto it = pola.begin(); it != pola.end(); ++it)
      if (!it.value().is_string() || !is_field_expression(it.value().get<std::string>()))
        pola_ok = false;
  if (!pola_ok) man["pola"] = builtin["pola"];
  if (!man["branze"].is_array()) man["branze"] = builtin["branze"];
  if (!man["division_subtypes"].is_array()) man["division_subtypes"] = builtin["division_subtypes"];
  if (!man["notice"].is_string()) man["notice"] = builtin["notice"];
}

// Always returns a usable manifest and puts the outcome in "_zdalny": empty when no address is
// set, "ok" after a merge, or "blad: " with the reason. On failure nothing remote is merged, and
// the log line gets only the kind of failure, not the address.
nlohmann::json build_manifest(const OvHooks& h) {
  nlohmann::json man = OVERTURE_MANIFEST_WBUDOWANY();
  man["_zdalny"] = "";
  std::string url = setting("overture_manifest_url");
  if (url.empty()) return man;

  std::string failure, type;
  const AddressGuard& guard = h.guard ? *h.guard : program_guard();
  Fetched f = guarded_get(guard, url, 10);
  nlohmann::json remote;
  if (!f.refused.empty()) {
    failure = f.refused;
    type = "AddressRefused";
  } else if (!f.exchanged) {
    failure = "nie udalo sie polaczyc";
    type = "ConnectionFailed";
  } else if (f.status != 200) {
    failure = "odpowiedz " + std::to_string(f.status);
    type = "HttpStatus";
  } else {
    // Text nested too deeply is never parsed, so remote stays null and fails the object test
    // below. Parsing is told not to throw; broken JSON yields a discarded value, which fails the
    // same test.
    if (nesting_within(f.body, kManifestMaxDepth))
      remote = nlohmann::json::parse(f.body, nullptr, false);
    if (!remote.is_object() || !remote.contains("manifest_version") ||
        !truthy(remote["manifest_version"])) {
      failure = "plik nie jest manifestem";
      type = "NotManifest";
    }
  }
  if (!failure.empty()) {
    man["_zdalny"] = "blad: " + utf8_prefix(failure, 80);
    write_log(h, "overture: manifest z sieci niedostepny (" + type + ")");
    return man;
  }
  merge_remote(man, remote);
  man["_zdalny"] = "ok";
  write_log(h, "overture: manifest pobrany z sieci");
  return man;
}

// Every text between "<Prefix>release/" and "/</Prefix>" that has the release form.
std::vector<std::string> listed_releases(const std::string& xml) {
  std::vector<std::string> out;
  const std::string open = "<Prefix>release/", close = "/</Prefix>";
  size_t at = 0;
  while ((at = xml.find(open, at)) != std::string::npos) {
    at += open.size();
    size_t end = xml.find(close, at);
    if (end == std::string::npos) break;
    std::string name = xml.substr(at, end - at);
    if (is_release_name(name)) out.push_back(name);
    at = end;
  }
  return out;
}

std::string fallback_of(const nlohmann::json& man) {
  if (man.contains("fallback_release") && man["fallback_release"].is_string()) {
    std::string f = trim(man["fallback_release"].get<std::string>());
    if (!f.empty()) return f;
  }
  return OVERTURE_FALLBACK_RELEASE;
}

// Empty means that the manifest leaves the choice open, either through "auto" or by naming
// nothing.
std::string named_release(const nlohmann::json& man) {
  if (!man.contains("release") || !man["release"].is_string()) return "";
  std::string r = trim(man["release"].get<std::string>());
  return r == "auto" ? "" : r;
}

// The local copy's folder: absolute, normalised, forward slashes, no trailing slash.
std::string local_folder(const std::string& setting_value) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path_from_utf8(setting_value), ec);
  if (ec) p = path_from_utf8(setting_value);
  std::string s = utf8_from_path(p.lexically_normal());
  std::replace(s.begin(), s.end(), '\\', '/');
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Ten characters of date, a dot and at least one digit make 12, as in "2025-01-22.0"; testing the
// length first keeps the fixed indices in range. Only the form is checked, so month 99 would pass.
bool is_release_name(const std::string& t) {
  if (t.size() < 12) return false;
  auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!digit(i)) return false;
  if (t[4] != '-' || t[7] != '-' || t[10] != '.') return false;
  for (size_t i = 11; i < t.size(); ++i)
    if (!digit(i)) return false;
  return true;
}

// Each round reads one name with an optional index, then needs the end or a dot.
// "addresses[1].freeform" passes; "a..b" and "a." fail because a name is empty, and "a[]" because
// the index has no digits.
bool is_field_expression(const std::string& e) {
  // name[index]?(.name[index]?)*  with names of ASCII letters, digits and "_"
  size_t i = 0, n = e.size();
  for (;;) {
    size_t start = i;
    while (i < n && ((e[i] >= 'a' && e[i] <= 'z') || (e[i] >= 'A' && e[i] <= 'Z') ||
                     (e[i] >= '0' && e[i] <= '9') || e[i] == '_'))
      ++i;
    if (i == start) return false;
    if (i < n && e[i] == '[') {
      size_t digits = ++i;
      while (i < n && e[i] >= '0' && e[i] <= '9') ++i;
      if (i == digits || i >= n || e[i] != ']') return false;
      ++i;
    }
    if (i == n) return true;
    if (e[i] != '.') return false;
    ++i;
  }
}

// Doubles single quotes, so "d'Or" becomes "d''Or". The result fits only between single quotes,
// which the caller has to add.
std::string overture_sql_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

nlohmann::json overture_manifest() {
  OvHooks h = current_hooks();
  const double now = clock_of(h).now();
  Caches& c = caches();
  {
    std::lock_guard<std::mutex> g(c._ov_lock);
    if (c._ov_manifest && now - c._ov_manifest->second < OV_MANIFEST_CACHE_H * 3600.0)
      return c._ov_manifest->first;
  }
  // Fetched without the lock, so a slow server does not block threads that only need the cache.
  // Two threads that find it stale may both fetch, and the later one to finish sets the cached
  // value.
  nlohmann::json man = build_manifest(h);
  std::lock_guard<std::mutex> g(c._ov_lock);
  c._ov_manifest = std::make_pair(man, now);
  return man;
}

// The first source that decides wins: a release named in the manifest, then the local folder's
// name, then the cached or fresh bucket listing. overture_manifest takes _ov_lock itself, and that
// mutex is not recursive, so it must not be held when this is called.
std::string overture_release() {
  nlohmann::json man = overture_manifest();
  std::string named = named_release(man);
  if (!named.empty()) return named;

  std::string local = setting("overture_local_release");
  if (!local.empty()) {
    std::string name = utf8_file_name(path_from_utf8(local_folder(local)));
    return is_release_name(name) ? name : fallback_of(man);
  }

  OvHooks h = current_hooks();
  const double now = clock_of(h).now();
  Caches& c = caches();
  {
    std::lock_guard<std::mutex> g(c._ov_lock);
    if (c._ov_release && now - c._ov_release->second < OV_RELEASE_CACHE_H * 3600.0)
      return c._ov_release->first;
  }
  std::string candidate = fallback_of(man);
  std::string endpoint = h.bucket_endpoint.empty() ? OV_BUCKET_ENDPOINT : h.bucket_endpoint;
  HttpRequestOptions opt;
  opt.total_timeout_ms = 15000;
  opt.connect_timeout_ms = 15000;
  opt.max_bytes = 4u * 1024u * 1024u;
  HttpResult r = http_fetch(endpoint + "?list-type=2&prefix=release%2F&delimiter=%2F", opt);
  if (!r.ok) {
    write_log(h,
              "overture: nie ustalono najnowszego wydania (ConnectionFailed), uzywam " + candidate);
  } else if (r.status == 200) {
    std::vector<std::string> found = listed_releases(r.body);
    // Comparing as text finds the latest date because year, month and day have fixed widths:
    // "2025-02-19.0" sorts after "2025-01-22.0".
    if (!found.empty()) candidate = *std::max_element(found.begin(), found.end());
  }
  std::lock_guard<std::mutex> g(c._ov_lock);
  // The fallback is stored after a failed listing too, so an offline machine does not wait up to
  // 15 seconds on every call. A newer release is then noticed only once the entry expires or is
  // forgotten.
  c._ov_release = std::make_pair(candidate, now);
  return candidate;
}

std::string overture_base() {
  std::string local = setting("overture_local_release");
  if (!local.empty()) return local_folder(local);
  return std::string("s3://") + kBucket + "/release/" + overture_release();
}

// Recursive because callers take it around both _duckdb() and their query, and _duckdb() locks it
// again on the same thread.
std::recursive_mutex& _ov_con_lock() {
  static std::recursive_mutex m;
  return m;
}

// The pointer stays owned by the shared state and dangles after overture_zamknij, so keep
// _ov_con_lock() from this call until the query is done. The connection is stored only as the last
// step; a failed set-up leaves nothing behind and the next call starts again.
Result<DuckConnection*> _duckdb() {
  std::string why;
  if (!duckdb_available(&why)) return Result<DuckConnection*>::Error("DuckDBUnavailable");
  std::lock_guard<std::recursive_mutex> g(_ov_con_lock());
  SharedConnection& s = shared();
  if (s._ov_con) return s._ov_con.get();

  OvHooks h = current_hooks();
  Result<DuckConnection> opened = DuckConnection::open();
  if (!opened) return Result<DuckConnection*>::Error(opened.message());
  auto con = std::make_unique<DuckConnection>(std::move(opened).value());
  // Extensions download on INSTALL; one installed earlier still loads without the network.
  bool httpfs =
      con->execute("INSTALL httpfs; LOAD httpfs;").ok() || con->execute("LOAD httpfs;").ok();
  bool spatial =
      con->execute("INSTALL spatial; LOAD spatial;").ok() || con->execute("LOAD spatial;").ok();
  con->execute("SET enable_progress_bar=false;");
  if (httpfs) {
    Status secret =
        con->execute("CREATE OR REPLACE SECRET ov (TYPE s3, PROVIDER config, REGION 'us-west-2');");
    if (!secret)
      write_log(h, "overture: dostep do zasobnika nieustawiony (" + secret.message() + ")");
  } else {
    // Without httpfs the connection is still kept, because a local copy can be read without it;
    // remote reads are refused with this reason.
    con->refuse_remote(kNoHttpfs);
    write_log(h, "overture: brak rozszerzenia httpfs, czytane sa tylko kopie lokalne");
  }
  // Boundary queries call functions such as ST_AsWKB, so the program registers its own when the
  // extension is missing. If that fails too, no connection is handed out.
  if (!spatial) {
    Status geo = register_geo_functions(*con);
    if (!geo) {
      write_log(h, "overture: brak funkcji przestrzennych (" + geo.message() + ")");
      return Result<DuckConnection*>::Error(geo.message());
    }
  }
  s._ov_con = std::move(con);
  return s._ov_con.get();
}

void overture_zamknij() {
  std::lock_guard<std::recursive_mutex> g(_ov_con_lock());
  shared()._ov_con.reset();
}

// Checks in order the manifest's off switch, the DuckDB library and the local folder, and returns
// the first obstacle as text for the user. It may fetch the manifest but does not test whether the
// release data can be reached.
std::pair<bool, std::string> overture_dostepne() {
  nlohmann::json man = overture_manifest();
  if (man.contains("disabled") && truthy(man["disabled"])) {
    std::string notice = man.contains("notice") && man["notice"].is_string()
                             ? trim(man["notice"].get<std::string>())
                             : "";
    return {false, notice.empty() ? kDisabledDefault : notice};
  }
  if (!duckdb_available(nullptr)) return {false, kNoDuckDb};
  std::string local = setting("overture_local_release");
  if (!local.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path_from_utf8(local_folder(local)), ec))
      return {false, kNoLocalFolder};
  }
  return {true, ""};
}

void overture_forget_manifest() {
  Caches& c = caches();
  std::lock_guard<std::mutex> g(c._ov_lock);
  c._ov_manifest.reset();
}

void overture_forget_release() {
  Caches& c = caches();
  std::lock_guard<std::mutex> g(c._ov_lock);
  c._ov_release.reset();
}

// The hooks go in before the caches and the connection are dropped, so whatever is worked out next
// uses the new clock, guard and endpoint. Closing the connection waits for a query that holds its
// lock.
void _ov_set_hooks(OvHooks new_hooks) {
  {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> g(h.lock);
    h.hooks = std::move(new_hooks);
  }
  overture_forget_manifest();
  overture_forget_release();
  overture_zamknij();
}

void _ov_reset() { _ov_set_hooks(OvHooks{}); }

}  // namespace pellora
