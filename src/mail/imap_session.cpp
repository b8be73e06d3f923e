#include "mail/imap_session.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "mail/connection_reasons.h"
#include "mail/imap_session_internal.h"

#ifdef _WIN32
#include "core/windows_headers.h"
#else
#include <poll.h>
#include <signal.h>
#endif

namespace pellora {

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

using ResponseLine = ImapResponseLine;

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

std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool starts_with_ci(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A quoted string starting at `pos` (on the opening quote); its value, with `pos` moved past
// the closing quote. nullopt when it does not close.
std::optional<std::string> read_quoted(const std::string& text, size_t& pos) {
  std::string out;
  for (size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else if (c == '"') {
      pos = i + 1;
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// An astring or NIL at `pos`: a quoted string, a literal (taken from the line's literals), or an
// atom up to the next space or parenthesis. nullopt for NIL or something unreadable.
std::optional<std::string> read_astring(const ResponseLine& line, size_t& pos) {
  const std::string& text = line.text;
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == '"') return read_quoted(text, pos);
  if (text[pos] == '{') {
    size_t close = text.find('}', pos);
    if (close == std::string::npos) return std::nullopt;
    for (size_t i = 0; i < line.literal_at.size(); ++i) {
      if (line.literal_at[i] == close + 1) {
        pos = close + 1;
        return line.literals[i];
      }
    }
    return std::nullopt;
  }
  size_t end = pos;
  while (end < text.size() && text[end] != ' ' && text[end] != '(' && text[end] != ')') ++end;
  std::string atom = text.substr(pos, end - pos);
  pos = end;
  if (atom.empty() || upper_ascii(atom) == "NIL") return std::nullopt;
  return atom;
}

}  // namespace

std::optional<ImapSession::Mailbox> _parse_list_line(const ImapResponseLine& line) {
  const std::string& text = line.text;
  if (!starts_with_ci(text, "* LIST (")) return std::nullopt;
  ImapSession::Mailbox box;
  size_t pos = 8;
  size_t close = text.find(')', pos);
  if (close == std::string::npos) return std::nullopt;
  std::string attrs = text.substr(pos, close - pos);
  for (size_t a = 0; a < attrs.size();) {
    size_t sp = attrs.find(' ', a);
    if (sp == std::string::npos) sp = attrs.size();
    if (sp > a) box.attributes.push_back(attrs.substr(a, sp - a));
    a = sp + 1;
  }
  pos = close + 1;
  if (pos >= text.size() || text[pos] != ' ') return std::nullopt;
  ++pos;
  if (pos < text.size() && text[pos] == '"') {
    std::optional<std::string> d = read_quoted(text, pos);
    if (!d) return std::nullopt;
    box.delimiter = *d;
  } else if (starts_with_ci(text.substr(pos, 3), "NIL")) {
    pos += 3;
  } else {
    return std::nullopt;
  }
  if (pos >= text.size() || text[pos] != ' ') return std::nullopt;
  ++pos;
  std::optional<std::string> name = read_astring(line, pos);
  if (!name) return std::nullopt;
  box.name = *name;
  return box;
}

namespace {

// A header field name as RFC 5322 allows it, kept to the letters, digits and hyphens real
// field names use.
bool plain_field_name(const std::string& field) {
  if (field.empty() || field.size() > 64) return false;
  for (unsigned char c : field)
    if (!std::isalnum(c) && c != '-') return false;
  return true;
}

}  // namespace

std::optional<std::string> imap_quoted(std::string_view text) {
  if (text.size() > 1000) return std::nullopt;
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == 0 || u == '\r' || u == '\n' || u >= 0x80) return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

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
      if (error.empty()) error = kImapBroken;
      return false;
    }
    std::string tag = "p" + std::to_string(++next_tag);
    if (!send_all(tag + " " + cmd + "\r\n", error)) return false;
    std::string status;
    if (!tagged_status(tag, cmd == "LOGOUT", untagged, status, error)) return false;
    if (status.rfind("OK", 0) == 0) return true;
    std::string verb = cmd.substr(0, cmd.find(' ', cmd.rfind("UID ", 0) == 0 ? 4 : 0));
    error = "IMAP " + verb + ": " + status;
    return false;
  }

  // Reads up to the tagged answer of `tag` and hands back its status ("OK ...", "NO ...");
  // false when the connection fails first.
  bool tagged_status(const std::string& tag, bool bye_expected, std::vector<ResponseLine>& untagged,
                     std::string& status, std::string& error) {
    for (;;) {
      ResponseLine line;
      if (!logical_line(line, error)) return false;
      if (line.text.rfind(tag + " ", 0) == 0) {
        status = line.text.substr(tag.size() + 1);
        return true;
      }
      if (line.text.rfind("* BYE", 0) == 0 && !bye_expected) broken = true;
      untagged.push_back(std::move(line));
    }
  }

  // The LOGIN command with the user name and password as IMAP strings: quoted where that is
  // allowed, else literals, each sent once the server has asked for it. Whatever SASL
  // mechanisms the server lists, this needs nothing but the password. The error never
  // contains the password.
  bool login(const std::string& user, const std::string& password, std::string& error) {
    std::string tag = "p" + std::to_string(++next_tag);
    std::string pending = tag + " LOGIN ";
    const std::string* args[] = {&user, &password};
    for (size_t i = 0; i < 2; ++i) {
      const std::string& arg = *args[i];
      if (quotable(arg)) {
        pending += quoted(arg);
      } else {
        pending += "{" + std::to_string(arg.size()) + "}\r\n";
        if (!send_all(pending, error) || !continuation(tag, error)) return false;
        pending = arg;
      }
      pending += i == 0 ? " " : "\r\n";
    }
    if (!send_all(pending, error)) return false;
    std::vector<ResponseLine> untagged;
    std::string status;
    if (!tagged_status(tag, false, untagged, status, error)) return false;
    if (status.rfind("OK", 0) == 0) return true;
    error = "IMAP: Login denied (" + status + ")";
    return false;
  }

  // Waits for the server's go-ahead for a literal; a tagged answer instead is its refusal.
  bool continuation(const std::string& tag, std::string& error) {
    for (;;) {
      ResponseLine line;
      if (!logical_line(line, error)) return false;
      if (line.text.rfind("+", 0) == 0) return true;
      if (line.text.rfind(tag + " ", 0) == 0) {
        error = "IMAP: Login denied (" + line.text.substr(tag.size() + 1) + ")";
        return false;
      }
      if (line.text.rfind("* BYE", 0) == 0) return fail("IMAP: serwer zamknal polaczenie.", error);
    }
  }

  // Text that fits in a quoted string: 7-bit, no line break or NUL, not overly long.
  static bool quotable(const std::string& s) {
    if (s.size() > 256) return false;
    for (unsigned char c : s)
      if (c == 0 || c == '\r' || c == '\n' || c >= 0x80) return false;
    return true;
  }
  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ImapSession::~ImapSession() = default;

std::unique_ptr<ImapSession> ImapSession::open(const std::string& host, int port,
                                               const std::string& user, const std::string& password,
                                               const MailOptions& options, std::string& error) {
  if (!_plain_host(host)) {
    error = kImapBadHost;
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
    error = kImapNoHandle;
    return nullptr;
  }
  CURL* c = impl->curl;
  std::string url = "imaps://" + _url_host(host) + ":" + std::to_string(port) + "/";
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  _apply_mail_tls(c, options);
  // No user name for libcurl: it would log in with the first SASL mechanism it knows among
  // those offered (GSSAPI, NTLM, ...) and not fall back to another when that one fails. It
  // stops after the greeting and CAPABILITY instead, and the session logs in with LOGIN.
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
    error = kImapNoConnection;
    return nullptr;
  }
  if (!impl->login(user, password, error)) return nullptr;
  return std::unique_ptr<ImapSession>(new ImapSession(std::move(impl)));
}

bool ImapSession::alive() const { return !impl_->broken; }

bool ImapSession::select(const std::string& mailbox) {
  std::optional<std::string> quoted = imap_quoted(mailbox);
  if (!quoted) {
    error_ = kImapUnsafeArgument;
    return false;
  }
  std::vector<ResponseLine> untagged;
  return impl_->command("SELECT " + *quoted, untagged, error_);
}

bool ImapSession::examine(const std::string& mailbox) {
  std::optional<std::string> quoted = imap_quoted(mailbox);
  if (!quoted) {
    error_ = kImapUnsafeArgument;
    return false;
  }
  std::vector<ResponseLine> untagged;
  return impl_->command("EXAMINE " + *quoted, untagged, error_);
}

bool ImapSession::capabilities(std::vector<std::string>& out) {
  out.clear();
  std::vector<ResponseLine> untagged;
  if (!impl_->command("CAPABILITY", untagged, error_)) return false;
  for (const ResponseLine& line : untagged) {
    if (!starts_with_ci(line.text, "* CAPABILITY ")) continue;
    std::string rest = line.text.substr(13);
    for (size_t a = 0; a < rest.size();) {
      size_t sp = rest.find(' ', a);
      if (sp == std::string::npos) sp = rest.size();
      if (sp > a) out.push_back(upper_ascii(rest.substr(a, sp - a)));
      a = sp + 1;
    }
  }
  return true;
}

bool ImapSession::list(bool special_use, std::vector<Mailbox>& out) {
  out.clear();
  std::vector<ResponseLine> untagged;
  std::string cmd = special_use ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"";
  if (!impl_->command(cmd, untagged, error_)) return false;
  for (const ResponseLine& line : untagged)
    if (std::optional<Mailbox> box = _parse_list_line(line)) out.push_back(std::move(*box));
  return true;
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

bool ImapSession::uid_search_header(const std::string& field, const std::string& value,
                                    std::vector<long long>& uids) {
  uids.clear();
  std::optional<std::string> quoted = imap_quoted(value);
  if (!plain_field_name(field) || !quoted) {
    error_ = kImapUnsafeArgument;
    return false;
  }
  return uid_search("HEADER " + field + " " + *quoted, uids);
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

}  // namespace pellora
