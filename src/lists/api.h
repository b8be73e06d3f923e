// Route handlers of lists and contacts: creation from CSV, list options and deletion, the sent
// history, export, compliance report, erasure and purge. Run on request threads.
#pragma once

#include "core/http.h"

namespace pellora {

Reply api_list_create(const Request& req);
Reply api_list_account(const Request& req);
Reply api_list_aistyle(const Request& req);
Reply api_list_readweb(const Request& req);
Reply api_list_template(const Request& req);
Reply api_list_delete(const Request& req);

Reply api_sent_list(const Request& req);
Reply api_sent_one(const Request& req);
Reply api_forget_contact(const Request& req);
Reply api_purge_sent(const Request& req);
Reply api_export_list(const Request& req);
Reply api_report(const Request& req);

}  // namespace pellora
