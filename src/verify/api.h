// Routes of address verification: start, stop and watch a list run, the reason texts, and the
// removal of addresses judged bad. Handlers run on request threads; bodies that are not JSON
// count as empty.
#pragma once

#include "core/http.h"

namespace pellora {

// POST /api/verify/start {list_id, all}: claims and starts a run; 400 no_such_list for a missing,
// zero or unknown list, 400 verify_running while another run is claimed.
Reply api_verify_start(const Request& req);
// GET /api/verify/reasons: {ok, reasons: every reason key -> its text in the interface language}.
Reply api_verify_reasons(const Request& req);
// GET /api/verify/state: a copy of the progress record (running, list_id, done, total, counts,
// finished_at).
Reply api_verify_state(const Request& req);
// POST /api/verify/stop: sets the stop signal, whether or not a run exists; {ok: true}.
Reply api_verify_stop(const Request& req);
// POST /api/verify/drop-bad {list_id}: deletes the list's contacts judged "bad" in one
// transaction; {ok, removed}. 400 no_such_list for a missing or zero id.
Reply api_verify_drop_bad(const Request& req);

}  // namespace pellora
