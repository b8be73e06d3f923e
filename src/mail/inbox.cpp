#include "mail/inbox.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gmime/gmime.h>
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <signal.h>
#endif

#include "common/address.h"
#include "common/messages.h"
#include "core/text.h"
#include "storage/db.h"

namespace pellora {

// ---------------------------------------------------------------- IMAP session

namespace {

constexpr size_t kFetchBatch = 100;

std::string uid_set(const std::vector<long long>& uids, size_t from, size_t to) {
  std::string out;
  size_t i = from;
  while (i < to) {
    size_t j = i;
    while (j + 1 < to && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out += ':' + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

// One logical server response line: the text with its literals taken out. `literal_at[i]` is
// the offset in `text` just after the "{n}" that announced literal i.
struct ResponseLine {
  std::string text;
  std::vector<std::string> literals;
  std::vector<size_t> literal_at;
};

std::optional<size_t> literal_size(const std::string& line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string::npos) return std::nullopt;
  std::string digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.pop_back();
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return static_cast<size_t>(std::stoull(digits));
}

long long leading_number(const std::string& s, size_t pos) {
  long long n = 0;
  bool any = false;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    n = n * 10 + (s[pos] - '0');
    any = true;
    ++pos;
  }
  return any ? n : -1;
}

// The value after "BODY[...]" in a FETCH response: a literal, a quoted string, or NIL.
std::string body_value(const ResponseLine& line) {
  size_t p = line.text.find("BODY[");
  if (p == std::string::npos) return std::string();
  size_t close = line.text.find(']', p);
  if (close == std::string::npos) return std::string();
  size_t v = close + 1;
  if (v < line.text.size() && line.text[v] == '<') {
    size_t gt = line.text.find('>', v);
    if (gt == std::string::npos) return std::string();
    v = gt + 1;
  }
  while (v < line.text.size() && line.text[v] == ' ') ++v;
  if (v >= line.text.size()) return std::string();
  if (line.text[v] == '{') {
    size_t end = line.text.find('}', v);
    for (size_t i = 0; i < line.literal_at.size(); ++i)
      if (line.literal_at[i] == end + 1) return line.literals[i];
    return std::string();
  }
  if (line.text[v] == '"') {
    std::string out;
    for (size_t i = v + 1; i < line.text.size(); ++i) {
      char c = line.text[i];
      if (c == '\\' && i + 1 < line.text.size()) {
        out += line.text[++i];
      } else if (c == '"') {
        break;
      } else {
        out += c;
      }
    }
    return out;
  }
  return std::string();  // NIL
}

long long uid_of(const std::string& text) {
  size_t p = text.find("UID ");
  return p == std::string::npos ? -1 : leading_number(text, p + 4);
}

}  // namespace

struct ImapSession::Impl {
  CURL* curl = nullptr;
  curl_socket_t sock = CURL_SOCKET_BAD;
  long timeout_ms = IMAP_TIMEOUT_S * 1000;
  std::string inbuf;
  int next_tag = 0;
  bool broken = false;
  bool logged_out = false;

  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  bool wait(bool for_read) {
#ifdef _WIN32
    WSAPOLLFD pfd{};
    pfd.fd = sock;
    pfd.events = for_read ? POLLRDNORM : POLLWRNORM;
    int rc = WSAPoll(&pfd, 1, static_cast<int>(timeout_ms));
#else
    pollfd pfd{};
    pfd.fd = sock;
    pfd.events = for_read ? POLLIN : POLLOUT;
    int rc = ::poll(&pfd, 1, static_cast<int>(timeout_ms));
#endif
    return rc > 0;
  }

  bool send_all(const std::string& data, std::string& error) {
    size_t off = 0;
    while (off < data.size()) {
      size_t n = 0;
      CURLcode rc = curl_easy_send(curl, data.data() + off, data.size() - off, &n);
      if (rc == CURLE_AGAIN) {
        if (!wait(false)) return fail("IMAP: przekroczony czas wysylania do serwera.", error);
        continue;
      }
      if (rc != CURLE_OK) return fail(std::string("IMAP: ") + curl_easy_strerror(rc), error);
      off += n;
    }
    return true;
  }

  bool fill(std::string& error) {
    char buf[16384];
    for (;;) {
      size_t n = 0;
      CURLcode rc = curl_easy_recv(curl, buf, sizeof buf, &n);
      if (rc == CURLE_AGAIN) {
        if (!wait(true)) return fail("IMAP: serwer nie odpowiada (przekroczony czas).", error);
        continue;
      }
      if (rc != CURLE_OK) return fail(std::string("IMAP: ") + curl_easy_strerror(rc), error);
      if (n == 0) return fail("IMAP: serwer zamknal polaczenie.", error);
      inbuf.append(buf, n);
      return true;
    }
  }

  bool raw_line(std::string& line, std::string& error) {
    for (;;) {
      size_t eol = inbuf.find("\r\n");
      if (eol != std::string::npos) {
        line = inbuf.substr(0, eol);
        inbuf.erase(0, eol + 2);
        return true;
      }
      if (!fill(error)) return false;
    }
  }

  bool raw_bytes(size_t n, std::string& out, std::string& error) {
    while (inbuf.size() < n)
      if (!fill(error)) return false;
    out = inbuf.substr(0, n);
    inbuf.erase(0, n);
    return true;
  }

  bool logical_line(ResponseLine& out, std::string& error) {
    out = ResponseLine{};
    for (;;) {
      std::string part;
      if (!raw_line(part, error)) return false;
      out.text += part;
      auto n = literal_size(part);
      if (!n) return true;
      std::string lit;
      if (!raw_bytes(*n, lit, error)) return false;
      out.literals.push_back(std::move(lit));
      out.literal_at.push_back(out.text.size());
    }
  }

  bool fail(const std::string& why, std::string& error) {
    broken = true;
    error = why;
    return false;
  }

  // Sends one tagged command and collects its untagged answers; true when it ends in OK.
  bool command(const std::string& cmd, std::vector<ResponseLine>& untagged, std::string& error) {
    untagged.clear();
    if (broken) {
      if (error.empty()) error = "IMAP: polaczenie zostalo przerwane.";
      return false;
    }
    std::string tag = "p" + std::to_string(++next_tag);
    if (!send_all(tag + " " + cmd + "\r\n", error)) return false;
    for (;;) {
      ResponseLine line;
      if (!logical_line(line, error)) return false;
      if (line.text.rfind(tag + " ", 0) == 0) {
        std::string status = line.text.substr(tag.size() + 1);
        if (status.rfind("OK", 0) == 0) return true;
        std::string verb = cmd.substr(0, cmd.find(' ', cmd.rfind("UID ", 0) == 0 ? 4 : 0));
        error = "IMAP " + verb + ": " + status;
        return false;
      }
      if (line.text.rfind("* BYE", 0) == 0 && cmd != "LOGOUT") broken = true;
      untagged.push_back(std::move(line));
    }
  }
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ImapSession::~ImapSession() = default;

std::unique_ptr<ImapSession> ImapSession::open(const std::string& host, int port,
                                               const std::string& user, const std::string& password,
                                               const MailOptions& options, std::string& error) {
  if (!_plain_host(host)) {
    error = "Niepoprawna nazwa serwera IMAP.";
    return nullptr;
  }
#ifndef _WIN32
  // A server that hangs up while we write must end the session, not the program.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { signal(SIGPIPE, SIG_IGN); });
#endif
  auto impl = std::make_unique<Impl>();
  long timeout_s = options.timeout_s > 0 ? options.timeout_s : IMAP_TIMEOUT_S;
  impl->timeout_ms = timeout_s * 1000;
  impl->curl = curl_easy_init();
  if (!impl->curl) {
    error = "Nie mozna przygotowac polaczenia IMAP.";
    return nullptr;
  }
  CURL* c = impl->curl;
  std::string h =
      host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  std::string url = "imaps://" + h + ":" + std::to_string(port) + "/";
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  _apply_mail_tls(c, options);
  curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  // No login options: libcurl authenticates with SASL where the server offers a mechanism it
  // knows and with the LOGIN command otherwise, which covers every server we can meet.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout_s);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s * 3);
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    error = std::string("IMAP: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    return nullptr;
  }
  if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &impl->sock) != CURLE_OK ||
      impl->sock == CURL_SOCKET_BAD) {
    error = "IMAP: brak polaczenia po zalogowaniu.";
    return nullptr;
  }
  return std::unique_ptr<ImapSession>(new ImapSession(std::move(impl)));
}

bool ImapSession::alive() const { return !impl_->broken; }

bool ImapSession::select(const std::string& mailbox) {
  std::vector<ResponseLine> untagged;
  return impl_->command("SELECT \"" + mailbox + "\"", untagged, error_);
}

bool ImapSession::uid_search(const std::string& criteria, std::vector<long long>& uids) {
  uids.clear();
  std::vector<ResponseLine> untagged;
  if (!impl_->command("UID SEARCH " + criteria, untagged, error_)) return false;
  for (const ResponseLine& line : untagged) {
    if (line.text.rfind("* SEARCH", 0) != 0) continue;
    size_t p = 8;
    while (p < line.text.size()) {
      while (p < line.text.size() && line.text[p] == ' ') ++p;
      long long n = leading_number(line.text, p);
      if (n < 0) break;
      uids.push_back(n);
      while (p < line.text.size() && line.text[p] != ' ') ++p;
    }
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return true;
}

bool ImapSession::uid_fetch_peek(const std::vector<long long>& uids, const std::string& section,
                                 std::vector<Fetched>& out) {
  out.clear();
  std::vector<long long> sorted = uids;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); i += kFetchBatch) {
    size_t end = std::min(sorted.size(), i + kFetchBatch);
    std::vector<ResponseLine> untagged;
    if (!impl_->command("UID FETCH " + uid_set(sorted, i, end) + " (BODY.PEEK[" + section + "])",
                        untagged, error_))
      return false;
    for (const ResponseLine& line : untagged) {
      if (line.text.find(" FETCH ") == std::string::npos) continue;
      long long uid = uid_of(line.text);
      if (uid < 0 || line.text.find("BODY[") == std::string::npos) continue;
      out.push_back(Fetched{uid, body_value(line)});
    }
  }
  return true;
}

bool ImapSession::uid_store_seen(long long uid) {
  std::vector<ResponseLine> untagged;
  return impl_->command("UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Seen)", untagged,
                        error_);
}

void ImapSession::logout() {
  if (impl_->logged_out || impl_->broken) return;
  std::vector<ResponseLine> untagged;
  std::string ignored;
  impl_->command("LOGOUT", untagged, ignored);
  impl_->logged_out = true;
}

std::string imap_login_test(const std::string& host, const std::string& port_text,
                            const std::string& user, const std::string& password,
                            const MailOptions& options) {
  auto port = _port_number(port_text, 993);
  if (!port) return "Port IMAP \"" + port_text + "\" nie jest poprawnym numerem portu.";
  std::string error;
  auto session = ImapSession::open(host, *port, user, password, options, error);
  if (!session) return error;
  session->logout();
  return std::string();
}

// ---------------------------------------------------------------- reading messages

namespace {

struct Regex {
  pcre2_code* code = nullptr;
  explicit Regex(const std::string& pattern) {
    int err = 0;
    PCRE2_SIZE off = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                         PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
  }
  ~Regex() { pcre2_code_free(code); }

  // Calls `each(start, end, group1_start, group1_end)` for every match until it returns false.
  template <typename F>
  void scan(const std::string& text, F each) const {
    if (!code) return;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
      int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                           md, nullptr);
      if (rc < 0) break;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      size_t g1s = rc > 1 ? ov[2] : std::string::npos, g1e = rc > 1 ? ov[3] : std::string::npos;
      if (!each(ov[0], ov[1], g1s, g1e)) break;
      start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
      // Step over a whole UTF-8 character after an empty match.
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    }
    pcre2_match_data_free(md);
  }
};

const Regex& hard_bounce_re() {
  static const Regex re(_HARD_BOUNCE);
  return re;
}
const Regex& addr_re() {
  static const Regex re(_ADDR_RE);
  return re;
}
const Regex& unsub_re() {
  static const Regex re(UNSUB_PATTERN());
  return re;
}

std::string make_valid_utf8(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out = valid ? valid : "";
  g_free(valid);
  return out;
}

GMimeParserOptions* parser_options() {
  static GMimeParserOptions* opts = [] {
    _ensure_gmime();
    GMimeParserOptions* o = g_mime_parser_options_new();
    static const char* fallback[] = {"utf-8", "windows-1250", "iso-8859-2", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    return o;
  }();
  return opts;
}

GMimeMessage* parse_message(const std::string& raw) {
  _ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, parser_options());
  g_object_unref(parser);
  g_object_unref(stream);
  return msg;
}

// The raw (still encoded) value of a header, "" when absent.
std::string raw_header(GMimeMessage* msg, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg));
  GMimeHeader* h = list ? g_mime_header_list_get_header(list, name) : nullptr;
  const char* v = h ? g_mime_header_get_raw_value(h) : nullptr;
  return v ? std::string(v) : std::string();
}

std::string part_payload(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return std::string();
  GMimeStream* mem = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, mem);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(mem);
  return out;
}

std::string cut_to_chars(const std::string& s, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

struct Headers {
  std::string subject;    // decoded
  std::string from;       // first address of the decoded From, lower case
  bool threaded = false;  // a non-empty In-Reply-To or References
};

Headers read_headers(const std::string& raw) {
  Headers h;
  GMimeMessage* msg = parse_message(raw);
  if (!msg) return h;
  h.subject = _decode(raw_header(msg, "Subject"));
  h.from = _mail_addr(_decode(raw_header(msg, "From")));
  h.threaded =
      !trim(raw_header(msg, "In-Reply-To")).empty() || !trim(raw_header(msg, "References")).empty();
  g_object_unref(msg);
  return h;
}

// Fetches a section of many messages at once; when the server refuses the batch, each message
// is asked for on its own, so one unreadable message only skips itself. False only when the
// connection is gone.
bool fetch_each(ImapSession& session, const std::vector<long long>& uids,
                const std::string& section, std::vector<ImapSession::Fetched>& out) {
  if (session.uid_fetch_peek(uids, section, out)) return true;
  out.clear();
  for (long long uid : uids) {
    if (!session.alive()) return false;
    std::vector<ImapSession::Fetched> one;
    if (session.uid_fetch_peek({uid}, section, one)) out.insert(out.end(), one.begin(), one.end());
  }
  return session.alive();
}

bool contains_any(const std::string& text, const std::vector<std::string>& pieces) {
  for (const std::string& p : pieces)
    if (text.find(p) != std::string::npos) return true;
  return false;
}

std::string imap_date(const Clock& clock, int days_back) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  LocalTime today = clock.local_now();
  LocalTime d = utc_fields(unix_from_utc(today.year, today.month, today.day, 12, 0, 0) -
                           static_cast<int64_t>(days_back) * 86400);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", d.day, kMonths[d.month - 1], d.year);
  return buf;
}

}  // namespace

std::string _decode(const std::string& raw) {
  if (raw.empty()) return std::string();
  _ensure_gmime();
  gchar* unfolded = g_mime_utils_header_unfold(raw.c_str());
  gchar* decoded = g_mime_utils_header_decode_text(parser_options(), unfolded ? unfolded : "");
  std::string out = make_valid_utf8(decoded ? decoded : "");
  g_free(decoded);
  g_free(unfolded);
  return out;
}

std::string _mail_addr(const std::string& header) {
  std::string found;
  addr_re().scan(header, [&](size_t s, size_t e, size_t, size_t) {
    found = header.substr(s, e - s);
    return false;
  });
  return utf8_lower(found);
}

std::vector<std::string> _all_addresses(const std::string& text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  addr_re().scan(text, [&](size_t s, size_t e, size_t, size_t) {
    std::string a = utf8_lower(text.substr(s, e - s));
    if (seen.insert(a).second) out.push_back(a);
    return true;
  });
  return out;
}

bool _is_hard_bounce(const std::string& text) {
  bool hit = false;
  hard_bounce_re().scan(text, [&](size_t, size_t, size_t, size_t) {
    hit = true;
    return false;
  });
  return hit;
}

std::string _unsub_token(const std::string& subject) {
  std::string token;
  unsub_re().scan(subject, [&](size_t, size_t, size_t gs, size_t ge) {
    if (gs != std::string::npos) token = subject.substr(gs, ge - gs);
    return false;
  });
  return token;
}

std::string _msg_text(const std::string& raw_message, size_t limit) {
  std::vector<std::string> pieces;
  GMimeMessage* msg = parse_message(raw_message);
  if (!msg) return std::string();
  size_t total = 0;
  GMimeObject* top = g_mime_message_get_mime_part(msg);
  auto take = [&](GMimeObject* obj) {
    if (!GMIME_IS_PART(obj)) return true;  // containers carry no payload of their own
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    const char* type = ct ? g_mime_content_type_get_media_type(ct) : nullptr;
    if (type && g_ascii_strcasecmp(type, "image") == 0) return true;
    std::string text = make_valid_utf8(part_payload(GMIME_PART(obj)));
    total += utf8_length(text);
    pieces.push_back(std::move(text));
    return total <= limit;
  };
  if (top) {
    if (GMIME_IS_PART(top)) {
      take(top);
    } else {
      GMimePartIter* iter = g_mime_part_iter_new(top);
      if (g_mime_part_iter_is_valid(iter)) {
        do {
          if (!take(g_mime_part_iter_get_current(iter))) break;
        } while (g_mime_part_iter_next(iter));
      }
      g_mime_part_iter_free(iter);
    }
  }
  g_object_unref(msg);
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += '\n';
    joined += pieces[i];
  }
  return cut_to_chars(joined, limit);
}

// ---------------------------------------------------------------- marking contacts

int _mark_contact(const std::string& addr, const std::string& field) {
  if (field != "bounced" && field != "replied") return 0;
  try {
    // The column name is one of the two fixed names checked above, never outside text.
    std::string find = "SELECT id FROM contacts WHERE lower(email) = ?1 AND COALESCE(" + field +
                       ", '') = '' AND EXISTS (SELECT 1 FROM sent WHERE lower(sent.email) = ?1) "
                       "ORDER BY id LIMIT 1";
    std::string mark =
        field == "bounced"
            ? "UPDATE contacts SET bounced = ?1, status = CASE WHEN status = 'pending' THEN "
              "'error' ELSE status END WHERE id = ?2"
            : "UPDATE contacts SET replied = ?1 WHERE id = ?2";
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    Tx tx(conn);
    auto row = conn.query_one(find, addr);
    if (!row) return 0;
    conn.run(mark, now_iso(), (*row)["id"].get<long long>());
    tx.commit();
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------- scanning

std::pair<long long, long long> _scan_bounces_and_replies(ImapSession& session,
                                                          const MailOptions& options) {
  long long bounces = 0, replies = 0;
  try {
    const Clock& clock = options.clock ? *options.clock : system_clock();
    std::vector<long long> uids;
    if (!session.uid_search("SINCE " + imap_date(clock, BOUNCE_WINDOW_DAYS), uids) || uids.empty())
      return {0, 0};
    if (uids.size() > BOUNCE_WINDOW_MAX)
      uids.erase(uids.begin(), uids.end() - static_cast<long>(BOUNCE_WINDOW_MAX));
    // Headers decide most messages; only delivery reports are read whole. PEEK keeps every
    // message's read state as the user left it.
    std::vector<ImapSession::Fetched> heads;
    if (!fetch_each(session, uids, "HEADER.FIELDS (FROM SUBJECT IN-REPLY-TO REFERENCES)", heads))
      return {0, 0};
    for (const ImapSession::Fetched& head : heads) {
      if (head.data.empty()) continue;
      Headers h = read_headers(head.data);
      std::string subject = utf8_lower(h.subject);
      bool report = contains_any(h.from, _BOUNCE_FROM()) || contains_any(subject, _BOUNCE_SUBJ());
      if (report) {
        std::vector<ImapSession::Fetched> whole;
        if (!session.uid_fetch_peek({head.uid}, "", whole)) {
          if (!session.alive()) break;
          continue;
        }
        if (whole.empty() || whole.front().data.empty()) continue;
        std::string text = _msg_text(whole.front().data);
        if (!_is_hard_bounce(text)) continue;
        for (const std::string& a : _all_addresses(text))
          if (a != h.from) bounces += _mark_contact(a, "bounced");
        continue;
      }
      bool prefixed = false;
      for (const std::string& p : REPLY_PREFIXES())
        if (subject.rfind(p, 0) == 0) prefixed = true;
      if (!h.from.empty() && (h.threaded || prefixed)) replies += _mark_contact(h.from, "replied");
    }
  } catch (const std::exception&) {
    // The pass is best effort; what it marked stays marked.
  }
  return {bounces, replies};
}

MailboxScan _scan_one_mailbox(const std::string& host, const std::string& port,
                              const std::string& user, const std::string& password, const Cfg& cfg,
                              const MailOptions& options) {
  MailboxScan result;
  try {
    auto port_no = _port_number(port, 993);
    if (!port_no) {
      result.error = "Port IMAP \"" + port + "\" nie jest poprawnym numerem portu.";
      return result;
    }
    std::string error;
    auto session = ImapSession::open(trim(host), *port_no, user, password, options, error);
    if (!session) {
      result.error = error;
      return result;
    }
    if (!session->select("INBOX")) {
      result.error = session->error();
      return result;
    }
    std::vector<long long> uids;
    if (!session->uid_search(std::string("SUBJECT \"") + UNSUB_TAG + "\"", uids)) {
      if (!session->alive()) {
        result.error = session->error();
        return result;
      }
      session->logout();
      result.error = "Blad wyszukiwania IMAP.";
      return result;
    }
    std::vector<ImapSession::Fetched> heads;
    if (!fetch_each(*session, uids, "HEADER.FIELDS (SUBJECT)", heads)) {
      result.error = session->error();
      return result;
    }
    for (const ImapSession::Fetched& head : heads) {
      if (head.data.empty()) continue;
      std::string token = _unsub_token(read_headers(head.data).subject);
      if (token.empty()) continue;
      std::string email, market;
      bool unsubscribed = false;
      {
        std::lock_guard<std::mutex> lock(_db_lock);
        Db conn = db();
        Tx tx(conn);
        auto row = conn.query_one(
            "SELECT c.id, c.email, c.status, l.market FROM contacts c "
            "LEFT JOIN lists l ON l.id = c.list_id WHERE c.token = ?1 ORDER BY c.id LIMIT 1",
            token);
        if (row && (*row)["status"] != "unsub") {
          conn.run("UPDATE contacts SET status = 'unsub' WHERE id = ?1",
                   (*row)["id"].get<long long>());
          tx.commit();
          unsubscribed = true;
          email = (*row)["email"].is_string() ? (*row)["email"].get<std::string>() : "";
          market = (*row)["market"].is_string() ? (*row)["market"].get<std::string>() : "";
          if (market.empty()) market = "GB";
        }
      }
      if (unsubscribed) {
        ++result.unsubscribed;
        send_unsub_confirmation(cfg, email, market, options);
      }
      if (!session->uid_store_seen(head.uid) && !session->alive()) {
        result.error = session->error();
        return result;
      }
    }
    auto [b, r] = _scan_bounces_and_replies(*session, options);
    result.bounces = b;
    result.replies = r;
    session->logout();
  } catch (const std::exception& e) {
    result.error = e.what();
    result.bounces = 0;
    result.replies = 0;
  }
  return result;
}

ScanResult scan_unsubscribes(const MailOptions& options) {
  ScanResult result;
  long long bounces = 0, replies = 0;
  std::vector<std::string> errors;
  try {
    std::vector<json> scannable;
    for (const json& acc : list_accounts(true)) {
      if (json_text(acc, "active") != "1") continue;
      if (trim(json_text(acc, "imap_host")).empty() || json_text(acc, "smtp_pass").empty())
        continue;
      scannable.push_back(acc);
    }
    if (!scannable.empty()) {
      for (const json& acc : scannable) {
        MailboxScan one = _scan_one_mailbox(
            json_text(acc, "imap_host"), json_text(acc, "imap_port"), json_text(acc, "smtp_user"),
            json_text(acc, "smtp_pass"), account_as_cfg(acc), options);
        result.count += one.unsubscribed;
        bounces += one.bounces;
        replies += one.replies;
        if (one.error) {
          std::string label = json_text(acc, "label");
          if (label.empty()) label = json_text(acc, "smtp_user");
          errors.push_back(label + ": " + *one.error);
        }
      }
    } else {
      Settings s = get_settings();
      if (trim(s["imap_host"]).empty() || trim(s["smtp_user"]).empty()) {
        result.error =
            "Brak konta z ustawieniami IMAP. Dodaj konto i podaj w nim serwer IMAP oraz haslo.";
        return result;
      }
      MailboxScan one = _scan_one_mailbox(s["imap_host"], s["imap_port"], s["smtp_user"],
                                          s["smtp_pass"], flat_cfg(s), options);
      result.count += one.unsubscribed;
      bounces += one.bounces;
      replies += one.replies;
      if (one.error) errors.push_back(*one.error);
    }
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  if (bounces) log_t("bounced_n", bounces);
  if (replies) log_t("replies_n", replies);
  if (!errors.empty()) {
    std::string joined;
    for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    result.error = joined;
  }
  return result;
}

}  // namespace pellora
