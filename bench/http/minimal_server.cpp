// The baseline of the HTTP benchmarks: the smallest server the same library can make, answering
// GET / and GET /api/<anything> with one fixed JSON body of a given size.
//
//   minimal_server PORT BODY_BYTES [tuned|stock]
//
// "tuned" uses the settings Pellora's own server uses (8 workers, TCP_NODELAY, one request per
// connection, SO_REUSEADDR, TCP_DEFER_ACCEPT, a listen queue of 128, a body limit); "stock" keeps the library's defaults apart from the
// 8 workers. Prints "READY <port>" once bound (port 0 picks a free one), then serves until killed.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static socket_t listen_socket = -1;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT BODY_BYTES [tuned|stock]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  size_t size = static_cast<size_t>(std::atol(argv[2]));
  bool tuned = argc < 4 || std::strcmp(argv[3], "stock") != 0;

  // A JSON object of exactly `size` bytes: {"pad":"xxx..."}.
  const std::string frame = "{\"pad\":\"\"}";
  std::string body =
      "{\"pad\":\"" + std::string(size > frame.size() ? size - frame.size() : 0, 'x') + "\"}";

  httplib::Server s;
  s.new_task_queue = [] { return new httplib::ThreadPool(8); };
  if (tuned) {
    s.set_default_headers({{"Server", "Pellora"}});
    s.set_tcp_nodelay(true);
    s.set_keep_alive_max_count(1);
    s.set_payload_max_length(256u * 1024u * 1024u);
    s.set_socket_options([](socket_t sock) {
      listen_socket = sock;
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&yes), sizeof(yes));
      int defer_seconds = 30;
      setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof(defer_seconds));
    });
  }
  auto answer = [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  };
  s.Get("/", answer);
  s.Get("/api/.*", answer);

  int bound = port;
  if (port == 0) {
    bound = s.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return 1;
  } else if (!s.bind_to_port("127.0.0.1", port)) {
    std::perror("bind");
    return 1;
  }
  if (tuned && listen_socket >= 0) ::listen(listen_socket, 128);
  std::printf("READY %d\n", bound);
  std::fflush(stdout);
  return s.listen_after_bind() ? 0 : 1;
}
