// HTTP handlers of the mail subsystem: sending accounts (list, save, delete, connection test),
// server autoconfiguration and the manual inbox scan. Each handler runs on an HTTP worker
// thread and blocks it for its network steps; no state of their own.
#pragma once

#include "core/http.h"
#include "mail/autoconfig.h"
#include "mail/smtp.h"

namespace pellora {

// GET /api/autoconfig?email=...
Reply api_autoconfig(const Request& req);
// GET /api/accounts: {"accounts": [records without secrets, with has_pass]}
Reply api_accounts_list(const Request& req);
// POST /api/accounts/test: logs in over SMTP (and IMAP when a host is given); sends nothing.
Reply api_account_test(const Request& req);
// POST /api/accounts: {"ok", "id", "ta_sama_domena", "inne_konta"}
Reply api_account_save(const Request& req);
// DELETE /api/accounts/{acc_id}
Reply api_account_delete(const Request& req);
// POST /api/unsub/scan: {"ok", "count"} or {"ok": false, "error", "count"}
Reply api_unsub_scan(const Request& req);

// The handlers' work with their connections made as `options` say (the handlers pass the
// defaults).
Reply autoconfig_reply(const std::string& email, const AutoconfigOptions& options);
Reply account_test_reply(const json& body, const MailOptions& options);
Reply unsub_scan_reply(const MailOptions& options);

}  // namespace pellora
