// The few socket calls the HTTP front needs, as plain functions over a handle: a listening
// socket, non-blocking accept, receive and send, readiness polling and a wake-up channel.
// One implementation per platform (net_socket_posix.cpp, net_socket_win32.cpp); no state of its
// own, thread-safe. Error texts carry the system's error number where it has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellora {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A TCP socket bound to host:port (port 0: any free port) and listening with `backlog`; the
// address may be reused over connections in TIME_WAIT, but a second listener on the same port
// is refused. Returns kNoSocket and sets `error` to the system's text on failure.
SocketHandle net_listen(const std::string& host, int port, int backlog, int& bound_port,
                        std::string& error);

// A waiting connection, already non-blocking and without send delay, or kNoSocket when none
// waits. `peer` receives the remote address as text.
SocketHandle net_accept(SocketHandle listener, std::string& peer);

// Results of net_recv and net_send besides a byte count.
inline constexpr long kNetWouldBlock = -1;
inline constexpr long kNetClosed = -2;  // the peer closed (receive) or the connection failed

long net_recv(SocketHandle s, char* buf, size_t size);
long net_send(SocketHandle s, const char* buf, size_t size);
// No more sending; receiving goes on (the peer sees the end of the reply).
void net_shutdown_send(SocketHandle s);
void net_close(SocketHandle s);

struct PollEntry {
  SocketHandle socket = kNoSocket;
  bool want_read = false;
  bool want_write = false;
  // Filled by net_poll; `failed` means closed or in error (a read will tell which).
  bool readable = false;
  bool writable = false;
  bool failed = false;
};

// Waits until an entry is ready or `timeout_ms` passed; false on a system failure.
bool net_poll(std::vector<PollEntry>& entries, int timeout_ms);

// Lets another thread end a net_poll early: poll `handle()` for reading and call drain() when it
// is readable.
class NetWaker {
 public:
  NetWaker();
  ~NetWaker();
  NetWaker(const NetWaker&) = delete;
  NetWaker& operator=(const NetWaker&) = delete;
  bool ok() const { return read_end_ != kNoSocket; }
  SocketHandle handle() const { return read_end_; }
  void notify();
  void drain();

 private:
  SocketHandle read_end_ = kNoSocket;
  SocketHandle write_end_ = kNoSocket;
};

}  // namespace pellora
