// A port on 127.0.0.1 that was free a moment ago, on both platforms.
#pragma once

#ifdef _WIN32
#include "core/windows_headers.h"
#include "core/winsock_win32.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pellora::test {

// Binds a short-lived socket to port 0, reads back the port the system picked and closes the
// socket again. Nothing reserves the port afterwards, so bind it soon. Pass the socket type you
// will use, since TCP and UDP ports are separate.
inline int free_loopback_port(int socket_type = SOCK_STREAM) {
#ifdef _WIN32
  start_winsock();
  SOCKET s = ::socket(AF_INET, socket_type, 0);
#else
  int s = ::socket(AF_INET, socket_type, 0);
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
  return ntohs(a.sin_port);
}

}  // namespace pellora::test
