// Campaign control routes and the state snapshot the page polls every two seconds.
// Handlers run on request threads; each takes the locks of what it touches, briefly.
#pragma once

#include "core/http.h"

namespace pellora {

// GET /api/state: the snapshot of everything the page shows.
Reply api_state(const Request& req);

}  // namespace pellora
