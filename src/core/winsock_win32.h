// Winsock must be started once in the process before any socket or name call; until then each
// of them fails with WSANOTINITIALISED. Included by Windows sources only.
#pragma once

namespace pellora {

// Starts Winsock 2.2 the first time and answers later calls from memory: 0 once it runs, the
// WSAStartup error otherwise. It is never stopped: sockets may live until the process ends.
int start_winsock();

}  // namespace pellora
