// The failed contacts of a list, by reason, and putting them back to be sent: the user's word
// after a fault has been mended (an account fixed, a contact's data corrected, a message that
// was not confirmed checked by hand). Request handlers; safe on any worker thread.
#pragma once

#include "core/http.h"

namespace pellora {

// GET /api/lists/{lid}/failed: {"ok", "total", "reasons": [{"fail_kod", "reason", "count"}],
// "contacts": [{"id", "email", "company", "fail_reason", "fail_kod", "tries"}] (the first 200)}.
// Hard bounces are counted apart as "bounced": they are never put back.
Reply api_list_failed(const Request& req);

// POST /api/lists/{lid}/retry-failed with {} (every failed contact) or {"fail_kod": code}:
// those contacts go back to the queue with their tries and reason cleared, and one refused for a
// line break in its data has each line break there turned into a space; {"ok", "count"}.
Reply api_list_retry_failed(const Request& req);

}  // namespace pellora
