#include "mail/smtp.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/text.h"
#include "mail/connection_reasons.h"
#include "mail/smtp_internal.h"

namespace pellora {

namespace {

constexpr long kSendTimeoutS = 45;
// RFC 5321 (4.5.3.2.6) gives the reply to the final dot ten minutes: a server may scan the
// message or deliver it before it answers, and a client that leaves earlier cannot know whether
// the message went.
constexpr long kDotTimeoutS = 600;
constexpr long kConfirmationTimeoutS = 30;
constexpr long kLoginTestTimeoutS = 20;
constexpr size_t kMaxReplyBytes = 2000;

using SteadyClock = std::chrono::steady_clock;

struct Waits {
  long each_s;  // every wait for the server but the one below
  long dot_s;   // the reply to the final dot
};

Waits waits_for(const MailOptions& options, long each_default, long dot_default) {
  Waits w{each_default, dot_default};
  if (options.timeout_s > 0) {
    w.each_s = options.timeout_s;
    w.dot_s = std::min(dot_default, options.timeout_s);
  }
  if (options.dot_timeout_s > 0) w.dot_s = options.dot_timeout_s;
  return w;
}

// The exchange as the callbacks follow it. libcurl runs every callback on the thread of
// curl_easy_perform, so nothing here needs a lock.
struct Watch {
  ExchangeTrace trace;
  bool quitting = false;           // QUIT was sent: what follows is no answer to our message
  bool sasl_pending = false;       // the server's 334 asks for a SASL response, which is no command
  bool dot_answered = false;       // a whole reply came after the end of the message
  bool quit_cut = false;           // the server did not answer our QUIT in time
  std::vector<std::string> lines;  // of a multi-line reply still coming
  // Our own waits: libcurl bounds each reply with one limit only, and the final dot needs a
  // longer one than every other step (see smtp_exchange).
  long each_ms = kSendTimeoutS * 1000;
  long dot_ms = kDotTimeoutS * 1000;
  SteadyClock::time_point last_activity = SteadyClock::now();
  SteadyClock::time_point dot_since;
  curl_off_t last_uploaded = 0;
  // The message and how much of it libcurl has taken.
  const std::string* message = nullptr;
  size_t pos = 0;
};

bool starts_with_ci(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if ((s[i] >= 'a' && s[i] <= 'z' ? s[i] - 32 : s[i]) != word[i]) return false;
  return true;
}

void note_command(Watch& w, std::string_view line) {
  if (w.sasl_pending) {
    // The answer to a SASL challenge: part of AUTH whatever its first letters spell.
    w.sasl_pending = false;
    return;
  }
  if (starts_with_ci(line, "QUIT")) {
    w.quitting = true;
  } else if (starts_with_ci(line, "EHLO") || starts_with_ci(line, "HELO")) {
    w.trace.stage = SmtpStage::Connect;
  } else if (starts_with_ci(line, "STARTTLS")) {
    w.trace.stage = SmtpStage::Tls;
  } else if (starts_with_ci(line, "AUTH")) {
    w.trace.stage = SmtpStage::Auth;
  } else if (starts_with_ci(line, "MAIL FROM")) {
    w.trace.stage = SmtpStage::MailFrom;
  } else if (starts_with_ci(line, "RCPT TO")) {
    w.trace.stage = SmtpStage::Rcpt;
  } else if (starts_with_ci(line, "DATA")) {
    w.trace.stage = SmtpStage::Data;
  }
}

void note_reply_line(Watch& w, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.size() > 3 && line[3] == '-') {  // more lines follow
    if (w.lines.size() < 64) w.lines.push_back(std::move(line));
    return;
  }
  w.lines.push_back(std::move(line));
  int code = reply_code_of(w.lines.front());
  ExchangeTrace& t = w.trace;
  t.reply = _join_reply_lines(w.lines);
  t.reply_code = code;
  t.reply_stage = t.stage;
  w.lines.clear();
  w.sasl_pending = code == 334;
  if (code == 235 && t.stage == SmtpStage::Auth) t.authenticated = true;
  if (t.stage == SmtpStage::Dot) w.dot_answered = true;
}

int watch_exchange(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
  auto* w = static_cast<Watch*>(userp);
  try {
    switch (type) {
      case CURLINFO_HEADER_OUT:
        w->last_activity = SteadyClock::now();
        if (!w->quitting) note_command(*w, std::string_view(data, size));
        break;
      case CURLINFO_HEADER_IN:
        w->last_activity = SteadyClock::now();
        if (!w->quitting) note_reply_line(*w, std::string(data, size));
        break;
      case CURLINFO_DATA_OUT:
      case CURLINFO_SSL_DATA_IN:
      case CURLINFO_SSL_DATA_OUT:
        w->last_activity = SteadyClock::now();
        break;
      default:
        break;
    }
  } catch (...) {
    // Out of memory while copying a line: the exchange goes on, the trace is poorer.
  }
  return 0;
}

// Called by libcurl at least once a second in every phase, the blocking wait for the reply to
// the final dot included: ends the exchange when the server has been silent for longer than
// the step allows.
int watchdog(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* w = static_cast<Watch*>(userp);
  if (w->trace.timed_out || w->quit_cut) return 1;  // also cuts short the QUIT that follows
  auto now = SteadyClock::now();
  if (uploaded != w->last_uploaded) {
    w->last_uploaded = uploaded;
    w->last_activity = now;
  }
  auto ms = [now](SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  };
  bool awaiting_dot = w->trace.stage == SmtpStage::Dot && !w->dot_answered && !w->quitting;
  bool over = awaiting_dot ? ms(w->dot_since) > w->dot_ms : ms(w->last_activity) > w->each_ms;
  if (!over) return 0;
  if (w->quitting) {
    // Silence after QUIT changes nothing about what the exchange came to.
    w->quit_cut = true;
    return 1;
  }
  w->trace.timed_out = true;
  w->trace.waited_s = (awaiting_dot ? w->dot_ms : w->each_ms) / 1000;
  return 1;
}

// libcurl finishes EHLO, STARTTLS and AUTH before this is called and sends MAIL FROM right
// after it; it skips AUTH silently when the server offers none, so this is the last point where
// a send without login can end before the server has seen any part of the envelope.
int require_login(void* userp, char*, char*, int, int) {
  auto* w = static_cast<Watch*>(userp);
  if (w->trace.authenticated) return CURL_PREREQFUNC_OK;
  w->trace.stopped_unauthenticated = true;
  return CURL_PREREQFUNC_ABORT;
}

size_t read_message(char* buf, size_t size, size_t nitems, void* userp) {
  auto* w = static_cast<Watch*>(userp);
  size_t room = size * nitems;
  size_t n = std::min(room, w->message->size() - w->pos);
  std::memcpy(buf, w->message->data() + w->pos, n);
  w->pos += n;
  if (w->pos == w->message->size() && w->trace.stage == SmtpStage::Data) {
    // libcurl has the last byte; it writes it and the final dot without coming back here. From
    // now on a lost connection may have cost only the server's reply, not the message, so the
    // exchange counts as being at the dot (which leans towards "may have been delivered").
    w->trace.stage = SmtpStage::Dot;
    w->dot_since = SteadyClock::now();
  }
  return n;
}

struct Outcome {
  bool ok = false;
  bool login_denied = false;
  SmtpOutcome outcome;
};

struct Exchange {
  std::string host;
  int port = 465;
  std::string user, password;
  std::string envelope_from, recipient;
  const std::string* message = nullptr;  // null: log in only
  Waits waits{kSendTimeoutS, kDotTimeoutS};
};

Outcome refused_before_connecting(const char* text) {
  Outcome out;
  out.outcome = smtp_outcome(SmtpStage::None, 0, text);
  return out;
}

// How the waits are bounded. libcurl 7.88 applies one CURLOPT_SERVER_RESPONSE_TIMEOUT to the
// reply of every command, the final dot's included, and its LOW_SPEED check also runs while it
// blocks for that reply (so a low-speed limit would end the dot's wait too). It cannot give the
// dot a wait of its own, so: the response limit is the longest wait (the dot's), no low-speed
// limit is set, CURLOPT_CONNECTTIMEOUT bounds connecting up to the end of the login, and the
// progress callback (`watchdog`) ends every other step after `each_s` without a byte moving and
// the dot after `dot_s`.
Outcome smtp_exchange(const Exchange& ex, const MailOptions& options) {
  if (!_plain_host(ex.host)) return refused_before_connecting(kSmtpBadHost);
  CURL* curl = curl_easy_init();
  if (!curl) return refused_before_connecting(kSmtpNoHandle);
  const bool implicit_tls = ex.port == 465;
  const bool login_only = ex.message == nullptr;
  std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + _url_host(ex.host) + ":" +
                    std::to_string(ex.port) + "/" + _local_fqdn();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Watch watch;
  watch.message = ex.message;
  watch.each_ms = ex.waits.each_s * 1000;
  watch.dot_ms = ex.waits.dot_s * 1000;
  curl_slist* rcpt = nullptr;
  const long response_s = login_only ? ex.waits.each_s : std::max(ex.waits.each_s, ex.waits.dot_s);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (!implicit_tls) curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  _apply_mail_tls(curl, options);
  curl_easy_setopt(curl, CURLOPT_USERNAME, ex.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, ex.password.c_str());
  curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ex.waits.each_s);
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, response_s);
  // The connection ends with the transfer, on this handle, so that the QUIT libcurl sends then
  // is bounded by the watchdog. Left to curl_easy_cleanup it would be closed through libcurl's
  // internal closing handle, which waits the whole response limit (the dot's, ten minutes) for
  // a QUIT answer from a server that may be the one that stopped answering.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watchdog);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watch_exchange);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &watch);
  std::string from = "<" + ex.envelope_from + ">";
  if (!login_only) {
    rcpt = curl_slist_append(rcpt, ("<" + ex.recipient + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_message);
    curl_easy_setopt(curl, CURLOPT_READDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.message->size()));
    if (curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, require_login) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &watch) != CURLE_OK) {
      // Without the check a server that offers no AUTH would receive the message.
      curl_easy_cleanup(curl);
      curl_slist_free_all(rcpt);
      return refused_before_connecting(
          "Biblioteka libcurl jest za stara (potrzebna 7.80 lub nowsza); nic nie "
          "zostalo wyslane.");
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  }

  CURLcode rc = curl_easy_perform(curl);
  std::string curl_text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  curl_easy_cleanup(curl);
  curl_slist_free_all(rcpt);

  Outcome out;
  out.outcome = _smtp_outcome_of(watch.trace, rc, curl_text, login_only);
  out.ok = out.outcome.cls == OutcomeClass::Delivered;
  out.login_denied = rc == CURLE_LOGIN_DENIED;
  return out;
}

SendResult result_of(SmtpOutcome outcome) {
  SendResult r;
  r.ok = outcome.cls == OutcomeClass::Delivered;
  if (!r.ok) r.error = outcome.reply;
  r.outcome = std::move(outcome);
  return r;
}

SendResult submit(const Cfg& cfg, const ComposedMail& mail, const std::string& to, Waits waits,
                  const MailOptions& options) {
  std::string port_text = _cfg_value(cfg, "smtp_port");
  auto port = _port_number(port_text, 465);
  if (!port)
    return result_of(smtp_outcome(
        SmtpStage::None, 0, "Port SMTP \"" + port_text + "\" nie jest poprawnym numerem portu."));
  if (!mail.ok) {
    // The message could not be built: its data is at fault, and nothing was sent.
    SmtpOutcome o = smtp_outcome(SmtpStage::None, 0, mail.error);
    o.cls = OutcomeClass::MessageFault;
    o.kod = mail.error_kod.empty() ? outcome_kod(o.cls, o.stage) : mail.error_kod;
    return result_of(std::move(o));
  }
  Exchange ex;
  ex.host = trim(_cfg_value(cfg, "smtp_host"));
  ex.port = *port;
  ex.user = _cfg_value(cfg, "smtp_user");
  ex.password = _cfg_value(cfg, "smtp_pass");
  ex.envelope_from = mail.envelope_from;
  ex.recipient = to;
  ex.message = &mail.data;
  ex.waits = waits;
  return result_of(smtp_exchange(ex, options).outcome);
}

SendResult failed_inside(const std::exception& e) {
  return result_of(smtp_outcome(SmtpStage::None, 0, e.what()));
}

bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string _join_reply_lines(const std::vector<std::string>& lines) {
  std::string out;
  std::string first_enhanced;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i == 0) {
      first_enhanced = enhanced_code_of(line);
      out = std::string(line);
      if (out.size() > 3 && out[3] == '-' && reply_code_of(out)) out[3] = ' ';
      continue;
    }
    std::string_view rest = line;
    if (reply_code_of(rest)) rest.remove_prefix(std::min<size_t>(4, rest.size()));
    rest = trim_view(rest);
    if (!first_enhanced.empty() && rest.substr(0, first_enhanced.size()) == first_enhanced &&
        (rest.size() == first_enhanced.size() || rest[first_enhanced.size()] == ' ')) {
      rest.remove_prefix(first_enhanced.size());
      rest = trim_view(rest);
    }
    if (rest.empty()) continue;
    out += ' ';
    out += rest;
  }
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  if (!is_valid_utf8(out))
    for (char& c : out)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  if (out.size() > kMaxReplyBytes) {
    size_t cut = kMaxReplyBytes;
    while (cut > 0 && is_continuation_byte(static_cast<unsigned char>(out[cut]))) --cut;
    out.resize(cut);
  }
  return out;
}

SmtpOutcome _smtp_outcome_of(const ExchangeTrace& t, CURLcode rc, const std::string& curl_text,
                             bool login_only) {
  // Accepted is accepted, whatever became of the QUIT after it.
  if (t.reply_stage == SmtpStage::Dot && t.reply_code / 100 == 2)
    return smtp_outcome(SmtpStage::Dot, t.reply_code, t.reply);
  // libcurl logs in only where the server offers AUTH and otherwise goes on without it.
  if (t.stopped_unauthenticated || (rc == CURLE_OK && !t.authenticated)) {
    SmtpOutcome o = smtp_outcome(SmtpStage::Auth, 0, kSmtpNoAuth);
    o.cls = OutcomeClass::AccountWait;  // the server will not start offering it by itself
    o.kod = outcome_kod(o.cls, o.stage);
    return o;
  }
  if (rc == CURLE_OK) {
    SmtpOutcome o;
    if (login_only) {
      o.cls = OutcomeClass::Delivered;  // for a connection test: everything asked for worked
      o.stage = SmtpStage::Auth;
      o.code = t.reply_code;
      o.reply = t.reply;
      return o;
    }
    // libcurl saw a 250 to the dot that the trace missed: still accepted.
    return smtp_outcome(SmtpStage::Dot, 250, t.reply);
  }
  if (t.timed_out) {
    std::string text =
        t.stage == SmtpStage::Dot
            ? "Serwer SMTP nie odpowiedzial na koniec wiadomosci w ciagu " +
                  std::to_string(t.waited_s) + " s; wiadomosc mogla zostac przyjeta."
            : "Serwer SMTP nie odpowiedzial w ciagu " + std::to_string(t.waited_s) + " s.";
    return smtp_outcome(t.stage, 0, text);
  }
  // The server refused: its own words decide (never the 221 to our QUIT, which is not kept).
  if (t.reply_code >= 400) return smtp_outcome(t.reply_stage, t.reply_code, t.reply);
  switch (rc) {
    // A certificate refused, or no STARTTLS where the port needs it: the account's settings
    // or the server's set-up must change before anything can be sent.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: {
      SmtpOutcome o = smtp_outcome(SmtpStage::Tls, 0, curl_text);
      o.cls = OutcomeClass::AccountWait;
      o.kod = outcome_kod(o.cls, o.stage);
      return o;
    }
    // A handshake that broke off may succeed the next time.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
      return smtp_outcome(SmtpStage::Tls, 0, curl_text);
    default:
      return smtp_outcome(t.stage, 0, curl_text);
  }
}

SendResult submit_mail(const Cfg& cfg, const ComposedMail& mail, const std::string& to,
                       const MailOptions& options) {
  try {
    return submit(cfg, mail, to, waits_for(options, kSendTimeoutS, kDotTimeoutS), options);
  } catch (const std::exception& e) {
    return failed_inside(e);
  }
}

SendResult send_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& footer, const std::string& token,
                     const std::string& market_code, const MailOptions& options) {
  try {
    ComposedMail mail = compose_mail(cfg, to, subject, body, footer, token, market_code, options);
    return submit(cfg, mail, to, waits_for(options, kSendTimeoutS, kDotTimeoutS), options);
  } catch (const std::exception& e) {
    return failed_inside(e);
  }
}

bool send_unsub_confirmation(const Cfg& cfg, const std::string& to, const std::string& market_code,
                             const MailOptions& options) {
  try {
    ComposedMail mail = compose_unsub_confirmation(cfg, to, market_code, options);
    Waits waits = waits_for(options, kConfirmationTimeoutS, kConfirmationTimeoutS);
    return submit(cfg, mail, to, waits, options).ok;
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
    ex.waits = waits_for(options, kLoginTestTimeoutS, kLoginTestTimeoutS);
    Outcome o = smtp_exchange(ex, options);
    result.ok = o.ok;
    result.login_rejected = o.login_denied;
    if (!o.ok) result.error = o.outcome.reply;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace pellora
