// Installing a newer ready-made place index from its publisher: the description, the guarded
// download, the checks and the atomic replacement, and the once-a-day background check.

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "core/clock.h"
#include "core/disk_log.h"
#include "core/http.h"
#include "core/http_client.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "core/whole_number.h"
#include "discovery/failure_names.h"
#include "discovery/place_index.h"
#include "discovery/place_index_internal.h"

namespace pellora {

namespace {

constexpr long long kMiB = 1048576;
// Applies to the file as transferred. The unpacked size has its own limit, max_rozpakowany in the
// setup.
constexpr size_t kMaxDownload = static_cast<size_t>(SKOROWIDZ_MAX_MB * kMiB);
// A description is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxDescription = 1024 * 1024;
// Size of the unpacking buffer, and the spare room asked for when the download buffer grows.
constexpr size_t kPiece = 1024 * 1024;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// The short name of a failed exchange, for the texts that name a failure's type.
std::string exchange_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return "przekroczony czas";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "nie znaleziono serwera";
    case CURLE_COULDNT_CONNECT:
      return "brak polaczenia";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return "blad TLS";
    default:
      return "blad sieci";
  }
}

// One guarded GET. The body goes to `sink`, which returns false to abandon the transfer.
struct Exchange {
  const AddressGuard* guard = nullptr;
  CURL* handle = nullptr;
  // Taken from the latest status line; 0 until one has been parsed.
  long status = 0;
  // Kept apart from stopped because guarded_get reports it as a failure, not as an answer.
  bool peer_refused = false;
  bool reading_body = false;
  bool stopped = false;  // the sink or the headers ended the transfer on purpose
  std::function<bool(const char*, size_t)> sink;
};

// curl calls this once per header line. Status lines set the status, and the blank line ending the
// headers decides whether the body may be read. Returning anything other than the length makes
// curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    size_t sp = line.find(' ');
    // Reset on each status line, so an interim answer such as 100 leaves nothing behind for the
    // final one. In "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 are the
    // code.
    ex->status = 0;
    if (sp != std::string_view::npos)
      if (auto code = parse_int(trim_view(line.substr(sp + 1, 3)))) ex->status = *code;
    return len;
  }
  if (trim_view(line).empty()) {
    // The blank line only ends an interim 1xx answer; the final headers are still to come.
    if (ex->status >= 100 && ex->status < 200) return len;
    // The address actually connected to is checked here, before a single body byte reaches the
    // sink.
    std::string peer = response_peer_ip(ex->handle);
    if (!peer.empty() && ex->guard->refuses(peer)) {
      ex->peer_refused = true;
      return 0;
    }
    // For any status but 200 the body is not wanted. The transfer ends here, and guarded_get still
    // reports the status as an answer.
    if (ex->status != 200) {
      ex->stopped = true;
      return 0;
    }
    ex->reading_body = true;
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * count;
  // Body bytes are accepted only after on_header has passed a final 200 answer.
  if (!ex->reading_body) return 0;
  if (!ex->sink(data, len)) {
    ex->stopped = true;
    return 0;
  }
  return len;
}

struct GetOutcome {
  bool exchanged = false;  // an answer arrived (status holds it)
  long status = 0;
  // True only when the body was being read; a stop caused by the status leaves it false.
  bool stopped_by_sink = false;
  std::string failure;  // when !exchanged: the short name of the failure
};

// Runs one GET and sorts the result: a refused address or a network error gives a failure text,
// while any HTTP status, even 404, counts as exchanged. The sink sees bytes of a 200 answer only.
// The caller must check exchanged first, then the status, then whether its sink cut the body
// short.
GetOutcome guarded_get(const AddressGuard& guard, const std::string& url, long timeout_s,
                       std::function<bool(const char*, size_t)> sink) {
  GetOutcome out;
  curl_global_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    out.failure = exchange_failure(CURLE_FAILED_INIT);
    return out;
  }
  CURL* h = handle.get();
  Exchange ex;
  ex.guard = &guard;
  ex.handle = h;
  ex.sink = std::move(sink);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // curl supports many other schemes, file among them; only these two are allowed.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty string turns off proxies, including those from environment variables. Through a proxy
  // the peer address would be the proxy's, and the guard would judge the wrong machine.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // A redirect would lead to an address that check_url has not seen. A 3xx answer therefore comes
  // back as an ordinary status, which the callers refuse.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // No Accept-Encoding: the byte cap and the checksum apply to the bytes as published.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, std::min(timeout_s, 10L));
  // Together with the next option this gives up on a connection that stays below one byte per
  // second for up to 30 seconds, well before a long total timeout would end it.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::min(timeout_s, 30L));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_READ_SIZE));
  // Must stay alive until curl_easy_perform returns, as the handle uses it while connecting.
  ConnectionCheck before_connect(guard);
  before_connect.install(h);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  CURLcode rc = curl_easy_perform(h);
  // Tested before the general error, since a refused address also makes curl return an error and
  // would otherwise be reported as a plain network failure.
  if (ex.peer_refused || (before_connect.refused() && rc == CURLE_COULDNT_CONNECT)) {
    out.failure = "adres w sieci prywatnej";
    return out;
  }
  // When a callback stops the transfer, curl reports a write error; stopped marks that as
  // intended.
  if (rc != CURLE_OK && !ex.stopped) {
    out.failure = exchange_failure(rc);
    return out;
  }
  if (ex.status == 0) {
    out.failure = exchange_failure(CURLE_WEIRD_SERVER_REPLY);
    return out;
  }
  out.exchanged = true;
  out.status = ex.status;
  out.stopped_by_sink = ex.stopped && ex.reading_body;
  return out;
}

// The temporary file of a download: removed when it goes out of scope unless it was installed.
class TempFile {
 public:
  // Removes what an interrupted earlier run may have left under the same name.
  explicit TempFile(std::string path) : path_(std::move(path)) { remove(); }
  ~TempFile() {
    // Closed before removal because Windows does not delete a file that is open this way.
    close();
    if (!kept_) remove();
  }
  bool open() {
    f_ = open_file_utf8(path_, "wb");
    return f_ != nullptr;
  }
  bool write(const char* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f_) == n; }
  // Reports buffered data that could not be written, such as on a full disk, so its result matters
  // as much as that of write(). The file is closed even when the flush fails, and a second call
  // does nothing and returns true.
  bool close() {
    if (!f_) return true;
    bool ok = std::fflush(f_) == 0;
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    return ok;
  }
  void keep() { kept_ = true; }
  const std::string& path() const { return path_; }

 private:
  void remove() {
    // The error_code form does not throw on a file system error, which matters because the
    // destructor calls this; a missing file is no error either.
    std::error_code ec;
    std::filesystem::remove(path_from_utf8(path_), ec);
  }
  std::string path_;
  std::FILE* f_ = nullptr;
  bool kept_ = false;
};

enum class Unpack { Ok, Broken, TooLarge, WriteFailed };

// Unpacks gzip data (one or more members) into the open file piece by piece, hashing what is
// written; refuses as soon as the output would pass `cap` bytes.
Unpack gunzip_to(const std::string& data, long long cap, TempFile& out, Sha256& hash) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only the gzip format and verify its trailing
  // checksum and length.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Unpack::Broken;
  // Owns no memory: it only makes every return below call inflateEnd on the local stream.
  std::unique_ptr<z_stream, int (*)(z_stream*)> cleanup(&zs, inflateEnd);
  std::string piece(kPiece, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());  // at most SKOROWIDZ_MAX_MB MiB
  long long total = 0;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(piece.data());
    zs.avail_out = static_cast<uInt>(piece.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR means no progress was possible and is not damage by itself; the end of the loop
    // deals with it.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Unpack::Broken;
    const size_t produced = piece.size() - zs.avail_out;
    total += static_cast<long long>(produced);
    // Checked before the write, so the file never grows past cap however well the data compresses.
    if (total > cap) return Unpack::TooLarge;
    hash.update(std::string_view(piece.data(), produced));
    if (!out.write(piece.data(), produced)) return Unpack::WriteFailed;
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) return Unpack::Ok;
      // Another gzip member follows (files joined by cat); anything else is damage.
      if (zs.avail_in < 2 || zs.next_in[0] != 0x1f || zs.next_in[1] != 0x8b) return Unpack::Broken;
      // Prepares for the next member but keeps the input position. The total and the hash also run
      // on, so the cap and the checksum cover all members together.
      if (inflateReset(&zs) != Z_OK) return Unpack::Broken;
      continue;
    }
    // No progress with no input left: the data ended inside a member.
    if (rc == Z_BUF_ERROR || (produced == 0 && zs.avail_in == 0)) return Unpack::Broken;
  }
}

// Cuts the last segment: "x/a/opis.json" gives "x/a".
std::string folder_of(const std::string& url) {
  size_t slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(0, slash);
}

}  // namespace

std::string _skorowidz_cel() {
  return path_join(utf8_from_path(path_from_utf8(locations().DB_PATH).parent_path()),
                   SKOROWIDZ_NAZWA);
}

// Fetches the description, then the file it names, checks it and puts it in place. A Result error
// means that the exchange failed or the JSON was bad. Every other ending is a text value,
// including refusals and "already current", so a value alone does not mean that a new index was
// installed. The target is not touched before the final rename.
Result<std::string> _odswiez_skorowidz_z(const IndexFetchSetup& setup, const std::string& opis_url,
                                         bool wymus) {
  const std::string url = trim(opis_url);
  if (url.empty()) return std::string("nie podano adresu");
  if (auto reason = setup.guard.check_url(url)) return "zly adres: " + *reason;

  std::string body;
  GetOutcome got =
      guarded_get(setup.guard, url, setup.opis_timeout_s, [&body](const char* p, size_t n) {
        // Checked before appending, so the body never exceeds the limit.
        if (body.size() + n > kMaxDescription) return false;
        body.append(p, n);
        return true;
      });
  if (!got.exchanged) return Result<std::string>::Error(got.failure);
  if (got.status != 200)
    return format_printf("opis spisu: odpowiedz %d", {static_cast<long long>(got.status)});
  if (got.stopped_by_sink) return std::string("plik pod adresem nie jest opisem spisu");
  if (!json_depth_within(body)) return Result<std::string>::Error(kBadJson);
  // With exceptions turned off, a syntax error comes back as a discarded value.
  json opis = json::parse(body, nullptr, false);
  if (opis.is_discarded()) return Result<std::string>::Error(kBadJson);
  if (!opis.is_object() || (!opis.contains("file") && !opis.contains("plik")))
    return std::string("plik pod adresem nie jest opisem spisu");

  const std::string release = trim(json_text(opis, "release"));
  // A description without a release number never counts as current, so the download goes ahead;
  // wymus skips the comparison altogether.
  if (!wymus && !release.empty() && release == skorowidz_wydanie())
    return format_printf("spis jest aktualny (%s)", {release});

  // Stays 0 when neither key holds a usable whole number, which passes the check below. This is
  // only an early refusal; the cap in the download's sink counts the real bytes.
  long long size = 0;
  for (const char* key : {"size", "rozmiar"}) {
    if (!opis.contains(key)) continue;
    if (auto v = json_whole(opis[key], 0, std::numeric_limits<long long>::max())) {
      size = *v;
      break;
    }
  }
  if (size > SKOROWIDZ_MAX_MB * kMiB)
    return format_printf("spis na stronie wazy %d MB - odmawiam", {size / kMiB});

  std::string file = trim(json_text(opis, opis.contains("file") ? "file" : "plik"));
  // A name without a scheme is taken from the description's folder, even with a leading slash:
  // "/spis.gz" next to "x/a/opis.json" becomes "x/a/spis.gz".
  if (file.find("://") == std::string::npos) {
    size_t skip = file.find_first_not_of('/');
    file = folder_of(url) + "/" + (skip == std::string::npos ? "" : file.substr(skip));
  }
  // The description chose this address, so it goes through the same guard as the first one.
  if (auto reason = setup.guard.check_url(file)) return "zly adres pliku: " + *reason;

  const std::string target = _skorowidz_cel();
  // Lies in the target's own folder, so the rename below stays within one file system and can
  // replace the old index in one step.
  TempFile temp(target + ".pobierany");

  std::string data;
  bool too_large = false;
  got = guarded_get(setup.guard, file, setup.plik_timeout_s,
                    [&data, &too_large](const char* p, size_t n) {
                      if (data.size() + n > kMaxDownload) {
                        too_large = true;
                        return false;
                      }
                      if (data.capacity() < data.size() + n)
                        data.reserve(std::min(kMaxDownload, data.size() + n + kPiece));
                      data.append(p, n);
                      return true;
                    });
  if (!got.exchanged) return Result<std::string>::Error(got.failure);
  if (got.status != 200)
    return format_printf("spis: odpowiedz %d", {static_cast<long long>(got.status)});
  if (too_large)
    return format_printf("spis przekroczyl %d MB w trakcie pobierania", {SKOROWIDZ_MAX_MB});

  const std::string sha256 = to_lower_ascii(trim(json_text(opis, "sha256")));
  const std::string sha256_db = to_lower_ascii(trim(json_text(opis, "sha256_db")));
  // The format is judged by the first bytes, not by the file name or the server's headers.
  const bool gzip = data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
                    static_cast<unsigned char>(data[1]) == 0x8b;
  const bool sqlite = data.compare(0, 15, "SQLite format 3") == 0 && data.size() >= 15;
  if (!gzip && !sqlite) return std::string("pobrany plik nie jest spisem miejsc");
  if (gzip && !sha256.empty() && sha256 != sha256_hex(data))
    return std::string("suma kontrolna spisu sie nie zgadza");

  // The SQLite bytes go straight to the temporary file: a compressed download is unpacked piece
  // by piece, so a small download that unpacks to gigabytes never sits in memory.
  if (!temp.open()) return std::string("nie da sie zapisac spisu");
  Sha256 db_hash;
  if (gzip) {
    Unpack u = gunzip_to(data, setup.max_rozpakowany, temp, db_hash);
    if (u == Unpack::Broken) return std::string("spisu nie da sie rozpakowac");
    if (u == Unpack::TooLarge)
      return format_printf("spis po rozpakowaniu przekracza %d MB - odmawiam",
                           {setup.max_rozpakowany / kMiB});
    if (u == Unpack::WriteFailed) return std::string("nie da sie zapisac spisu");
  } else {
    db_hash.update(data);
    if (!temp.write(data.data(), data.size())) return std::string("nie da sie zapisac spisu");
  }
  // Swapping with an empty string releases the buffer, which clear() need not do, before the index
  // is checked.
  std::string().swap(data);
  // Must come before the check and the rename: both work on the path, and buffered bytes would
  // otherwise be missing from the file.
  if (!temp.close()) return std::string("nie da sie zapisac spisu");
  if (!sha256_db.empty() && sha256_db != db_hash.finish_hex())
    return std::string("suma kontrolna rozpakowanego spisu sie nie zgadza");

  // Runs on the temporary file, so a rejected one is deleted by temp and the installed index stays
  // as it was.
  auto [valid, why] = _sprawdz_plik_skorowidza(temp.path());
  if (!valid) return "odrzucony: " + why;

  // On Windows a file that a request thread is reading at this moment cannot be replaced until
  // it is closed; those connections live for one query, so a few short waits are enough.
  std::error_code ec;
  // Twenty tries 50 ms apart wait about one second in all.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::filesystem::rename(path_from_utf8(temp.path()), path_from_utf8(target), ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ec) return std::string("nie da sie zapisac spisu");
  // After the rename the temporary name no longer belongs to this download, so the destructor must
  // leave it alone.
  temp.keep();
  skorowidz_plik(true);
  log_to_disk("skorowidz: pobrany ze strony, wydanie " + (release.empty() ? "?" : release));
  return "pobrano nowy spis (" + (release.empty() ? std::string("bez numeru") : release) + ")";
}

// Asks _skorowidz_zacznij_sprawdzanie first and returns false without starting a thread when it
// declines. True means only that an attempt was started; its outcome is stored as text and logged
// from the thread.
bool _odswiez_w_tle_z(std::function<Result<std::string>()> attempt, const Clock& clock) {
  if (!_skorowidz_zacznij_sprawdzanie(clock.now())) return false;
  std::thread([attempt = std::move(attempt)] {
    std::string stan;
    // An exception leaving a thread's function would end the whole process, so it is turned into a
    // status text.
    try {
      Result<std::string> r = attempt();
      stan = r ? r.value() : "nie sprawdzono (" + r.message() + ")";
    } catch (const std::exception&) {
      stan = "nie sprawdzono (blad wewnetrzny)";
    }
    _skorowidz_zapisz_stan(stan);
    log_to_disk("skorowidz: " + stan);
  }).detach();
  return true;
}

}  // namespace pellora
