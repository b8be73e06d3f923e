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
// GET /api/lists/{lid}/contacts/page: one page of the list's contacts for the contacts table,
// paged by id (never by offset, so the last page of a million rows costs what the first does).
// Query keys: `status` (exact), `verdict` (ok, risky, bad, unchecked, or none for never checked),
// `q` (address or company holds it, regardless of case), `after` (ids above it, ascending),
// `before` (ids below it; with `before` and no `after` the page ends at the list's end when
// `before` is empty and `last` is 1), `limit` (1..500, default 100). Reply: `contacts` in id
// order (id, company, contact_name, email, city, addr_type, status, verify_state, verify_reason,
// replied, bounced), `more_before` and `more_after` (whether rows lie beyond each end). Reads only.
Reply api_list_contacts_page(const Request& req);
// DELETE /api/contacts/{cid}: removes one contact. Refused while it is being sent. Its sent
// history stays.
Reply api_contact_delete(const Request& req);
// POST /api/contacts/{cid}/unsub: the contact's address is marked unsubscribed in every list
// (the person asked not to be mailed, whichever list holds them). `changed`: contacts marked.
Reply api_contact_unsub(const Request& req);

Reply api_sent_list(const Request& req);
Reply api_sent_one(const Request& req);
Reply api_forget_contact(const Request& req);
Reply api_purge_sent(const Request& req);
Reply api_export_list(const Request& req);
Reply api_report(const Request& req);

}  // namespace pellora
