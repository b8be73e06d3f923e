#include "mail/smtp.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <unistd.h>
#endif

#include "compliance/markets.h"
#include "core/random.h"
#include "core/text.h"

namespace pellora {

namespace {

constexpr long kSendTimeoutS = 45;
constexpr long kConfirmationTimeoutS = 30;
constexpr long kLoginTestTimeoutS = 20;
constexpr size_t kMaxLineBytes = 78;

const char* const kNoAuthError =
    "Serwer SMTP nie oferuje logowania (AUTH); bez logowania nic nie zostalo wyslane.";

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string to_lf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string to_crlf(const std::string& lf_text) {
  std::string out;
  out.reserve(lf_text.size() + lf_text.size() / 40);
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string gmime_encode(GMimeContentEncoding encoding, const std::string& in) {
  GMimeEncoding state;
  g_mime_encoding_init_encode(&state, encoding);
  std::string out(g_mime_encoding_outlen(&state, in.size()) + 16, '\0');
  size_t n = g_mime_encoding_flush(&state, in.data(), in.size(), out.data());
  out.resize(n);
  return out;
}

std::string take_gchar(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// "Field: value" folded as an unstructured header, with non-ASCII words as encoded words.
std::string unstructured_header(const char* field, const std::string& value) {
  GMimeFormatOptions* fmt = g_mime_format_options_get_default();
  std::string encoded = take_gchar(g_mime_utils_header_encode_text(fmt, value.c_str(), "utf-8"));
  std::string line = std::string(field) + ": " + encoded;
  std::string folded =
      take_gchar(g_mime_utils_unstructured_header_fold(nullptr, fmt, line.c_str()));
  folded = to_lf(folded);
  while (!folded.empty() && folded.back() == '\n') folded.pop_back();
  return folded;
}

// The From value: the display name (quoted or encoded as needed) with the address.
std::string mailbox_text(const std::string& name, const std::string& addr) {
  if (name.empty()) return addr;
  InternetAddress* ia = internet_address_mailbox_new(name.c_str(), addr.c_str());
  internet_address_set_charset(ia, "utf-8");
  std::string s =
      take_gchar(internet_address_to_string(ia, g_mime_format_options_get_default(), TRUE));
  g_object_unref(ia);
  return s;
}

std::string rfc5322_date(const Clock& clock) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  LocalTime lt = clock.local(static_cast<int64_t>(clock.now()));
  long off = lt.utc_offset;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[(lt.weekday + 6) % 7], lt.day, kMonths[(lt.month + 11) % 12], lt.year,
                lt.hour, lt.minute, lt.second, sign, off / 3600, (off % 3600) / 60);
  return buf;
}

bool dns_name(const std::string& d) {
  if (d.empty() || d.size() > 253) return false;
  for (char c : d)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.'))
      return false;
  return d.front() != '.' && d.back() != '.' && d.find("..") == std::string::npos;
}

std::string message_id(const std::string& sender, const MailOptions& options) {
  std::string domain = domena_adresu(sender);
  if (!dns_name(domain)) domain = _local_fqdn();
  std::string left = options.unique_id ? options.unique_id() : uuid4_hex();
  return "<" + left + "@" + domain + ">";
}

struct BodyEncoding {
  std::string name;
  std::string data;  // LF line ends
};

// 7bit for short ASCII lines, 8bit for short lines with other characters; otherwise the
// shorter of quoted-printable and base64 (quoted-printable on a tie).
BodyEncoding encode_body(const std::string& lf_text) {
  bool ascii = true;
  size_t longest = 0, run = 0;
  for (unsigned char c : lf_text) {
    if (c >= 0x80) ascii = false;
    if (c == '\n') {
      longest = std::max(longest, run);
      run = 0;
    } else {
      ++run;
    }
  }
  longest = std::max(longest, run);
  if (longest <= kMaxLineBytes) return {ascii ? "7bit" : "8bit", lf_text};
  std::string qp = to_lf(gmime_encode(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, lf_text));
  std::string b64 = to_lf(gmime_encode(GMIME_CONTENT_ENCODING_BASE64, lf_text));
  if (qp.size() <= b64.size()) return {"quoted-printable", qp};
  return {"base64", b64};
}

struct HeaderSet {
  std::string subject, from_name, from_addr, to, reply_to, list_unsubscribe;
};

ComposedMail assemble(const HeaderSet& h, const std::string& text_lf, const MailOptions& options) {
  ComposedMail out;
  for (const std::string* v :
       {&h.subject, &h.from_name, &h.from_addr, &h.to, &h.reply_to, &h.list_unsubscribe}) {
    if (has_line_break(*v)) {
      out.error = "Wartosc naglowka zawiera znak konca linii; wiadomosc nie zostala wyslana.";
      return out;
    }
  }
  _ensure_gmime();
  const Clock& clock = options.clock ? *options.clock : system_clock();
  std::string text = text_lf;
  if (text.empty() || text.back() != '\n') text += '\n';
  BodyEncoding body = encode_body(text);

  std::vector<std::string> lines;
  lines.push_back(unstructured_header("Subject", h.subject));
  // Not folded: a folding point inside the address would break it.
  lines.push_back("From: " + mailbox_text(h.from_name, h.from_addr));
  lines.push_back("To: " + h.to);
  if (!h.reply_to.empty()) lines.push_back("Reply-To: " + h.reply_to);
  if (!h.list_unsubscribe.empty()) lines.push_back("List-Unsubscribe: " + h.list_unsubscribe);
  lines.push_back("Date: " + rfc5322_date(clock));
  lines.push_back("Message-ID: " + message_id(h.from_addr, options));
  lines.push_back("Content-Type: text/plain; charset=\"utf-8\"");
  lines.push_back("Content-Transfer-Encoding: " + body.name);
  lines.push_back("MIME-Version: 1.0");

  std::string msg;
  for (const std::string& l : lines) msg += l + "\n";
  msg += "\n";
  msg += body.data;
  if (msg.back() != '\n') msg += '\n';
  out.data = to_crlf(msg);
  out.envelope_from = h.from_addr;
  out.ok = true;
  return out;
}

std::string cfg_value(const Cfg& cfg, const char* key) {
  auto it = cfg.find(key);
  return it == cfg.end() ? std::string() : it->second;
}

// ---- SMTP exchange over libcurl ----

struct Watch {
  bool authenticated = false;
  std::string last_reply;
};

int watch_replies(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* w = static_cast<Watch*>(userp);
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("235", 0) == 0) w->authenticated = true;
  if (!line.empty()) w->last_reply = line;
  return 0;
}

struct Upload {
  const std::string* data;
  size_t pos = 0;
  const Watch* watch;
  bool refused = false;
};

// The message leaves only after a successful login: libcurl skips AUTH silently when the server
// offers none, so the first read of the message is where the send is stopped.
size_t read_message(char* buf, size_t size, size_t nitems, void* userp) {
  auto* u = static_cast<Upload*>(userp);
  if (!u->watch->authenticated) {
    u->refused = true;
    return CURL_READFUNC_ABORT;
  }
  size_t room = size * nitems;
  size_t n = std::min(room, u->data->size() - u->pos);
  std::memcpy(buf, u->data->data() + u->pos, n);
  u->pos += n;
  return n;
}

struct Outcome {
  bool ok = false;
  bool login_denied = false;
  std::string error;
};

struct Exchange {
  std::string host;
  int port = 465;
  std::string user, password;
  std::string envelope_from, recipient;
  const std::string* message = nullptr;  // null: log in only
  long timeout_s = kSendTimeoutS;
};

std::string host_for_url(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

Outcome smtp_exchange(const Exchange& ex, const MailOptions& options) {
  Outcome out;
  if (!_plain_host(ex.host)) {
    out.error = "Niepoprawna nazwa serwera SMTP.";
    return out;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = "Nie mozna przygotowac polaczenia SMTP.";
    return out;
  }
  const bool implicit_tls = ex.port == 465;
  std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + host_for_url(ex.host) +
                    ":" + std::to_string(ex.port) + "/" + _local_fqdn();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Watch watch;
  Upload upload{ex.message, 0, &watch};
  curl_slist* rcpt = nullptr;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (!implicit_tls) curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  _apply_mail_tls(curl, options);
  curl_easy_setopt(curl, CURLOPT_USERNAME, ex.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, ex.password.c_str());
  curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ex.timeout_s);
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, ex.timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, ex.timeout_s);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watch_replies);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &watch);
  std::string from = "<" + ex.envelope_from + ">";
  if (ex.message) {
    rcpt = curl_slist_append(rcpt, ("<" + ex.recipient + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_message);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.message->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  }

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(rcpt);

  if (rc == CURLE_OK && watch.authenticated) {
    out.ok = true;
    return out;
  }
  if ((rc == CURLE_OK || upload.refused) && !watch.authenticated) {
    out.error = kNoAuthError;
    return out;
  }
  out.login_denied = rc == CURLE_LOGIN_DENIED;
  out.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  const std::string& reply = watch.last_reply;
  if (!reply.empty() && (reply[0] == '4' || reply[0] == '5') &&
      out.error.find(reply) == std::string::npos)
    out.error += " (" + reply + ")";
  return out;
}

SendResult submit(const Cfg& cfg, const ComposedMail& mail, const std::string& to,
                  long default_timeout, const MailOptions& options) {
  SendResult result;
  std::string port_text = cfg_value(cfg, "smtp_port");
  auto port = _port_number(port_text, 465);
  if (!port) {
    result.error = "Port SMTP \"" + port_text + "\" nie jest poprawnym numerem portu.";
    return result;
  }
  if (!mail.ok) {
    result.error = mail.error;
    return result;
  }
  Exchange ex;
  ex.host = trim(cfg_value(cfg, "smtp_host"));
  ex.port = *port;
  ex.user = cfg_value(cfg, "smtp_user");
  ex.password = cfg_value(cfg, "smtp_pass");
  ex.envelope_from = mail.envelope_from;
  ex.recipient = to;
  ex.message = &mail.data;
  ex.timeout_s = options.timeout_s > 0 ? options.timeout_s : default_timeout;
  Outcome o = smtp_exchange(ex, options);
  if (o.ok) {
    result.ok = true;
  } else {
    result.error = o.error;
  }
  return result;
}

}  // namespace

std::string unsub_lang(const std::string& market_code) {
  std::string lang(market_of(market_code).lang);
  return lang.empty() ? "en" : lang;
}

std::string percent_encode(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
const UnsubTexts& texts_for(const std::string& market_code) {
  const auto& all = UNSUB_I18N();
  auto it = all.find(unsub_lang(market_code));
  return it != all.end() ? it->second : all.at("en");
}
}  // namespace

UnsubBlock unsub_block(const std::string& token, const std::string& reply_addr,
                       const std::string& market_code) {
  const UnsubTexts& t = texts_for(market_code);
  UnsubBlock b;
  b.subject = std::string(UNSUB_TAG) + " " + token;
  b.link = "mailto:" + reply_addr + "?subject=" + percent_encode(b.subject) +
           "&body=" + percent_encode(t.body);
  b.line = std::string(t.line) + " " + b.link;
  return b;
}

ComposedMail compose_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                          const std::string& body, const std::string& footer,
                          const std::string& token, const std::string& market_code,
                          const MailOptions& options) {
  std::string user = cfg_value(cfg, "smtp_user");
  std::string reply = cfg_value(cfg, "reply_to");
  if (reply.empty()) reply = user;
  UnsubBlock block = unsub_block(token, reply, market_code);
  std::string text = to_lf(trim(body)) + "\n\n" + to_lf(trim(footer)) + "\n\n" + block.line;
  HeaderSet h;
  h.subject = subject;
  h.from_name = cfg_value(cfg, "from_name");
  h.from_addr = user;
  h.to = to;
  h.reply_to = reply;
  h.list_unsubscribe = "<mailto:" + reply + "?subject=" + percent_encode(block.subject) + ">";
  return assemble(h, text, options);
}

ComposedMail compose_unsub_confirmation(const Cfg& cfg, const std::string& to,
                                        const std::string& market_code,
                                        const MailOptions& options) {
  const UnsubTexts& t = texts_for(market_code);
  std::string signature = cfg_value(cfg, "footer");
  if (signature.empty()) signature = cfg_value(cfg, "from_name");
  HeaderSet h;
  h.subject = t.conf_subject;
  h.from_addr = cfg_value(cfg, "smtp_user");
  h.to = to;
  return assemble(h, std::string(t.conf_body) + "\n\n" + to_lf(signature), options);
}

SendResult send_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& footer, const std::string& token,
                     const std::string& market_code, const MailOptions& options) {
  try {
    ComposedMail mail = compose_mail(cfg, to, subject, body, footer, token, market_code, options);
    return submit(cfg, mail, to, kSendTimeoutS, options);
  } catch (const std::exception& e) {
    return SendResult{false, std::string(e.what())};
  }
}

bool send_unsub_confirmation(const Cfg& cfg, const std::string& to, const std::string& market_code,
                             const MailOptions& options) {
  try {
    ComposedMail mail = compose_unsub_confirmation(cfg, to, market_code, options);
    return submit(cfg, mail, to, kConfirmationTimeoutS, options).ok;
  } catch (const std::exception&) {
    return false;
  }
}

SmtpLoginResult smtp_login_test(const std::string& host, int port, const std::string& user,
                                const std::string& password, const MailOptions& options) {
  SmtpLoginResult result;
  try {
    Exchange ex;
    ex.host = host;
    ex.port = port;
    ex.user = user;
    ex.password = password;
    ex.timeout_s = options.timeout_s > 0 ? options.timeout_s : kLoginTestTimeoutS;
    Outcome o = smtp_exchange(ex, options);
    result.ok = o.ok;
    result.login_rejected = o.login_denied;
    result.error = o.error;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

std::string _transfer_encoding(const std::string& lf_text) {
  _ensure_gmime();
  return encode_body(lf_text).name;
}

std::optional<int> _port_number(const std::string& text, int fallback) {
  std::string t = trim(text);
  if (t.empty()) return fallback;
  auto n = parse_int(t);
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return static_cast<int>(*n);
}

void _apply_mail_tls(CURL* curl, const MailOptions& options) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    return;
  }
  // libcurl pins its own bundle path; honour the locations OpenSSL programs are pointed at.
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (dir && *dir) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
}

bool _plain_host(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) return false;
    if (std::strchr("/\\?#@%\"'<>{}|^`", c)) return false;
  }
  return true;
}

const std::string& _local_fqdn() {
  static const std::string fqdn = [] {
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return std::string("localhost");
    std::string best = name;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
      if (res->ai_canonname && std::strchr(res->ai_canonname, '.')) best = res->ai_canonname;
      freeaddrinfo(res);
    }
    return dns_name(best) ? best : std::string("localhost");
  }();
  return fqdn;
}

void _ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace pellora
