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
// GET /api/lists/{lid}/contacts?q=: the first 50 contacts (id, email, company, contact_name,
// city, status) whose address, company, person or city holds `q` regardless of case, in id
// order, and `total`, how many match. Reads only.
Reply api_list_contacts(const Request& req);

Reply api_sent_list(const Request& req);
Reply api_sent_one(const Request& req);
Reply api_forget_contact(const Request& req);
Reply api_purge_sent(const Request& req);
Reply api_export_list(const Request& req);
Reply api_report(const Request& req);

}  // namespace pellora
