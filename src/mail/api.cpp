#include "mail/api.h"

#include "common/address.h"
#include "common/messages.h"
#include "core/text.h"
#include "mail/accounts.h"
#include "mail/connection_reasons.h"
#include "mail/inbox.h"

namespace pellora {

namespace {
constexpr const char* kNotFound =
    "Nie znaleziono gotowej konfiguracji dla tej domeny. Ponizej propozycja do sprawdzenia - "
    "popraw, jesli sie myli, albo zapytaj swojego dostawce hostingu poczty o dane SMTP/IMAP.";
constexpr const char* kLoginRejected =
    "SMTP: logowanie odrzucone - sprawdz adres i haslo. Gmail/Outlook/Yahoo wymagaja hasla "
    "aplikacji.";

Reply failure(const std::string& text, const char* code, const json& params = json(),
              int status = 200) {
  return Reply::json_reply(coded_failure(text, code, params), status);
}

Reply success(const char* text, const char* code) {
  return Reply::ok({{"message", text}, {"message_kod", code}});
}
}  // namespace

Reply autoconfig_reply(const std::string& email_param, const AutoconfigOptions& options) {
  std::string email = trim(email_param);
  if (!valid_email(email))
    return failure("Podaj pelny, poprawny adres e-mail.", "autoconfig_bad_email", json(), 400);
  AutoconfigResult r = lookup_mail_settings(email, options);
  if (r.config) {
    json out = *r.config;
    out["ok"] = true;
    out["source"] = *r.source;
    out["source_kod"] = source_code(*r.source);
    if (*r.source == SOURCE_BUILTIN) {
      auto known = KNOWN_PROVIDERS().find(domena_adresu(email));
      if (known != KNOWN_PROVIDERS().end() && *known->second.note_code)
        out["note_kod"] = known->second.note_code;
    }
    return Reply::json_reply(out);
  }
  json out = coded_failure(kNotFound, "autoconfig_not_found");
  out["guess"] = r.guess ? *r.guess : json::object();
  return Reply::json_reply(out);
}

Reply api_autoconfig(const Request& req) { return autoconfig_reply(req.param("email"), {}); }

Reply api_accounts_list(const Request&) {
  json list = json::array();
  for (json& acc : list_accounts(false)) list.push_back(std::move(acc));
  return Reply::json_reply({{"accounts", list}});
}

namespace {

Reply account_test_outcome(const json& body, const MailOptions& options);

}  // namespace

// The outcome of a test made with a saved account's own settings is kept with the account, so
// the start view can tell an account that works from one merely filled in.
Reply account_test_reply(const json& body, const MailOptions& options) {
  Reply reply = account_test_outcome(body, options);
  if (!body.contains("id") || body["id"].is_null()) return reply;
  auto id = parse_int(trim(json_text(body, "id")));
  if (!id) return reply;
  auto acc = get_account(*id);
  if (!acc) return reply;
  std::string port = trim(json_text(body, "smtp_port"));
  if (port.empty()) port = "465";
  const std::string typed = json_text(body, "smtp_pass");
  const bool own = trim(json_text(body, "smtp_host")) == json_text(*acc, "smtp_host") &&
                   port == json_text(*acc, "smtp_port") &&
                   trim(json_text(body, "smtp_user")) == json_text(*acc, "smtp_user") &&
                   (typed.empty() || typed == json_text(*acc, "smtp_pass"));
  if (own) {
    json j = json::parse(reply.body, nullptr, false);
    record_account_test(*id, reply.status == 200 && j.is_object() && j.value("ok", false));
  }
  return reply;
}

namespace {

Reply account_test_outcome(const json& body, const MailOptions& options) {
  std::string host = trim(json_text(body, "smtp_host"));
  std::string user = trim(json_text(body, "smtp_user"));
  std::string password = json_text(body, "smtp_pass");
  if (password.empty() && body.contains("id") && !body["id"].is_null()) {
    if (auto id = parse_int(trim(json_text(body, "id")))) {
      if (auto acc = get_account(*id)) password = json_text(*acc, "smtp_pass");
    }
  }
  if (host.empty() || user.empty() || password.empty())
    return failure("Podaj serwer SMTP, adres i haslo, zeby przetestowac.", "account_test_missing",
                   json(), 400);

  std::string port_text = json_text(body, "smtp_port");
  auto port = _port_number(port_text, 465);
  if (!port)
    return failure("SMTP: port \"" + trim(port_text) + "\" nie jest poprawnym numerem portu.",
                   "smtp_bad_port", {{"port", trim(port_text)}});
  SmtpLoginResult smtp = smtp_login_test(host, *port, user, password, options);
  if (!smtp.ok) {
    if (smtp.login_rejected) return failure(kLoginRejected, "smtp_login_rejected");
    return failure("SMTP: " + smtp.error, "smtp_failed",
                   with_inner_code({{"detail", smtp.error}}, "detail", CONNECTION_REASONS()));
  }

  std::string imap_host = trim(json_text(body, "imap_host"));
  if (imap_host.empty())
    return success("SMTP dziala. IMAP nie podany - wypisy nie beda sprawdzane z tego konta.",
                   "smtp_ok_no_imap");
  std::string imap_error =
      imap_login_test(imap_host, json_text(body, "imap_port"), user, password, options);
  if (!imap_error.empty())
    return failure("SMTP dziala, ale IMAP nie: " + imap_error, "imap_failed",
                   with_inner_code({{"detail", imap_error}}, "detail", CONNECTION_REASONS()));
  return success("SMTP dziala. IMAP dziala.", "smtp_imap_ok");
}

}  // namespace

Reply api_account_test(const Request& req) { return account_test_reply(json_body(req), {}); }

Reply api_account_save(const Request& req) {
  json body = json_body(req);
  std::string user = trim(json_text(body, "smtp_user"));
  if (!valid_email(user))
    return failure("Podaj poprawny adres e-mail konta.", "account_bad_address", json(), 400);
  long long id = save_account(body);
  auto [domain, others] = konta_z_ta_sama_domena(user, id);
  return Reply::ok({{"id", id},
                    {"ta_sama_domena", others.empty() ? std::string() : domain},
                    {"inne_konta", others}});
}

Reply api_account_delete(const Request& req) {
  delete_account(req.path_id(0));
  return Reply::ok();
}

Reply unsub_scan_reply(const MailOptions& options) {
  ScanResult r = scan_unsubscribes(options);
  if (r.error) {
    // A failure wholly in our own words carries its code; the mailboxes' own failures (each
    // named by its account, in the server's or the mail library's words) are shown as they are.
    const std::string code = *r.error == kNoImapAccount ? std::string("scan_no_imap_account")
                                                        : text_code(CONNECTION_REASONS(), *r.error);
    json out =
        code.empty() ? json{{"ok", false}, {"error", *r.error}} : coded_failure(*r.error, code);
    out["count"] = r.count;
    return Reply::json_reply(out);
  }
  return Reply::ok({{"count", r.count}});
}

Reply api_unsub_scan(const Request&) { return unsub_scan_reply({}); }

}  // namespace pellora
