// A real DNS server for tests and benchmarks: dnsmasq on 127.0.0.1 with a port picked here,
// answering only from the records it is given (no upstream, no hosts file), authoritative for
// the zones named, so unknown names in them are NXDOMAIN and names without the asked records
// are NODATA. Can be paused (stops answering), resumed and stopped. One owner thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/dns.h"
#include "harness/loopback.h"

extern char** environ;

namespace pellora::test {

struct DnsmasqConfig {
  std::vector<std::string> zones;  // answered from local data only ("pl" makes every .pl local)
  std::vector<std::pair<std::string, std::string>> hosts;  // name -> IPv4 or IPv6 address
  std::vector<std::pair<std::string, std::string>> mx;     // name -> mail exchanger host
  std::vector<std::pair<std::string, std::string>> txt;    // name -> text (a name w/o A)
  std::string hosts_file;  // optional extra hosts file (many names at once)
};

inline const char* dnsmasq_binary() {
  for (const char* p : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq"})
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

class Dnsmasq {
 public:
  // Starts the server and waits until it answers; throws when it cannot be started.
  Dnsmasq(const DnsmasqConfig& cfg, const std::string& log_path) {
    const char* bin = dnsmasq_binary();
    if (!bin) throw std::runtime_error("dnsmasq is not installed (Debian package dnsmasq-base)");
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = free_loopback_port(SOCK_DGRAM);
      std::vector<std::string> args = {bin, "--keep-in-foreground", "--conf-file=/dev/null",
                                       "--no-resolv", "--no-hosts", "--no-poll",
                                       "--bind-interfaces", "--listen-address=127.0.0.1",
                                       "--port=" + std::to_string(port_),
                                       "--pid-file=", "--log-facility=" + log_path, "--log-queries",
                                       // answers the readiness probe below with NXDOMAIN
                                       "--local=/probe/"};
      // As root it would switch to "nobody", who may not read the test's files.
      if (geteuid() == 0) args.push_back("--user=root");
      for (const auto& z : cfg.zones) args.push_back("--local=/" + z + "/");
      for (const auto& [name, ip] : cfg.hosts) args.push_back("--host-record=" + name + "," + ip);
      for (const auto& [name, host] : cfg.mx)
        args.push_back("--mx-host=" + name + "," + host + ",10");
      for (const auto& [name, text] : cfg.txt) args.push_back("--txt-record=" + name + "," + text);
      if (!cfg.hosts_file.empty()) args.push_back("--addn-hosts=" + cfg.hosts_file);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawn(&pid, bin, nullptr, nullptr, argv.data(), environ) != 0) continue;
      pid_ = pid;
      if (!wait_ready()) stop();
    }
    if (pid_ <= 0) throw std::runtime_error("dnsmasq did not start; see " + log_path);
  }
  ~Dnsmasq() { stop(); }
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;

  int port() const { return port_; }
  DnsServer server(int timeout_s = 1, int attempts = 1) const {
    return DnsServer{"127.0.0.1", port_, timeout_s, attempts};
  }
  // The server keeps its socket but answers nothing (as a resolver that hangs).
  void pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool wait_ready() {
    auto probe = make_server_resolver(DnsServer{"127.0.0.1", port_, 1, 1});
    for (int i = 0; i < 50; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      // Any definite answer (even "no such name") means the server is up.
      if (probe->addresses("ready.probe").status != DnsStatus::Failed) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace pellora::test
