// Test-only limits of the HTTP front, so that tests need not open hundreds of connections or
// wait for the real request deadline. Read when a server is constructed.
#pragma once

#include <cstddef>

namespace pellora {

// The most connections open at once (0: the built-in number).
void _set_http_max_connections(size_t n);
// Time a client has to send a whole request, in milliseconds (0: the built-in time).
void _set_http_request_deadline_ms(int ms);

}  // namespace pellora
