// Winsock must be started once in the process before any socket or name call; until then each
// of them fails with WSANOTINITIALISED. Included by Windows sources only.
#pragma once

#include <string>

namespace pellora {

// Starts Winsock 2.2 the first time and answers later calls from memory: 0 once it runs, the
// WSAStartup error otherwise. It is never stopped: sockets may live until the process ends.
int start_winsock();

// "Windows socket error 10048: <the system's own words>", as UTF-8. The number comes first and
// always: callers look for it (a taken port is 10048), and the words are in the user's language.
std::string winsock_error_text(int code);

}  // namespace pellora
