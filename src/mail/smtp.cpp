#include "mail/smtp.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "mail/connection_reasons.h"

namespace pellora {

namespace {

constexpr long kSendTimeoutS = 45;
constexpr long kConfirmationTimeoutS = 30;
constexpr long kLoginTestTimeoutS = 20;

const char* const kNoAuthError = kSmtpNoAuth;

struct Watch {
  bool authenticated = false;            // the server answered 235 to our AUTH
  bool stopped_unauthenticated = false;  // the transfer was ended before MAIL FROM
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

// libcurl finishes EHLO, STARTTLS and AUTH before this is called and sends MAIL FROM right
// after it; it skips AUTH silently when the server offers none, so this is the last point where
// a send without login can end before the server has seen any part of the envelope.
int require_login(void* userp, char*, char*, int, int) {
  auto* w = static_cast<Watch*>(userp);
  if (w->authenticated) return CURL_PREREQFUNC_OK;
  w->stopped_unauthenticated = true;
  return CURL_PREREQFUNC_ABORT;
}

struct Upload {
  const std::string* data;
  size_t pos = 0;
};

size_t read_message(char* buf, size_t size, size_t nitems, void* userp) {
  auto* u = static_cast<Upload*>(userp);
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

Outcome smtp_exchange(const Exchange& ex, const MailOptions& options) {
  Outcome out;
  if (!_plain_host(ex.host)) {
    out.error = kSmtpBadHost;
    return out;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = kSmtpNoHandle;
    return out;
  }
  const bool implicit_tls = ex.port == 465;
  std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + _url_host(ex.host) + ":" +
                    std::to_string(ex.port) + "/" + _local_fqdn();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Watch watch;
  Upload upload{ex.message, 0};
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
    if (curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, require_login) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &watch) != CURLE_OK) {
      // Without the check a server that offers no AUTH would receive the message.
      curl_easy_cleanup(curl);
      curl_slist_free_all(rcpt);
      out.error =
          "Biblioteka libcurl jest za stara (potrzebna 7.80 lub nowsza); nic nie "
          "zostalo wyslane.";
      return out;
    }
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
  if ((rc == CURLE_OK || watch.stopped_unauthenticated) && !watch.authenticated) {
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
  std::string port_text = _cfg_value(cfg, "smtp_port");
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
  ex.host = trim(_cfg_value(cfg, "smtp_host"));
  ex.port = *port;
  ex.user = _cfg_value(cfg, "smtp_user");
  ex.password = _cfg_value(cfg, "smtp_pass");
  ex.envelope_from = mail.envelope_from;
  ex.recipient = to;
  ex.message = &mail.data;
  ex.timeout_s = options.timeout_s > 0 ? options.timeout_s : default_timeout;
  Outcome o = smtp_exchange(ex, options);
  if (o.ok) {
    result.ok = true;
    result.outcome.cls = OutcomeClass::Delivered;
    result.outcome.stage = SmtpStage::Dot;
  } else {
    result.error = o.error;
  }
  return result;
}

}  // namespace

SendResult send_mail(const Cfg& cfg, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& footer, const std::string& token,
                     const std::string& market_code, const MailOptions& options) {
  try {
    ComposedMail mail = compose_mail(cfg, to, subject, body, footer, token, market_code, options);
    return submit(cfg, mail, to, kSendTimeoutS, options);
  } catch (const std::exception& e) {
    return SendResult{false, std::string(e.what()), {}};
  }
}

SendResult submit_mail(const Cfg& cfg, const ComposedMail& mail, const std::string& to,
                       const MailOptions& options) {
  try {
    return submit(cfg, mail, to, kSendTimeoutS, options);
  } catch (const std::exception& e) {
    return SendResult{false, std::string(e.what()), {}};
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

}  // namespace pellora
