#include "writing/page_reader.h"

#include <curl/curl.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "common/messages.h"
#include "core/http_client.h"
#include "core/text.h"
#include "writing/address_guard.h"
#include "writing/page_reader_internal.h"

namespace pellora {

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Pellora/1.0)";
constexpr size_t kShortestDigest = 60;
constexpr int kMostRequests = 6;
constexpr const char* kRebinding = "polaczenie trafilo do sieci prywatnej (rebinding?)";
constexpr const char* kUnknownCharset = "nieznane kodowanie znakow";
// Our own names of a failed fetch (failure_name), which travel inside the not-answering reason.
constexpr const char* kKindTimeout = "przekroczony czas";
constexpr const char* kKindNoServer = "nie znaleziono serwera";
constexpr const char* kKindNoConnection = "brak polaczenia";
constexpr const char* kKindTls = "blad TLS";
constexpr const char* kKindBroken = "zerwane polaczenie";
constexpr const char* kKindCompression = "bledna kompresja";
constexpr const char* kKindProtocol = "nieobslugiwany protokol";
constexpr const char* kKindBadReply = "bledna odpowiedz";
constexpr const char* kKindNoClient = "brak klienta HTTP";
constexpr const char* kKindBadAddress = "bledny adres";
constexpr const char* kKindConnection = "blad polaczenia";

// ---- text helpers -------------------------------------------------------------------------

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length in bytes of a white-space character at `at` (ASCII white space, the information
// separators, NEL, NO-BREAK SPACE and the Unicode space separators), 0 when there is none.
size_t space_at(const std::string& s, size_t at) {
  const auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned c = u(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c < 0xC2) return 0;
  const size_t left = s.size() - at;
  if (c == 0xC2 && left >= 2) return (u(at + 1) == 0x85 || u(at + 1) == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  unsigned b = u(at + 1), d = u(at + 2);
  if (c == 0xE1) return (b == 0x9A && d == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    if (b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    return (b == 0x81 && d == 0x9F) ? 3 : 0;
  }
  if (c == 0xE3) return (b == 0x80 && d == 0x80) ? 3 : 0;
  return 0;
}

// Runs of white space as single spaces, trimmed.
std::string squeeze_spaces(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (size_t i = 0; i < s.size();) {
    if (size_t w = space_at(s, i)) {
      pending = true;
      i += w;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += s[i++];
  }
  return out;
}

// Every element from `open` up to the nearest following `close` becomes one space, in place.
// An opening without a closing after it stays, and so does everything after it.
void remove_elements(std::string& s, std::string_view open, std::string_view close) {
  size_t read = 0, write = 0;
  for (;;) {
    size_t start = find_ascii_ci(s, open, read);
    if (start == std::string::npos) break;
    size_t end = find_ascii_ci(s, close, start + open.size());
    if (end == std::string::npos) break;
    std::memmove(&s[write], s.data() + read, start - read);
    write += start - read;
    s[write++] = ' ';
    read = end + close.size();
  }
  std::memmove(&s[write], s.data() + read, s.size() - read);
  s.resize(write + s.size() - read);
}

std::string page_title(const std::string& s) {
  size_t open = find_ascii_ci(s, "<title", 0);
  if (open == std::string::npos) return "";
  size_t gt = s.find('>', open + 6);
  if (gt == std::string::npos) return "";
  size_t close = find_ascii_ci(s, "</title>", gt + 1);
  if (close == std::string::npos) return "";
  return squeeze_spaces(s.substr(gt + 1, close - gt - 1));
}

bool attribute_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ':' || c == '.';
}

bool quote(char c) { return c == '"' || c == '\''; }

// At `at` in [.., end): the attribute `name` (a whole attribute name, ASCII case ignored), '='
// with optional white space around it and an opening quote. The position after the quote, or
// npos.
size_t attribute_value_start(const std::string& s, size_t at, size_t end, std::string_view name) {
  if (at == 0 || attribute_name_char(s[at - 1]) || at + name.size() > end) return std::string::npos;
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(s[at + i]) != name[i]) return std::string::npos;
  size_t p = at + name.size();
  while (p < end && space_at(s, p) == 1) ++p;
  if (p >= end || s[p] != '=') return std::string::npos;
  ++p;
  while (p < end && space_at(s, p) == 1) ++p;
  if (p >= end || !quote(s[p])) return std::string::npos;
  return p + 1;
}

// The first meta tag in which name="description" (either quote) comes before a content
// attribute; the value runs from content's opening quote to the next quote of either kind.
std::string page_description(const std::string& s) {
  size_t from = 0;
  for (;;) {
    size_t open = find_ascii_ci(s, "<meta", from);
    if (open == std::string::npos) return "";
    size_t end = s.find('>', open + 5);
    const bool last = end == std::string::npos;
    if (last) end = s.size();
    size_t value = std::string::npos;
    for (size_t p = open + 5; p < end && value == std::string::npos; ++p) {
      if (lower(s[p]) != 'n') continue;
      size_t v = attribute_value_start(s, p, end, "name");
      if (v == std::string::npos) continue;
      static constexpr std::string_view kDescription = "description";
      if (v + kDescription.size() >= end) continue;
      size_t i = 0;
      while (i < kDescription.size() && lower(s[v + i]) == kDescription[i]) ++i;
      if (i < kDescription.size() || !quote(s[v + i])) continue;
      for (size_t q = v + i + 1; q < end; ++q) {
        if (lower(s[q]) != 'c') continue;
        value = attribute_value_start(s, q, end, "content");
        if (value != std::string::npos) break;
      }
      break;  // the first name="description" decides for this tag
    }
    if (value != std::string::npos) {
      size_t stop = s.find_first_of("\"'", value);
      if (stop == std::string::npos) return "";
      return squeeze_spaces(s.substr(value, stop - value));
    }
    // A meta tag further on inside this one's range sees only a part of the same range, so it
    // cannot match either.
    if (last) return "";
    from = end + 1;
  }
}

bool entity_letter(char c) { return c >= 'a' && c <= 'z'; }

// Tags and lower-case entities become spaces, runs of white space one space, trimmed: one pass,
// in place (the text only ever gets shorter).
void page_text(std::string& s) {
  const size_t n = s.size();
  size_t read = 0, write = 0;
  bool pending = false, no_more_gt = false;
  auto emit = [&](char c) {
    if (pending && write > 0) s[write++] = ' ';
    pending = false;
    s[write++] = c;
  };
  while (read < n) {
    char c = s[read];
    if (c == '<' && !no_more_gt) {
      const void* gt = std::memchr(s.data() + read + 1, '>', n - read - 1);
      if (gt) {
        pending = true;
        read = static_cast<size_t>(static_cast<const char*>(gt) - s.data()) + 1;
        continue;
      }
      no_more_gt = true;  // no tag ends after this point: every '<' from here on is text
    }
    if (c == '&') {
      size_t j = read + 1;
      while (j < n && entity_letter(s[j])) ++j;
      if (j > read + 1 && j < n && s[j] == ';') {
        pending = true;
        read = j + 1;
        continue;
      }
      for (size_t k = read; k < j; ++k) emit(s[k]);
      read = j;
      continue;
    }
    if (size_t w = space_at(s, read)) {
      pending = true;
      read += w;
      continue;
    }
    emit(c);
    ++read;
  }
  s.resize(write);
}

// Appends to `out` at most `budget` characters of `part`; lowers the budget by what it took.
void append_chars(std::string& out, std::string_view part, size_t& budget) {
  size_t i = 0;
  while (i < part.size() && budget > 0) {
    ++i;
    while (i < part.size() && (static_cast<unsigned char>(part[i]) & 0xC0) == 0x80) ++i;
    --budget;
  }
  out.append(part.substr(0, i));
}

// ---- decoding -----------------------------------------------------------------------------

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// UTF-8 with every ill-formed sequence (its longest valid beginning) as one U+FFFD.
std::string decode_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const size_t n = in.size();
  const auto u = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  size_t i = 0;
  while (i < n) {
    unsigned c = u(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      append_replacement(out);
      ++i;
      continue;
    }
    size_t k = 1;
    while (k < len && i + k < n) {
      unsigned b = u(i + k);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
      ++k;
    }
    if (k == len) {
      out.append(in, i, len);
    } else {
      append_replacement(out);
    }
    i += k;
  }
  return out;
}

std::string decode_latin1(const std::string& in) {
  std::string out;
  out.reserve(in.size() * 2);
  for (char ch : in) {
    unsigned c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Any other charset the converter knows; a byte it cannot convert becomes U+FFFD. The converter
// is iconv itself (the C library's on Linux, GNU libiconv's own tables on Windows), not GLib's,
// which on Windows goes through the system's code pages and passes bytes a charset lacks
// through as control characters instead of refusing them.
Result<std::string> decode_with_iconv(const std::string& in, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Result<std::string>::Error(kUnknownCharset);
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  char buf[16384];
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  bool flushing = false;
  for (;;) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                         : iconv(cd, &src, &src_left, &dst, &dst_left);
    int err = errno;
    out.append(buf, sizeof buf - dst_left);
    if (rc != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // the input is used up: let a stateful converter finish
      continue;
    }
    if (err == E2BIG) continue;
    if (flushing) break;
    // EILSEQ or EINVAL (an invalid or cut-off sequence): one replacement, one byte on.
    append_replacement(out);
    ++src;
    --src_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

// The charset parameter of a Content-Type value, without quotes; "" when none is named.
std::string named_charset(const std::string& content_type) {
  size_t semi = content_type.find(';');
  while (semi != std::string::npos) {
    size_t next = content_type.find(';', semi + 1);
    std::string param = content_type.substr(
        semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
    size_t eq = param.find('=');
    if (eq != std::string::npos && to_lower_ascii(trim(param.substr(0, eq))) == "charset") {
      std::string value = trim(param.substr(eq + 1));
      while (!value.empty() && quote(value.front())) value.erase(0, 1);
      while (!value.empty() && quote(value.back())) value.pop_back();
      return trim(value);
    }
    semi = next;
  }
  return "";
}

// ---- fetching -----------------------------------------------------------------------------

// What the callbacks learn about one GET and decide on it.
struct Exchange {
  const PageFetchSetup* setup = nullptr;
  CURL* handle = nullptr;
  long status = 0;
  bool has_type = false, has_location = false;
  std::string content_type, location;
  bool peer_refused = false;  // the connection reached a refused address
  bool stopped = false;       // the transfer was ended here on purpose
  bool reading_body = false;
  std::string body;

  void start_hop() {
    status = 0;
    has_type = has_location = false;
    content_type.clear();
    location.clear();
    peer_refused = stopped = reading_body = false;
    body.clear();
  }
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool textual(const std::string& content_type) {
  return content_type.find("html") != std::string::npos ||
         content_type.find("text") != std::string::npos;
}

// The headers of each response; at their end the decision whether the body is wanted, so that
// a refused peer, a redirect, an error status or a non-text type stops before any body is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * count;
  if (ex->reading_body) return len;  // trailers of a chunked body
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    ex->has_type = ex->has_location = false;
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
    // Only a 200 of a text type is read on; everything else is decided from its headers.
    if (ex->status != 200 || !textual(ex->content_type)) {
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
    ex->has_type = true;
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
  size_t take = std::min(len, kPageBytesKept - ex->body.size());
  ex->body.append(data, take);
  if (ex->body.size() >= kPageBytesKept) {
    ex->stopped = true;
    return 0;
  }
  return len;
}

std::string failure_name(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return kKindTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kKindNoServer;
    case CURLE_COULDNT_CONNECT:
      return kKindNoConnection;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return kKindTls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kKindBroken;
    case CURLE_BAD_CONTENT_ENCODING:
      return kKindCompression;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kKindProtocol;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return kKindBadReply;
    case CURLE_FAILED_INIT:
      return kKindNoClient;
    case CURLE_URL_MALFORMAT:
      return kKindBadAddress;
    default:
      return kKindConnection;
  }
}

PageText reason(const char* code, std::string text, json params = json::object()) {
  return PageText{std::nullopt, std::move(text), code, std::move(params)};
}

// The address guard's reasons, which travel inside the skipped-address reason.
const std::vector<CodedText>& guard_reasons() {
  static const std::vector<CodedText> kTable = {
      {"page_guard_invalid", kGuardInvalid},
      {"page_guard_local", kGuardLocal},
      {"page_guard_unresolved", kGuardUnresolved},
      {"page_guard_private", kGuardPrivate},
  };
  return kTable;
}

// The kinds of a page that does not answer, in our own words (failure_name, the unknown
// charset), which travel inside the not-answering reason.
const std::vector<CodedText>& answer_kinds() {
  static const std::vector<CodedText> kTable = {
      {"page_kind_timeout", kKindTimeout},
      {"page_kind_no_server", kKindNoServer},
      {"page_kind_no_connection", kKindNoConnection},
      {"page_kind_tls", kKindTls},
      {"page_kind_broken", kKindBroken},
      {"page_kind_compression", kKindCompression},
      {"page_kind_protocol", kKindProtocol},
      {"page_kind_bad_reply", kKindBadReply},
      {"page_kind_no_client", kKindNoClient},
      {"page_kind_bad_address", kKindBadAddress},
      {"page_kind_connection", kKindConnection},
      {"page_kind_charset", kUnknownCharset},
  };
  return kTable;
}

PageText not_answering(const std::string& kind) {
  return reason("page_not_answering", "strona nie odpowiada (" + kind + ")",
                with_inner_code({{"kind", kind}}, "kind", answer_kinds()));
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<std::string> decode_page_bytes(const std::string& bytes, const std::string& content_type) {
  std::string charset = to_lower_ascii(named_charset(content_type));
  if (charset.empty())
    charset = content_type.find("text") != std::string::npos ? "iso-8859-1" : "utf-8";
  if (charset == "utf-8" || charset == "utf8") return decode_utf8(bytes);
  if (charset == "iso-8859-1" || charset == "latin-1" || charset == "latin1" ||
      charset == "iso8859-1" || charset == "l1")
    return decode_latin1(bytes);
  return decode_with_iconv(bytes, charset);
}

std::string page_digest(std::string html, size_t max_chars) {
  remove_elements(html, "<script", "</script>");
  remove_elements(html, "<style", "</style>");
  std::string title = page_title(html);
  std::string description = page_description(html);
  page_text(html);
  std::string out;
  size_t budget = max_chars;
  for (const std::string* part : {&title, &description, &html}) {
    if (part->empty()) continue;
    if (!out.empty()) append_chars(out, " ", budget);
    append_chars(out, *part, budget);
  }
  return out;
}

PageText fetch_page_text_with(const PageFetchSetup& setup, const std::string& url,
                              int timeout_seconds, size_t max_chars) {
  if (url.empty()) return reason("page_no_address", "brak adresu strony");
  std::string current = trim(url);
  if (current.rfind("http://", 0) != 0 && current.rfind("https://", 0) != 0)
    current = "https://" + current;

  curl_global_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return not_answering(failure_name(CURLE_FAILED_INIT));
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListDeleter> answers;
  for (const std::string& entry : setup.connect_answers)
    answers.reset(curl_slist_append(answers.release(), entry.c_str()));

  Exchange ex;
  ex.setup = &setup;
  ex.handle = h;
  const long timeout = timeout_seconds > 0 ? timeout_seconds : 8;
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookies kept across the hops of this fetch
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kPagePieceBytes));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
  // A ceiling for the whole GET: a server that drips a byte now and then never lets the waits
  // for data run out.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 4 * timeout);
  ConnectionCheck before_connect(setup.guard);
  if (setup.check_before_connect) before_connect.install(h);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (!setup.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, setup.ca_file.c_str());
  if (answers) curl_easy_setopt(h, CURLOPT_RESOLVE, answers.get());

  std::set<std::string> requested;
  bool final_response = false;
  for (int hop = 0; hop < kMostRequests; ++hop) {
    if (auto refused = setup.guard.check_url(current))
      return reason("page_skipped", "pominieto adres (" + *refused + ")",
                    with_inner_code({{"guard", *refused}}, "guard", guard_reasons()));
    std::string key = normalize_url(current).value_or(current);
    if (!requested.insert(key).second) return reason("page_redirect_loop", "petla przekierowan");

    ex.start_hop();
    before_connect.reset();
    curl_easy_setopt(h, CURLOPT_URL, key.c_str());
    CURLcode rc = curl_easy_perform(h);
    if (ex.peer_refused || (before_connect.refused() && rc == CURLE_COULDNT_CONNECT))
      return reason("page_rebinding", kRebinding);
    if (rc != CURLE_OK && !ex.stopped) return not_answering(failure_name(rc));
    if (ex.status == 0) return not_answering(failure_name(CURLE_WEIRD_SERVER_REPLY));

    if (is_redirect(ex.status) && ex.has_location) {
      if (ex.location.empty())
        return reason("page_redirect_no_target", "przekierowanie bez adresu docelowego");
      current = resolve_reference(key, ex.location).value_or(ex.location);
      continue;
    }
    final_response = true;
    break;
  }
  if (!final_response) return reason("page_too_many_redirects", "za duzo przekierowan");
  if (ex.status != 200)
    return reason("page_http_error", "strona zwrocila blad " + std::to_string(ex.status),
                  {{"status", ex.status}});
  if (!textual(ex.content_type)) {
    const std::string type = ex.has_type ? ex.content_type : "?";
    return reason("page_not_text", "strona nie jest tekstem (" + type + ")", {{"type", type}});
  }
  handle.reset();  // the connection is closed before the page is worked on

  Result<std::string> text = decode_page_bytes(ex.body, ex.content_type);
  if (!text) return not_answering(text.message());
  std::string digest = page_digest(std::move(text).value(), max_chars);
  if (utf8_length(digest) < kShortestDigest)
    return reason("page_too_little_text", "strona jest pusta lub nieczytelna (za malo tekstu)");
  return PageText{std::move(digest), std::nullopt};
}

PageText fetch_page_text(const std::string& url, int timeout_seconds, size_t max_chars) {
  static const PageFetchSetup kSetup;
  return fetch_page_text_with(kSetup, url, timeout_seconds, max_chars);
}

std::optional<std::string> _is_public_url(const std::string& url) {
  static const AddressGuard kGuard;
  return kGuard.check_url(url);
}

bool _ip_is_private(const std::string& ip) { return ip_is_refused(ip); }

}  // namespace pellora
