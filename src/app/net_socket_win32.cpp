// The HTTP front's socket calls with Winsock. Errors come from WSAGetLastError (Winsock does
// not set errno) and their text carries the number, which start-up reads to tell a taken port
// (10048, or 10013 when another program holds it exclusively). Compiled only in Windows builds.
#include <climits>
#include <string>

#include "app/net_socket.h"
#include "core/windows_headers.h"
#include "core/winsock_win32.h"

namespace pellora {

namespace {

SOCKET sock_of(SocketHandle s) { return static_cast<SOCKET>(s); }
SocketHandle handle_of(SOCKET s) {
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

std::string last_error_text() { return winsock_error_text(WSAGetLastError()); }

// A TCP socket that child processes (the browser the program starts) do not inherit.
SOCKET new_tcp_socket() {
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool set_non_blocking(SOCKET s) {
  u_long yes = 1;
  return ioctlsocket(s, FIONBIO, &yes) == 0;
}

void set_no_delay(SOCKET s) {
  BOOL yes = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

int clamp_size(size_t size) {
  return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// A transfer that did not happen: would block, retry, or the connection is gone.
long transfer_failure(bool& retry) {
  int code = WSAGetLastError();
  retry = code == WSAEINTR;
  return code == WSAEWOULDBLOCK ? kNetWouldBlock : kNetClosed;
}

SOCKET listen_on(const sockaddr_in& addr, int backlog, std::string& error) {
  SOCKET s = new_tcp_socket();
  if (s == INVALID_SOCKET) {
    error = last_error_text();
    return INVALID_SOCKET;
  }
  // Exclusive use. SO_REUSEADDR means something else on Windows than on Linux: it lets a second
  // program bind the very same port and take over part of the requests.
  BOOL yes = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, backlog) != 0 || !set_non_blocking(s)) {
    error = last_error_text();
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

SocketHandle net_listen(const std::string& host, int port, int backlog, int& bound_port,
                        std::string& error) {
  if (int rc = start_winsock(); rc != 0) {
    error = winsock_error_text(rc);
    return kNoSocket;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    error = "not an IPv4 address: " + host;
    return kNoSocket;
  }
  SOCKET s = listen_on(addr, backlog, error);
  if (s == INVALID_SOCKET) return kNoSocket;
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  bound_port = ntohs(addr.sin_port);
  return handle_of(s);
}

SocketHandle net_accept(SocketHandle listener, std::string& peer) {
  sockaddr_in addr{};
  int len = sizeof addr;
  SOCKET s = ::accept(sock_of(listener), reinterpret_cast<sockaddr*>(&addr), &len);
  if (s == INVALID_SOCKET) return kNoSocket;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (!set_non_blocking(s)) {
    closesocket(s);
    return kNoSocket;
  }
  // Without it every reply waits for the client's delayed acknowledgement.
  set_no_delay(s);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  peer = text;
  return handle_of(s);
}

long net_recv(SocketHandle s, char* buf, size_t size) {
  for (;;) {
    int n = ::recv(sock_of(s), buf, clamp_size(size), 0);
    if (n > 0) return n;
    if (n == 0) return kNetClosed;
    bool retry = false;
    long result = transfer_failure(retry);
    if (!retry) return result;
  }
}

long net_send(SocketHandle s, const char* buf, size_t size) {
  for (;;) {
    // A peer that hung up gives an error here, never a signal: Windows has no SIGPIPE.
    int n = ::send(sock_of(s), buf, clamp_size(size), 0);
    if (n >= 0) return n;
    bool retry = false;
    long result = transfer_failure(retry);
    if (!retry) return result;
  }
}

void net_shutdown_send(SocketHandle s) { ::shutdown(sock_of(s), SD_SEND); }

void net_close(SocketHandle s) { closesocket(sock_of(s)); }

bool net_poll(std::vector<PollEntry>& entries, int timeout_ms) {
  if (entries.empty()) {
    // WSAPoll refuses an empty set; the caller asked to wait all the same.
    Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    return true;
  }
  std::vector<WSAPOLLFD> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    fds[i].fd = sock_of(entries[i].socket);
    // Only the normal-data events: WSAPoll refuses the set when asked for others.
    fds[i].events = static_cast<short>((entries[i].want_read ? POLLRDNORM : 0) |
                                       (entries[i].want_write ? POLLWRNORM : 0));
  }
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].readable = (fds[i].revents & (POLLRDNORM | POLLRDBAND)) != 0;
    entries[i].writable = (fds[i].revents & POLLWRNORM) != 0;
    entries[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return true;
}

NetWaker::NetWaker() {
  if (start_winsock() != 0) return;
  // One datagram socket that sends to itself: Windows has no pipe that WSAPoll can watch, and
  // a connected pair of stream sockets costs three sockets and a handshake, which
  // is felt at start under Wine. Connected to its own address, it takes datagrams from there
  // only, so another local program cannot wake the loop.
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      !set_non_blocking(s)) {
    closesocket(s);
    return;
  }
  read_end_ = write_end_ = handle_of(s);
}

NetWaker::~NetWaker() {
  if (read_end_ != kNoSocket) closesocket(sock_of(read_end_));
  if (write_end_ != kNoSocket && write_end_ != read_end_) closesocket(sock_of(write_end_));
}

void NetWaker::notify() {
  if (write_end_ == kNoSocket) return;
  char c = 1;
  // A full buffer already holds a wake-up; nothing is lost when this send fails.
  ::send(sock_of(write_end_), &c, 1, 0);
}

void NetWaker::drain() {
  if (read_end_ == kNoSocket) return;
  char buf[256];
  while (::recv(sock_of(read_end_), buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace pellora
