// Campaign control routes: start, pause, resume, stop, edit the prepared message, send it now,
// skip it, rewrite its body, and the test send of a list's template to the sender's own address.
// Handlers run on request threads; each takes the locks of what it touches, briefly.
#pragma once

#include "core/http.h"

namespace pellora {

Reply api_start(const Request& req);         // POST /api/campaign/start
Reply api_pause(const Request& req);         // POST /api/campaign/pause
Reply api_resume(const Request& req);        // POST /api/campaign/resume
Reply api_stop(const Request& req);          // POST /api/campaign/stop
Reply api_edit_current(const Request& req);  // POST /api/campaign/current
Reply api_send_now(const Request& req);      // POST /api/campaign/send-now
Reply api_skip(const Request& req);          // POST /api/campaign/skip
Reply api_regen(const Request& req);         // POST /api/campaign/regenerate
Reply api_test_send(const Request& req);     // POST /api/test-send

}  // namespace pellora
