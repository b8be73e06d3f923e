/*
 * Puts IPv4 TCP sockets behind integer handles that are plain file descriptors, set up so that
 * only net_poll waits. net_listen opens the listener, net_poll reports which handles are ready,
 * net_accept takes a connection, and net_recv and net_send give a byte count or a negative code.
 * The caller owns a returned handle until net_close. NetWaker adds a pipe whose read end can join
 * the same poll set, so another thread can end the wait.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/net_socket.h"

namespace pellora {

namespace {

int fd_of(SocketHandle s) { return static_cast<int>(s); }

bool set_non_blocking(int fd) {
  // F_SETFL replaces the whole set of flags, so the old ones are read first and kept.
  int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

SocketHandle net_listen(const std::string& host, int port, int backlog, int& bound_port,
                        std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    error = "not an IPv4 address: " + host;
    return kNoSocket;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return kNoSocket;
  }
  // SO_REUSEADDR alone: a quick restart over connections in TIME_WAIT works, a second listener
  // on the port is still refused (SO_REUSEPORT would let it share the requests silently).
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 || !set_non_blocking(fd)) {
    // Read before close, which may overwrite errno.
    error = std::strerror(errno);
    ::close(fd);
    return kNoSocket;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // With port 0 the system picks the port at bind, so the number is read back from the socket.
  bound_port = ntohs(addr.sin_port);
  return fd;
}

SocketHandle net_accept(SocketHandle listener, std::string& peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // On Linux an accepted socket does not inherit non-blocking mode from the listener, so it is
  // asked for here.
  int fd = ::accept4(fd_of(listener), reinterpret_cast<sockaddr*>(&addr), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return kNoSocket;
  // Without it every reply waits for the client's delayed acknowledgement (about 40 ms).
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  peer = text;
  return fd;
}

long net_recv(SocketHandle s, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_of(s), buf, size, 0);
    if (n > 0) return static_cast<long>(n);
    // Zero means the peer ended its sending, so `size` must not be 0.
    if (n == 0) return kNetClosed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNetWouldBlock : kNetClosed;
  }
}

long net_send(SocketHandle s, const char* buf, size_t size) {
  for (;;) {
    // Without MSG_NOSIGNAL a send to a gone peer raises SIGPIPE, which by default ends the
    // process. The count may be below `size`; the rest is left to the caller.
    ssize_t n = ::send(fd_of(s), buf, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNetWouldBlock : kNetClosed;
  }
}

void net_shutdown_send(SocketHandle s) { ::shutdown(fd_of(s), SHUT_WR); }

void net_close(SocketHandle s) { ::close(fd_of(s)); }

bool net_poll(std::vector<PollEntry>& entries, int timeout_ms) {
  std::vector<pollfd> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    fds[i].fd = fd_of(entries[i].socket);
    fds[i].events = static_cast<short>((entries[i].want_read ? POLLIN : 0) |
                                       (entries[i].want_write ? POLLOUT : 0));
  }
  int n = ::poll(fds.data(), fds.size(), timeout_ms);
  if (n < 0) return errno == EINTR;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].readable = (fds[i].revents & POLLIN) != 0;
    entries[i].writable = (fds[i].revents & POLLOUT) != 0;
    // The system reports these unasked, and a hang-up can come together with data still to be
    // read.
    entries[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return true;
}

NetWaker::NetWaker() {
  int p[2];
  // Both ends are non-blocking: notify never waits on a full pipe, and drain can stop at an empty
  // one.
  if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
    read_end_ = p[0];
    write_end_ = p[1];
  }
}

NetWaker::~NetWaker() {
  if (read_end_ != kNoSocket) ::close(fd_of(read_end_));
  if (write_end_ != kNoSocket) ::close(fd_of(write_end_));
}

void NetWaker::notify() {
  char c = 1;
  // A full pipe already holds a wake-up; nothing is lost when this write fails.
  [[maybe_unused]] ssize_t n = ::write(fd_of(write_end_), &c, 1);
}

void NetWaker::drain() {
  char buf[256];
  // Empties the pipe, so many notifies make one wake-up: 300 waiting bytes go as 256 and 44, then
  // the failing read ends the loop.
  while (::read(fd_of(read_end_), buf, sizeof buf) > 0) {
  }
}

}  // namespace pellora
