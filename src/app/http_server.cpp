#include "app/http_server.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "app/gateway.h"
#include "app/http_server_internal.h"
#include "app/http_wire.h"
#include "app/net_socket.h"
#include "common/messages.h"
#include "core/disk_log.h"
#include "core/memory.h"
#include "core/utf8_path.h"
#include "storage/db.h"

namespace pellora {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kWorkers = 8;
constexpr int kListenQueue = 128;
// Far more than the page ever opens, few enough for one poll() over all of them.
constexpr size_t kMaxConnections = 512;
// A client has this long to send its whole request (head and body); a client that trickles
// bytes to hold a connection open is cut off then.
constexpr milliseconds kRequestDeadline{10000};
// A large body gets one more second per 8 MiB it declares (a full-size upload: 32 s more).
constexpr unsigned long long kBodyBytesPerExtraSecond = 8ull * 1024 * 1024;
// A reply that makes no progress for this long is given up (the client stopped reading).
constexpr milliseconds kWriteStall{10000};
// A request that ran this long, or whose body or reply was this large, has most likely left
// large free pages in the heap: they are handed back once the request is over.
constexpr milliseconds kLongRequest{250};
constexpr size_t kLargeRequest = 1u << 20;
// After the reply, what the client still sends is read and thrown away for at most this long
// before the connection closes: closing with unread bytes makes the system reset the connection,
// and a reset can destroy the reply before the client has read it.
constexpr milliseconds kLinger{2000};
constexpr size_t kLingerBytes = 64u * 1024u * 1024u;

std::atomic<size_t> g_max_connections{0};
std::atomic<int> g_request_deadline_ms{0};

bool is_api(const std::string& path) { return path.rfind("/api/", 0) == 0; }

std::string too_large_text(size_t max_body) {
  return "The request is too large (over " + std::to_string(max_body) +
         " bytes) and was refused. Split the file into smaller parts.";
}

// A refusal in the reply shape of the path: JSON for the API, plain text elsewhere.
Reply refusal(const std::string& path, int status, const std::string& text) {
  if (is_api(path)) return Reply::error(text, status);
  return Reply::text(text, status);
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream f(path_from_utf8(path), std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (!f && !f.eof()) return false;
  out = ss.str();
  return true;
}

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 1;  // after the leading slash
  for (;;) {
    size_t slash = path.find('/', pos);
    parts.push_back(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
    if (slash == std::string::npos) return parts;
    pos = slash + 1;
  }
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A route with its path cut into segments; "{...}" segments match decimal integers.
struct CompiledRoute {
  std::string method;
  std::vector<std::string> segments;
  Handler handler;

  bool matches(const std::vector<std::string>& parts, std::vector<std::string>& params) const {
    if (parts.size() != segments.size()) return false;
    std::vector<std::string> found;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& seg = segments[i];
      if (!seg.empty() && seg.front() == '{') {
        if (!all_digits(parts[i])) return false;
        found.push_back(parts[i]);
      } else if (seg != parts[i]) {
        return false;
      }
    }
    params = std::move(found);
    return true;
  }
};

// SQLite's "busy" and "locked": another connection or program holds the file.
bool is_busy(const DbError& e) {
  int primary = e.code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

struct Job {
  uint64_t id = 0;
  SocketHandle socket = kNoSocket;
  bool consumed_all = false;  // see Conn
  Request request;
  bool guards_only = false;
  unsigned long long content_length = 0;
  bool has_transfer_encoding = false;
};

struct Done {
  uint64_t id = 0;
  bool read_body = false;  // the guards passed: read the body, then hand the request back
  std::string bytes;       // otherwise the whole reply
  size_t sent = 0;         // of which the worker already sent this much
  bool failed = false;     // the connection broke while the worker sent
  bool closed = false;     // the worker sent everything and closed the socket itself
  bool streamed = false;   // part of a streamed reply already went out
};

struct Conn {
  enum class State { Head, Guards, Body, Work, Write, Linger };
  SocketHandle socket = kNoSocket;
  std::string peer;
  State state = State::Head;
  std::string in;
  size_t scanned = 0;  // the search for the end of the head goes on from here
  size_t head_size = 0;
  unsigned long long body_size = 0;
  bool expect_continue = false;
  Request request;
  std::string out;
  size_t sent = 0;
  bool head_only = false;
  // The whole request was read and nothing beyond it had arrived.
  bool consumed_all = false;
  size_t discarded = 0;
  Clock::time_point deadline;
  Clock::time_point last_active;
};

// True when data[from..] holds the empty line that ends a head.
bool has_head_end(const std::string& data, size_t from) {
  for (size_t lf = data.find('\n', from); lf != std::string::npos; lf = data.find('\n', lf + 1)) {
    if (lf + 1 < data.size() && data[lf + 1] == '\n') return true;
    if (lf + 2 < data.size() && data[lf + 1] == '\r' && data[lf + 2] == '\n') return true;
  }
  return false;
}

}  // namespace

void _set_http_max_connections(size_t n) { g_max_connections.store(n); }
void _set_http_request_deadline_ms(int ms) { g_request_deadline_ms.store(ms); }

struct HttpServer::Impl {
  std::vector<CompiledRoute> routes;
  size_t max_body = 0;
  size_t max_connections = kMaxConnections;
  milliseconds request_deadline = kRequestDeadline;
  int port = 0;
  SocketHandle listener = kNoSocket;
  NetWaker waker;
  std::atomic<bool> stopping{false};

  std::mutex jobs_mutex;
  std::condition_variable jobs_ready;
  std::deque<Job> jobs;
  bool workers_stop = false;
  size_t idle_workers = 0;  // waiting for a job

  std::mutex done_mutex;
  std::vector<Done> done;
  // Set while a wake-up is on its way, so that a burst of finished jobs writes to it once.
  std::atomic<bool> wake_pending{false};

  std::unordered_map<uint64_t, Conn> conns;
  uint64_t next_id = 1;

  // Touched by the thread that binds and serves only.
  std::vector<std::thread> workers;
  bool workers_started = false;

  ~Impl() {
    stop_workers();
    if (listener != kNoSocket) net_close(listener);
  }

  // Workers start as requests need them: one when the port is held, and another whenever a
  // request waits with no worker free, up to kWorkers. Starting a thread costs a millisecond or
  // two under Wine, and at start the first request should not wait behind eight of them.
  void start_workers() {
    if (workers_started) return;
    workers.reserve(kWorkers);
    workers.emplace_back([this] { work(); });
    workers_started = true;
  }

  // On the reading thread, when a job waits with no worker free.
  void add_worker() {
    if (workers.size() >= static_cast<size_t>(kWorkers)) return;
    try {
      workers.emplace_back([this] { work(); });
    } catch (...) {
      // The system refused a thread: the workers already running serve on.
    }
  }

  void stop_workers() {
    if (!workers_started) return;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex);
      workers_stop = true;
      jobs.clear();
    }
    jobs_ready.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    workers_started = false;
  }

  // ---- on the workers ----

  void work() {
    while (work_one()) {
    }
  }

  // Whether a request may have left much free memory in the heap: a large body or reply, or a
  // long run (an import, a deletion of many rows).
  static bool large_request(const Job& job, size_t reply_bytes, Clock::time_point started) {
    return job.content_length > kLargeRequest || reply_bytes > kLargeRequest ||
           Clock::now() - started > kLongRequest;
  }

  // Hands free heap pages back once a large request's handler is done and before the last of
  // its reply goes out: by then the handler's values and connections are freed, and a client
  // that reads the process's memory after the reply sees it back where it was.
  static void release_after(Job& job) {
    job.request.body = std::string();
    return_free_memory();
  }

  // One job of the queue; false when the server stops.
  bool work_one() {
    {
      Job job;
      {
        std::unique_lock<std::mutex> lock(jobs_mutex);
        ++idle_workers;
        jobs_ready.wait(lock, [&] { return workers_stop || !jobs.empty(); });
        --idle_workers;
        if (workers_stop) return false;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      const Clock::time_point started = Clock::now();
      Done d;
      d.id = job.id;
      const bool head_only = job.request.method == "HEAD";
      try {
        if (job.guards_only) {
          if (std::optional<Reply> refused = guards(job)) {
            d.bytes = write_reply(*refused, head_only);
          } else if (job.content_length > 0) {
            d.read_body = true;
          } else {
            answer(job, d, handle(job.request), head_only);
          }
        } else {
          answer(job, d, handle(job.request), head_only);
        }
      } catch (const std::exception& e) {
        // Handler failures are answered inside handle(); this is the front's own last resort.
        log_to_disk("blad obslugi " + job.request.method + " " + job.request.path + ": " +
                    e.what());
        d.read_body = false;
        d.failed = d.streamed;
        d.bytes =
            d.failed ? std::string() : write_reply(unexpected(job.request, e.what()), head_only);
      }
      // Most replies fit in the socket's buffer: sent from here, they need no further turn of
      // the reading thread. The reading thread leaves the socket alone until this job is done.
      if (!d.read_body) {
        // A streamed reply did this before its last piece.
        if (!d.streamed && large_request(job, d.bytes.size(), started)) release_after(job);
        while (d.sent < d.bytes.size()) {
          long n = net_send(job.socket, d.bytes.data() + d.sent, d.bytes.size() - d.sent);
          if (n == kNetWouldBlock) break;
          if (n == kNetClosed) {
            d.failed = true;
            break;
          }
          d.sent += static_cast<size_t>(n);
        }
        // Nothing left unread and nothing more arrived: close at once, without a reset.
        if (!d.failed && d.sent == d.bytes.size() && job.consumed_all) {
          char probe[512];
          long n = net_recv(job.socket, probe, sizeof probe);
          if (n == kNetWouldBlock || n == kNetClosed) {
            net_close(job.socket);
            d.closed = true;
          }
        }
      }
      {
        std::lock_guard<std::mutex> lock(done_mutex);
        done.push_back(std::move(d));
      }
      if (!wake_pending.exchange(true)) waker.notify();
    }
    return true;
  }

  // Puts the reply into `d`: ordinary replies as bytes for the sending below, streamed ones are
  // sent from here as the producer writes them.
  void answer(Job& job, Done& d, Reply reply, bool head_only) {
    if (!reply.stream) {
      d.bytes = write_reply(reply, head_only);
      return;
    }
    stream_reply(job, d, reply, head_only);
  }

  // Sends all of `data` on the worker, waiting for the socket when its buffer is full; false
  // when the connection broke, the client read nothing for kWriteStall, or the server stops.
  bool send_blocking(SocketHandle socket, std::string_view data) {
    Clock::time_point stall = Clock::now() + kWriteStall;
    size_t off = 0;
    std::vector<PollEntry> entry(1);
    while (off < data.size()) {
      long n = net_send(socket, data.data() + off, data.size() - off);
      if (n == kNetClosed) return false;
      if (n != kNetWouldBlock) {
        off += static_cast<size_t>(n);
        stall = Clock::now() + kWriteStall;
        continue;
      }
      Clock::time_point now = Clock::now();
      if (now >= stall || stopping.load()) return false;
      // Short waits, so that a stopping server is noticed while a client reads slowly.
      long long left = std::chrono::duration_cast<milliseconds>(stall - now).count();
      entry[0] = PollEntry{socket, false, true};
      if (!net_poll(entry, static_cast<int>(std::min<long long>(left + 1, 250)))) return false;
      if (entry[0].failed && !entry[0].writable) return false;
    }
    return true;
  }

  // A streamed reply. The head goes out with the first full piece, as chunked transfer; a body
  // that stays smaller than one piece is sent as an ordinary reply with its length, so small
  // replies look exactly as before. HEAD runs the producer only to count the bytes.
  void stream_reply(Job& job, Done& d, Reply& reply, bool head_only) {
    unsigned long long counted = 0;
    bool head_sent = false;
    std::string frame;
    BodyWriter writer([&](std::string_view piece) {
      if (head_only) {
        counted += piece.size();
        return !stopping.load();
      }
      frame.clear();
      if (!head_sent) frame = write_reply_head(reply, std::nullopt);
      head_sent = true;
      d.streamed = true;
      append_chunk(frame, piece);
      return send_blocking(job.socket, frame);
    });
    std::optional<Reply> failure;
    try {
      reply.stream(writer);
    } catch (const StreamAborted&) {
      d.failed = true;
    } catch (const HttpError& e) {
      failure = e.reply;
    } catch (const DbError& e) {
      log_to_disk("blad obslugi " + job.request.method + " " + job.request.path + ": " + e.what());
      failure = is_busy(e) ? err_reply("db_busy", 503) : unexpected(job.request, e.what());
    } catch (const std::exception& e) {
      log_to_disk("blad obslugi " + job.request.method + " " + job.request.path + ": " + e.what());
      failure = unexpected(job.request, e.what());
    }
    std::string rest = writer.take_rest();
    reply.stream = nullptr;
    // The producer and what it read are gone now: a reply that went out in pieces was a large
    // one, and its free pages are handed back before the client sees its end.
    if (head_sent || head_only) release_after(job);
    if (d.failed || (failure && head_sent)) {
      // Part of the reply is out: only closing the connection tells the client it is cut short.
      d.failed = true;
    } else if (failure) {
      d.bytes = write_reply(*failure, head_only);
    } else if (head_only) {
      d.bytes = write_reply_head(reply, counted + rest.size());
    } else if (!head_sent) {
      reply.body = std::move(rest);
      d.bytes = write_reply(reply, false);
    } else {
      frame.clear();
      if (!rest.empty()) append_chunk(frame, rest);
      append_chunk(frame, {});
      if (!send_blocking(job.socket, frame)) d.failed = true;
    }
    frame.clear();
    frame.shrink_to_fit();
    rest.clear();
    rest.shrink_to_fit();
  }

  std::optional<Reply> guards(const Job& job) const {
    const Request& req = job.request;
    std::optional<Reply> refused = _host_guard(req, port);
    if (!refused) refused = _access_guard(req);
    if (!refused) refused = _csrf_guard(req);
    // Chunked bodies would need a length limit of their own; the page never sends them.
    if (!refused && job.has_transfer_encoding)
      refused = Reply::error(
          "Chunked request bodies are not accepted; send the body with a Content-Length.", 411);
    // Refused from the declared length at once: the body is never read.
    if (!refused && job.content_length > max_body)
      refused = Reply::error(too_large_text(max_body), 413);
    return refused;
  }

  Reply handle(Request& req) {
    // Bodies nested too deeply are refused by json_body / json_body_lenient, the one way every
    // handler reads its body, before anything recurses over them.
    const std::vector<std::string> parts = split_path(req.path);
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    const CompiledRoute* route = nullptr;
    bool path_known = false;
    for (const CompiledRoute& r : routes) {
      std::vector<std::string> params;
      if (!r.matches(parts, params)) continue;
      path_known = true;
      if (r.method != method) continue;
      route = &r;
      req.path_params = std::move(params);
      break;
    }
    if (!route) {
      if (path_known)
        return refusal(req.path, 405, "Method not allowed: " + req.method + " " + req.path);
      return refusal(req.path, 404, "Not found: " + req.path);
    }
    Reply reply;
    try {
      reply = route->handler(req);
    } catch (const HttpError& e) {
      reply = e.reply;
    } catch (const DbError& e) {
      log_to_disk("blad obslugi " + req.method + " " + req.path + ": " + e.what());
      if (is_busy(e)) return err_reply("db_busy", 503);
      return unexpected(req, e.what());
    } catch (const std::exception& e) {
      log_to_disk("blad obslugi " + req.method + " " + req.path + ": " + e.what());
      return unexpected(req, e.what());
    } catch (...) {
      log_to_disk("blad obslugi " + req.method + " " + req.path + ": unknown error");
      return unexpected(req, "unknown error");
    }
    if (!reply.file_path.empty()) {
      std::string content;
      if (!read_file(reply.file_path, content)) return Reply::text("Not found", 404);
      reply.body = std::move(content);
      reply.file_path.clear();
    }
    return reply;
  }

  static Reply unexpected(const Request& req, const std::string& what) {
    return Reply::error(
        "Unexpected error while handling " + req.path + ": " + what + " (details in pellora.log)",
        500);
  }

  void submit(Job job) {
    bool none_free = false;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex);
      jobs.push_back(std::move(job));
      none_free = jobs.size() > idle_workers;
    }
    jobs_ready.notify_one();
    if (none_free) add_worker();
  }

  // ---- on the reading thread ----

  void close_conn(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    net_close(it->second.socket);
    conns.erase(it);
  }

  void start_reply(Conn& c, std::string bytes) {
    c.state = Conn::State::Write;
    c.out = std::move(bytes);
    c.sent = 0;
    c.in.clear();
    c.in.shrink_to_fit();
    c.deadline = Clock::now() + kWriteStall;
  }

  void accept_all() {
    for (int i = 0; i < 64; ++i) {
      std::string peer;
      SocketHandle s = net_accept(listener, peer);
      if (s == kNoSocket) return;
      if (conns.size() >= max_connections && !evict_oldest_idle()) {
        net_close(s);
        continue;
      }
      Conn c;
      c.socket = s;
      c.peer = std::move(peer);
      c.last_active = Clock::now();
      c.deadline = c.last_active + request_deadline;
      conns.emplace(next_id++, std::move(c));
    }
  }

  // Makes room for a new connection by closing the one that has waited longest without
  // sending anything; connections whose request is being handled or answered are kept.
  bool evict_oldest_idle() {
    auto oldest = conns.end();
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      Conn::State s = it->second.state;
      if (s != Conn::State::Head && s != Conn::State::Body && s != Conn::State::Linger) continue;
      if (oldest == conns.end() || it->second.last_active < oldest->second.last_active) oldest = it;
    }
    if (oldest == conns.end()) return false;
    close_conn(oldest->first);
    return true;
  }

  // Reads what arrived; false when the connection is to be closed.
  bool read_some(Conn& c) {
    char buf[65536];
    for (int round = 0; round < 16; ++round) {
      long n = net_recv(c.socket, buf, sizeof buf);
      if (n == kNetWouldBlock) return true;
      if (n == kNetClosed) return false;
      c.last_active = Clock::now();
      if (c.state == Conn::State::Linger) {
        c.discarded += static_cast<size_t>(n);
        if (c.discarded > kLingerBytes) return false;
      } else {
        c.in.append(buf, static_cast<size_t>(n));
        // A client that sends past its request's end is not waited for beyond it.
        if (c.state == Conn::State::Body && c.in.size() >= c.head_size + c.body_size) return true;
        if (c.state == Conn::State::Head && c.in.size() > MAX_REQUEST_HEAD) return true;
      }
    }
    return true;
  }

  void on_input(uint64_t id, Conn& c) {
    if (c.state == Conn::State::Head) {
      size_t from = c.scanned >= 2 ? c.scanned - 2 : 0;
      c.scanned = c.in.size();
      bool ready = has_head_end(c.in, from) || c.in.size() > MAX_REQUEST_HEAD ||
                   (c.in.size() > MAX_REQUEST_LINE && c.in.find('\n') == std::string::npos);
      if (!ready) return;
      RequestHead head = read_request_head(c.in);
      if (head.state == RequestHead::State::Incomplete) return;
      if (head.state == RequestHead::State::Refused) {
        start_reply(c, write_reply(Reply::error(head.reason, head.status), false));
        return;
      }
      c.head_size = head.size;
      c.body_size = head.content_length;
      c.expect_continue = head.expect_continue;
      c.request = std::move(head.request);
      c.request.remote_addr = c.peer;
      c.head_only = c.request.method == "HEAD";
      c.state = Conn::State::Guards;
      c.consumed_all =
          c.body_size == 0 && !head.has_transfer_encoding && c.in.size() == c.head_size;
      Job job;
      job.id = id;
      job.socket = c.socket;
      job.consumed_all = c.consumed_all;
      job.request = c.request;  // the head only; the body follows once the guards pass
      job.guards_only = true;
      job.content_length = head.content_length;
      job.has_transfer_encoding = head.has_transfer_encoding;
      submit(std::move(job));
      return;
    }
    if (c.state == Conn::State::Body && c.in.size() >= c.head_size + c.body_size) {
      c.consumed_all = c.in.size() == c.head_size + c.body_size;
      // The body is moved rather than copied out: an upload of a hundred megabytes is held once.
      c.in.erase(0, c.head_size);
      c.in.resize(static_cast<size_t>(c.body_size));
      c.request.body = std::move(c.in);
      c.in = std::string();
      c.state = Conn::State::Work;
      Job job;
      job.id = id;
      job.socket = c.socket;
      job.consumed_all = c.consumed_all;
      job.content_length = c.body_size;
      job.request = std::move(c.request);
      submit(std::move(job));
    }
  }

  void on_done(Done& d) {
    auto it = conns.find(d.id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    if (d.closed) {
      conns.erase(it);
      return;
    }
    if (d.failed) {
      close_conn(d.id);
      return;
    }
    if (!d.read_body) {
      start_reply(c, std::move(d.bytes));
      c.sent = d.sent;
      if (!write_some(c)) {
        close_conn(d.id);
        return;
      }
      return;
    }
    c.state = Conn::State::Body;
    c.deadline += std::chrono::seconds(c.body_size / kBodyBytesPerExtraSecond);
    // The guards have checked the declared length against the limit: room for all of it at
    // once, so that the buffer is not copied over and over as it grows.
    c.in.reserve(c.head_size + static_cast<size_t>(c.body_size));
    if (c.expect_continue && c.in.size() < c.head_size + c.body_size) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      // The socket's buffer is empty at this point; a short write means a broken connection.
      if (net_send(c.socket, kContinue.data(), kContinue.size()) !=
          static_cast<long>(kContinue.size())) {
        close_conn(d.id);
        return;
      }
    }
    on_input(d.id, c);
  }

  // False when the connection is to be closed.
  bool write_some(Conn& c) {
    while (c.sent < c.out.size()) {
      long n = net_send(c.socket, c.out.data() + c.sent, c.out.size() - c.sent);
      if (n == kNetWouldBlock) return true;
      if (n == kNetClosed) return false;
      c.sent += static_cast<size_t>(n);
      c.deadline = Clock::now() + kWriteStall;
    }
    net_shutdown_send(c.socket);
    c.out.clear();
    c.out.shrink_to_fit();
    c.state = Conn::State::Linger;
    c.deadline = Clock::now() + kLinger;
    return true;
  }

  void on_deadlines(Clock::time_point now) {
    std::vector<uint64_t> to_close;
    for (auto& [id, c] : conns) {
      if (now < c.deadline) continue;
      switch (c.state) {
        case Conn::State::Head:
        case Conn::State::Body:
          start_reply(c,
                      write_reply(Reply::error("The request was not sent in time.", 408), false));
          break;
        case Conn::State::Write:
        case Conn::State::Linger:
          to_close.push_back(id);
          break;
        default:
          break;  // a worker has it
      }
    }
    for (uint64_t id : to_close) close_conn(id);
  }

  bool serve() {
    start_workers();
    bool ok = true;
    std::vector<PollEntry> entries;
    std::vector<uint64_t> ids;
    while (!stopping.load()) {
      entries.clear();
      ids.clear();
      entries.push_back({listener, true, false});
      entries.push_back({waker.handle(), true, false});
      Clock::time_point now = Clock::now();
      Clock::time_point next = now + milliseconds(1000);
      for (auto& [id, c] : conns) {
        bool reading = c.state == Conn::State::Head || c.state == Conn::State::Body ||
                       c.state == Conn::State::Linger;
        bool writing = c.state == Conn::State::Write;
        if (!reading && !writing) continue;
        entries.push_back({c.socket, reading, writing});
        ids.push_back(id);
        next = std::min(next, c.deadline);
      }
      int timeout =
          static_cast<int>(std::chrono::duration_cast<milliseconds>(next - now).count() + 1);
      if (!net_poll(entries, std::max(timeout, 0))) {
        ok = false;
        break;
      }
      for (size_t i = 0; i < ids.size(); ++i) {
        const PollEntry& e = entries[i + 2];
        if (!e.readable && !e.writable && !e.failed) continue;
        auto it = conns.find(ids[i]);
        if (it == conns.end()) continue;
        Conn& c = it->second;
        bool keep = c.state == Conn::State::Write ? write_some(c) : read_some(c);
        if (!keep) {
          close_conn(ids[i]);
          continue;
        }
        if (c.state == Conn::State::Head || c.state == Conn::State::Body) on_input(ids[i], c);
      }
      if (entries[1].readable) {
        // Drained before the flag clears: a wake-up sent after this point is seen next turn.
        waker.drain();
        wake_pending.store(false);
        std::vector<Done> finished;
        {
          std::lock_guard<std::mutex> lock(done_mutex);
          finished.swap(done);
        }
        for (Done& d : finished) on_done(d);
      }
      if (entries[0].readable) accept_all();
      on_deadlines(Clock::now());
    }
    stop_workers();
    // Sockets the workers closed themselves are not closed again.
    for (const Done& d : done)
      if (d.closed) conns.erase(d.id);
    done.clear();
    for (auto& [id, c] : conns) net_close(c.socket);
    conns.clear();
    net_close(listener);
    listener = kNoSocket;
    return ok;
  }
};

HttpServer::HttpServer(const std::vector<Route>& routes, size_t max_body)
    : impl_(std::make_unique<Impl>()) {
  // Requests of hundreds of megabytes would otherwise leave much of their memory with the
  // workers that ran them.
  keep_free_memory_small();
  impl_->max_body = max_body;
  if (size_t n = g_max_connections.load()) impl_->max_connections = n;
  if (int ms = g_request_deadline_ms.load()) impl_->request_deadline = milliseconds(ms);
  for (const Route& r : routes) impl_->routes.push_back({r.method, split_path(r.path), r.handler});
}

HttpServer::~HttpServer() = default;

bool HttpServer::bind(const std::string& host, int port, std::string& error) {
  if (!impl_->waker.ok()) {
    error = "cannot create the server's wake-up channel";
    return false;
  }
  int bound = 0;
  SocketHandle s = net_listen(host, port, kListenQueue, bound, error);
  if (s == kNoSocket) return false;
  impl_->listener = s;
  impl_->port = port_ = bound;
  try {
    impl_->start_workers();
  } catch (...) {
    // Tried again when serving begins, where a failure ends the server.
  }
  return true;
}

bool HttpServer::listen() {
  if (impl_->listener == kNoSocket) return false;
  return impl_->serve();
}

void HttpServer::stop() {
  impl_->stopping.store(true);
  impl_->waker.notify();
}

std::string HttpServer::kind_name() {
  return "Pellora HTTP (petla zdarzen, " + std::to_string(kWorkers) + " watkow)";
}

}  // namespace pellora
