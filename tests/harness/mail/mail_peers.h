// Real mail servers for the tests, run as the test's own processes on loopback: Dovecot (IMAP
// over TLS, LMTP delivery, SASL for Postfix) and Postfix (SMTP listeners with and without
// STARTTLS, AUTH and trusted certificates), with a test CA made by openssl at start.
// One MailPeers per test; everything it starts is stopped and removed when it goes away.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/loopback.h"
#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace pellora::test {

namespace mail_detail {

inline std::string read_file(const std::string& path) {
  // A file under /proc vanishes when its process ends, even half-way through the read (the
  // library then throws "No such process"): that reads as nothing.
  try {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  } catch (const std::ios_base::failure&) {
    return std::string();
  }
}

inline void write_file(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::filesystem::rename(tmp, path);
}

// Runs a program to completion; its output goes to `log`. Returns the exit status.
inline int run(const std::vector<std::string>& argv, const std::string& log) {
  return run_program(argv, log);
}

// Starts a long-running server; it gets SIGTERM should the test process die first.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline bool alive(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// Stops a server and waits for it, first politely, then for good.
inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Children the servers left behind become ours (we are their subreaper): end and reap them.
inline void reap_orphans() {
  for (int round = 0; round < 200; ++round) {
    std::vector<pid_t> mine;
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        if (ppid == getpid()) mine.push_back(pid);
      }
      closedir(d);
    }
    bool any = false;
    for (pid_t pid : mine) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == 0) {
        any = true;
        if (round > 40) kill(pid, round > 120 ? SIGKILL : SIGTERM);
      }
    }
    if (!any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

inline int free_port() { return free_loopback_port(SOCK_STREAM); }

inline bool port_answers(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

inline size_t collect(char* data, size_t size, size_t n, void* userp) {
  static_cast<std::string*>(userp)->append(data, size * n);
  return size * n;
}

struct UploadSrc {
  const std::string* data;
  size_t pos = 0;
};
inline size_t feed(char* buf, size_t size, size_t n, void* userp) {
  auto* u = static_cast<UploadSrc*>(userp);
  size_t k = std::min(size * n, u->data->size() - u->pos);
  std::memcpy(buf, u->data->data() + u->pos, k);
  u->pos += k;
  return k;
}

}  // namespace mail_detail

struct PeerOptions {
  // Also listen with implicit TLS on 127.0.0.1:465, the one port that means implicit TLS to the
  // program. Tests that ask for it take a machine-wide file lock, so they run one at a time.
  bool implicit_tls_465 = false;
  // The SASL mechanisms Dovecot offers, to IMAP clients and through Postfix to SMTP clients.
  // Company servers often offer GSSAPI or NTLM besides PLAIN, which need more than a password.
  std::string auth_mechanisms = "plain login cram-md5";
  // More capabilities the IMAP greeting announces, e.g. "AUTH=NTLM": this Dovecot has no NTLM
  // of its own, so it announces it and then refuses AUTHENTICATE NTLM, as a server whose NTLM
  // the client cannot use would.
  std::string extra_imap_capabilities;
  // Accounts that keep copies of what they send: Postfix copies every message an account
  // submits to "<local>+<folder>@test.example" (sender_bcc_maps), and Dovecot's LMTP files that
  // copy in the folder of the sender's own mailbox (lmtp_save_to_detail_mailbox), as a provider
  // that keeps copies of submitted mail does. Local part -> folder name (letters and digits).
  std::map<std::string, std::string> sent_copies;
  // A folder that Dovecot marks \Sent (RFC 6154) in every mailbox where it exists; empty: none.
  std::string special_use_sent;
  // Dovecot writes what every IMAP client sent after login to files (imap_client_commands()).
  bool imap_rawlog = false;
  // Entries of an access table Postfix checks at RCPT, one "address action" per line, e.g.
  // "gone@test.example 550 5.1.1 User unknown", which Postfix answers as
  // "550 5.1.1 <gone@test.example>: Recipient address rejected: User unknown". Empty: no check.
  std::string recipient_access;
  // A policy service Postfix asks after the final dot of every message, before it answers it
  // ("inet:127.0.0.1:PORT", see smtp_faults.h): a test can hold that answer. Empty: none.
  std::string end_of_data_policy;
};

class MailPeers {
 public:
  static constexpr const char* kDomain = "test.example";

  explicit MailPeers(const PeerOptions& options = {}) : options_(options) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    chmod(dir_.path().c_str(), 0755);
    if (options_.implicit_tls_465) take_port_465();
    make_certificates();
    std::string last;
    {
      // A port is picked free and only bound later by the server: tests starting their servers
      // at the same moment in other processes could pick the same one, and a server that could
      // not bind would then look ready through the other test's server. Picking and binding are
      // one step across the machine.
      StartLock starting;
      for (int attempt = 0; attempt < 3; ++attempt) {
        pick_ports();
        try {
          start_dovecot();
          start_postfix();
          return;
        } catch (const std::exception& e) {
          last = e.what();
          shutdown();
        }
      }
    }
    release_port_465();
    throw std::runtime_error("mail servers did not start: " + last);
  }

  ~MailPeers() {
    shutdown();
    release_port_465();
  }
  MailPeers(const MailPeers&) = delete;
  MailPeers& operator=(const MailPeers&) = delete;

  std::string address(const std::string& local) const { return local + "@" + kDomain; }

  // A mailbox with a password; quota_bytes > 0 makes a mailbox that is always full.
  void add_user(const std::string& local, const std::string& password, long quota_bytes = 0) {
    std::string line = address(local) + ":{PLAIN}" + password + "::::::";
    if (quota_bytes > 0) line += "userdb_quota_rule=*:storage=" + std::to_string(quota_bytes) + "B";
    users_ += line + "\n";
    mail_detail::write_file(dir_.file("dovecot/passwd"), users_);
  }

  const std::string& ca_file() const { return ca_file_; }
  // A CA that signed none of the servers' certificates.
  const std::string& other_ca_file() const { return other_ca_file_; }

  int imaps_port() const { return ports_.at("imaps"); }
  int smtp_starttls_port() const { return ports_.at("starttls"); }
  int smtp_no_starttls_port() const { return ports_.at("plain"); }
  int smtp_no_auth_port() const { return ports_.at("noauth"); }
  int smtp_untrusted_port() const { return ports_.at("untrusted"); }
  int smtp_wrong_name_port() const { return ports_.at("wrongname"); }

  // Postfix's own log (SASL method, delivery status of every message).
  std::string maillog() const { return mail_detail::read_file(dir_.file("postfix/maillog")); }
  // The command counts of every finished client session on the port without AUTH, one line
  // each, as Postfix logs them at the end ("ehlo=2 starttls=1 quit=1 commands=4").
  std::vector<std::string> no_auth_sessions() const {
    std::vector<std::string> out;
    std::istringstream in(maillog());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("postfix/noauth/smtpd[") == std::string::npos) continue;
      size_t p = line.find("disconnect from ");
      if (p == std::string::npos) continue;
      size_t counts = line.find(' ', line.find(']', p));
      // The start-up probes only connect; they are no client's session.
      if (counts == std::string::npos || line.find("ehlo=", counts) == std::string::npos) continue;
      out.push_back(line.substr(counts + 1));
    }
    return out;
  }

  // Dovecot's log: one line per IMAP session at its end, with counts of headers and bodies read.
  std::string dovecot_log() const {
    return mail_detail::read_file(dir_.file("dovecot/dovecot.log"));
  }

  // Hands a message to Postfix as any mail client would (STARTTLS, AUTH), for the program to
  // find in a mailbox later. Returns "" or the failure.
  std::string submit(const std::string& user, const std::string& password,
                     const std::string& recipient, const std::string& raw) const {
    CURL* c = curl_easy_init();
    std::string url = "smtp://127.0.0.1:" + std::to_string(smtp_starttls_port()) + "/test-client";
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + recipient + ">").c_str());
    std::string from = "<" + user + ">";
    mail_detail::UploadSrc src{&raw};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    // PLAIN whatever else is offered: libcurl would try GSSAPI or NTLM first and stop there.
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, mail_detail::feed);
    curl_easy_setopt(c, CURLOPT_READDATA, &src);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    return rc == CURLE_OK ? std::string() : curl_easy_strerror(rc);
  }

  // Message sequence numbers of the INBOX (empty when the login fails).
  std::vector<int> message_numbers(const std::string& user, const std::string& password) const {
    std::string out = imap(user, password, "/INBOX", "SEARCH ALL");
    std::vector<int> nums;
    size_t p = out.find("* SEARCH");
    if (p == std::string::npos) return nums;
    std::istringstream in(out.substr(p + 8, out.find("\r\n", p) - p - 8));
    int n;
    while (in >> n) nums.push_back(n);
    return nums;
  }

  // Flag lists of the INBOX messages in order, e.g. "\Seen \Recent"; looking sets nothing.
  std::vector<std::string> flags(const std::string& user, const std::string& password) const {
    std::vector<std::string> out;
    std::string text = imap(user, password, "/INBOX", "FETCH 1:* (FLAGS)");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      size_t f = line.find("FLAGS (");
      if (line.rfind("* ", 0) != 0 || f == std::string::npos) continue;
      out.push_back(line.substr(f + 7, line.find(')', f) - f - 7));
    }
    return out;
  }

  // Every INBOX message, whole, in order (reading marks them seen, so look at flags first).
  std::vector<std::string> messages(const std::string& user, const std::string& password) const {
    std::vector<std::string> out;
    for (int n : message_numbers(user, password))
      out.push_back(imap(user, password, "/INBOX;MAILINDEX=" + std::to_string(n), ""));
    return out;
  }

  // Polls (bounded) until the INBOX holds at least `count` messages.
  bool wait_for_messages(const std::string& user, const std::string& password, size_t count,
                         double seconds = 20) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (message_numbers(user, password).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Polls (bounded) until Dovecot accepts this login (SASL PLAIN): it looks at a changed
  // password file at most once a second, so a mailbox added just now may not be known yet.
  bool wait_for_login(const std::string& user, const std::string& password,
                      double seconds = 20) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (login_works(user, password)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // Creates a folder in a mailbox (its name as IMAP writes it, modified UTF-7); "" or the answer.
  std::string create_folder(const std::string& user, const std::string& password,
                            const std::string& folder) const {
    CURLcode rc = CURLE_OK;
    imap(user, password, "/", "CREATE \"" + folder + "\"", &rc);
    return rc == CURLE_OK ? std::string() : curl_easy_strerror(rc);
  }

  // Puts a message into a folder over IMAP (APPEND), as a mail client that keeps copies does.
  // Returns "" or the failure.
  std::string append(const std::string& user, const std::string& password,
                     const std::string& folder, const std::string& raw) const {
    CURL* c = curl_easy_init();
    std::string escaped;
    for (unsigned char ch : folder) {
      if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_') {
        escaped += static_cast<char>(ch);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", ch);
        escaped += hex;
      }
    }
    std::string url = "imaps://127.0.0.1:" + std::to_string(imaps_port()) + "/" + escaped;
    mail_detail::UploadSrc src{&raw};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(raw.size()));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, mail_detail::feed);
    curl_easy_setopt(c, CURLOPT_READDATA, &src);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return rc == CURLE_OK ? std::string() : curl_easy_strerror(rc);
  }

  // How many messages a folder holds (-1 when it cannot be opened).
  long folder_size(const std::string& user, const std::string& password,
                   const std::string& folder) const {
    // STATUS, so that the test's own look is not taken for the program's EXAMINE.
    std::string out = imap(user, password, "/", "STATUS \"" + folder + "\" (MESSAGES)");
    size_t p = out.find("(MESSAGES ");
    return p == std::string::npos ? -1 : std::atol(out.c_str() + p + 10);
  }

  // Polls (bounded) until a folder holds at least `count` messages.
  bool wait_for_folder(const std::string& user, const std::string& password,
                       const std::string& folder, long count, double seconds = 20) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (folder_size(user, password, folder) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // With imap_rawlog: everything IMAP clients sent after their login, all sessions together.
  std::string imap_client_commands() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("rawlog"), ec))
      if (e.path().extension() == ".in") out += mail_detail::read_file(e.path().string());
    return out;
  }

  const TempDir& dir() const { return dir_; }

 private:
  bool login_works(const std::string& user, const std::string& password) const {
    CURL* c = curl_easy_init();
    std::string url = "imaps://127.0.0.1:" + std::to_string(imaps_port()) + "/";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return rc == CURLE_OK;
  }

  std::string imap(const std::string& user, const std::string& password, const std::string& path,
                   const std::string& custom, CURLcode* result = nullptr) const {
    CURL* c = curl_easy_init();
    std::string url = "imaps://127.0.0.1:" + std::to_string(imaps_port()) + path;
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    if (!custom.empty()) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, custom.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, mail_detail::collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    CURLcode rc = curl_easy_perform(c);
    if (result) *result = rc;
    curl_easy_cleanup(c);
    return body;
  }

  void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (mail_detail::run(argv, dir_.file("openssl.log")) != 0)
      throw std::runtime_error("openssl failed: " +
                               mail_detail::read_file(dir_.file("openssl.log")));
  }

  // A CA, and a leaf certificate it signs for the given subject alternative names.
  void make_ca(const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", dir_.file(name + ".key"), "-out", dir_.file(name + ".pem"), "-days", "2",
             "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
  }
  void make_leaf(const std::string& name, const std::string& ca, const std::string& cn,
                 const std::string& san) {
    std::string ext = dir_.file(name + ".ext");
    mail_detail::write_file(ext, "subjectAltName=" + san +
                                     "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", dir_.file(name + ".key"), "-out", dir_.file(name + ".csr"), "-subj",
             "/CN=" + cn});
    openssl({"x509", "-req", "-in", dir_.file(name + ".csr"), "-CA", dir_.file(ca + ".pem"),
             "-CAkey", dir_.file(ca + ".key"), "-CAcreateserial", "-out", dir_.file(name + ".pem"),
             "-days", "2", "-extfile", ext});
    // Postfix wants the key first in a chain file.
    mail_detail::write_file(dir_.file(name + "_chain.pem"),
                            mail_detail::read_file(dir_.file(name + ".key")) +
                                mail_detail::read_file(dir_.file(name + ".pem")));
    chmod(dir_.file(name + ".key").c_str(), 0644);
    chmod(dir_.file(name + "_chain.pem").c_str(), 0644);
  }

  void make_certificates() {
    make_ca("test-ca");
    make_ca("other-ca");
    make_leaf("server", "test-ca", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
    make_leaf("wrongname", "test-ca", "wrong-name.invalid", "DNS:wrong-name.invalid");
    make_leaf("untrusted", "other-ca", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
    ca_file_ = dir_.file("test-ca.pem");
    other_ca_file_ = dir_.file("other-ca.pem");
  }

  void pick_ports() {
    ports_.clear();
    for (const char* name : {"imaps", "starttls", "plain", "noauth", "untrusted", "wrongname"}) {
      int p;
      do {
        p = mail_detail::free_port();
      } while ([&] {
        for (auto& [k, v] : ports_)
          if (v == p) return true;
        return false;
      }());
      ports_[name] = p;
    }
  }

  void wait_ready(pid_t pid, const std::vector<int>& ports, const std::string& log,
                  const std::string& socket_file = "") {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (!mail_detail::alive(pid))
        throw std::runtime_error("server exited: " + mail_detail::read_file(log));
      bool all = socket_file.empty() || std::filesystem::exists(socket_file);
      for (int p : ports) all = all && mail_detail::port_answers(p);
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("server not ready in time: " + mail_detail::read_file(log));
  }

  void start_dovecot() {
    const std::string d = dir_.file("dovecot");
    std::filesystem::create_directories(d + "/base");
    std::filesystem::create_directories(d + "/state");
    std::filesystem::create_directories(dir_.file("mail"));
    passwd* mail = getpwnam("mail");
    if (!mail) throw std::runtime_error("no 'mail' system user for the mailboxes");
    chown(dir_.file("mail").c_str(), mail->pw_uid, mail->pw_gid);
    if (users_.empty()) mail_detail::write_file(d + "/passwd", "");
    const std::string base = d + "/base";
    std::ostringstream conf;
    conf << "base_dir = " << base << "\n"
         << "state_dir = " << d << "/state\n"
         << "instance_name = pellora-test-" << getpid() << "-" << ports_["imaps"] << "\n"
         << "protocols = imap lmtp\n"
         << "listen = 127.0.0.1\n"
         << "log_path = " << d << "/dovecot.log\n"
         << "ssl = required\n"
         << "ssl_cert = <" << dir_.file("server.pem") << "\n"
         << "ssl_key = <" << dir_.file("server.key") << "\n"
         << "auth_mechanisms = " << options_.auth_mechanisms << "\n"
         << (options_.extra_imap_capabilities.empty()
                 ? std::string()
                 : "imap_capability = +" + options_.extra_imap_capabilities + "\n")
         << "first_valid_uid = " << mail->pw_uid << "\n"
         << "first_valid_gid = " << mail->pw_gid << "\n"
         << "mail_location = maildir:" << dir_.file("mail") << "/%n\n"
         << "default_internal_user = dovecot\n"
         << "default_login_user = dovenull\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d
         << "/passwd\n}\n"
         << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << d << "/passwd\n"
         << "  default_fields = uid=mail gid=mail home=" << dir_.file("mail") << "/%n\n}\n"
         << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
         << "  inet_listener imaps {\n    port = " << ports_["imaps"] << "\n    ssl = yes\n  }\n}\n"
         << "service lmtp {\n  unix_listener lmtp {\n    mode = 0666\n  }\n}\n"
         << "service auth {\n  unix_listener auth-postfix {\n    mode = 0666\n  }\n}\n"
         << "protocol lmtp {\n  mail_plugins = $mail_plugins quota\n}\n"
         << "plugin {\n  quota = count:User quota\n  quota_vsizes = yes\n}\n";
    if (!options_.special_use_sent.empty())
      conf << "namespace inbox {\n  inbox = yes\n  mailbox " << options_.special_use_sent
           << " {\n    special_use = \\Sent\n  }\n}\n";
    if (!options_.sent_copies.empty())
      conf << "recipient_delimiter = +\nlmtp_save_to_detail_mailbox = yes\n"
           << "lda_mailbox_autocreate = yes\n";
    if (options_.imap_rawlog) {
      std::filesystem::create_directories(dir_.file("rawlog"));
      chown(dir_.file("rawlog").c_str(), mail->pw_uid, mail->pw_gid);
      conf << "protocol imap {\n  rawlog_dir = " << dir_.file("rawlog") << "\n}\n";
    }
    mail_detail::write_file(d + "/dovecot.conf", conf.str());
    dovecot_ = mail_detail::spawn({"/usr/sbin/dovecot", "-F", "-c", d + "/dovecot.conf"},
                                  d + "/stderr.log");
    wait_ready(dovecot_, {ports_["imaps"]}, d + "/stderr.log", base + "/auth-postfix");
  }

  void start_postfix() {
    const std::string p = dir_.file("postfix");
    std::filesystem::create_directories(p + "/conf");
    std::filesystem::create_directories(p + "/queue");
    std::filesystem::create_directories(p + "/data");
    passwd* pf = getpwnam("postfix");
    if (!pf) throw std::runtime_error("no 'postfix' system user");
    chown((p + "/data").c_str(), pf->pw_uid, pf->pw_gid);
    const std::string base = dir_.file("dovecot/base");
    std::ostringstream main;
    main << "compatibility_level = 3.6\n"
         << "config_directory = " << p << "/conf\n"
         << "queue_directory = " << p << "/queue\n"
         << "data_directory = " << p << "/data\n"
         << "mail_owner = postfix\nsetgid_group = postdrop\n"
         << "myhostname = mx.test.example\nmydomain = test.example\nmyorigin = test.example\n"
         << "mydestination =\ninet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
         << "maillog_file_prefixes = " << dir_.path() << "\n"
         << "maillog_file = " << p << "/maillog\n"
         << "alias_maps =\nalias_database =\nlocal_recipient_maps =\nrelayhost =\n"
         << "mynetworks = 127.0.0.0/8\n"
         << "virtual_mailbox_domains = test.example\nvirtual_mailbox_maps =\n"
         << "virtual_transport = lmtp:unix:" << base
         << "/lmtp\n"
         // Unknown recipients are accepted and then bounced by the LMTP delivery, so that a real
         // delivery-status report comes back to the sender.
         << "smtpd_reject_unlisted_recipient = no\n"
         << "smtpd_sasl_type = dovecot\nsmtpd_sasl_path = " << base << "/auth-postfix\n"
         << "smtpd_sasl_auth_enable = yes\n"
         << "smtpd_tls_chain_files = " << dir_.file("server_chain.pem") << "\n"
         << "smtpd_tls_security_level = may\nsmtpd_tls_auth_only = yes\n"
         << "smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination\n"
         << "smtp_dns_support_level = disabled\nlmtp_host_lookup = native\n"
         << "shlib_directory = /usr/lib/postfix\ndaemon_directory = /usr/lib/postfix/sbin\n"
         << "command_directory = /usr/sbin\nmeta_directory = /etc/postfix\n"
         << "delay_warning_time = 0\nbiff = no\n";
    if (!options_.sent_copies.empty()) {
      std::string map;
      for (const auto& [local, folder] : options_.sent_copies)
        map += address(local) + " " + local + "+" + folder + "@" + kDomain + "\n";
      mail_detail::write_file(p + "/conf/sender_bcc", map);
      main << "sender_bcc_maps = texthash:" << p << "/conf/sender_bcc\n";
    }
    if (!options_.recipient_access.empty()) {
      // texthash: read as plain text when the server starts, no postmap needed.
      mail_detail::write_file(p + "/conf/recipient_access", options_.recipient_access + "\n");
      main << "smtpd_recipient_restrictions = check_recipient_access texthash:" << p
           << "/conf/recipient_access\n";
    }
    if (!options_.end_of_data_policy.empty())
      main << "smtpd_end_of_data_restrictions = check_policy_service "
           << options_.end_of_data_policy << "\n";
    mail_detail::write_file(p + "/conf/main.cf", main.str());

    auto listener = [](int port, const std::vector<std::string>& opts) {
      std::string s = "127.0.0.1:" + std::to_string(port) + " inet n - n - - smtpd\n";
      for (const std::string& o : opts) s += "  -o " + o + "\n";
      return s;
    };
    std::string master;
    master += listener(ports_["starttls"], {"smtpd_tls_security_level=encrypt"});
    master += listener(ports_["plain"], {"smtpd_tls_security_level=none"});
    // Its own log name, so that its sessions can be told apart in the shared log.
    master +=
        listener(ports_["noauth"], {"smtpd_tls_security_level=encrypt", "smtpd_sasl_auth_enable=no",
                                    "syslog_name=postfix/noauth"});
    master += listener(ports_["untrusted"],
                       {"smtpd_tls_security_level=encrypt",
                        "smtpd_tls_chain_files=" + dir_.file("untrusted_chain.pem")});
    master += listener(ports_["wrongname"],
                       {"smtpd_tls_security_level=encrypt",
                        "smtpd_tls_chain_files=" + dir_.file("wrongname_chain.pem")});
    if (options_.implicit_tls_465)
      master += listener(465, {"smtpd_tls_wrappermode=yes", "smtpd_tls_security_level=encrypt"});
    for (const char* svc : {"pickup unix n - n 60 1 pickup",
                            "cleanup unix n - n - 0 cleanup",
                            "qmgr unix n - n 300 1 qmgr",
                            "tlsmgr unix - - n 1000? 1 tlsmgr",
                            "rewrite unix - - n - - trivial-rewrite",
                            "bounce unix - - n - 0 bounce",
                            "defer unix - - n - 0 bounce",
                            "trace unix - - n - 0 bounce",
                            "verify unix - - n - 1 verify",
                            "flush unix n - n 1000? 0 flush",
                            "proxymap unix - - n - - proxymap",
                            "smtp unix - - n - - smtp",
                            "relay unix - - n - - smtp",
                            "showq unix n - n - - showq",
                            "error unix - - n - - error",
                            "retry unix - - n - - error",
                            "discard unix - - n - - discard",
                            "lmtp unix - - n - - lmtp",
                            "anvil unix - - n - 1 anvil",
                            "scache unix - - n - 1 scache",
                            "postlog unix-dgram n - n - 1 postlogd"})
      master += std::string(svc) + "\n";
    mail_detail::write_file(p + "/conf/master.cf", master);

    // `postfix check` creates the queue directories with their owners.
    if (mail_detail::run({"/usr/sbin/postfix", "-c", p + "/conf", "check"}, p + "/stderr.log") != 0)
      throw std::runtime_error("postfix check failed: " +
                               mail_detail::read_file(p + "/stderr.log"));
    std::vector<int> ports = {ports_["starttls"], ports_["plain"], ports_["noauth"],
                              ports_["untrusted"], ports_["wrongname"]};
    if (options_.implicit_tls_465) ports.push_back(465);
    // -e: the master ends by itself after a while even if nobody stops it.
    postfix_ = mail_detail::spawn({"/usr/lib/postfix/sbin/master", "-c", p + "/conf", "-e", "900"},
                                  p + "/stderr.log");
    wait_ready(postfix_, ports, p + "/stderr.log");
  }

  void shutdown() {
    mail_detail::stop(postfix_);
    postfix_ = -1;
    mail_detail::stop(dovecot_);
    dovecot_ = -1;
    mail_detail::reap_orphans();
  }

  // Held while one set of servers picks its ports and binds them (bounded wait).
  struct StartLock {
    int fd = -1;
    StartLock() {
      fd = ::open("/tmp/pellora-test-mail-start.lock", O_RDWR | O_CREAT, 0666);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
      while (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > until)
          throw std::runtime_error("other tests' mail servers kept starting for 300 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ~StartLock() {
      if (fd >= 0) {
        flock(fd, LOCK_UN);
        ::close(fd);
      }
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;
  };

  void take_port_465() {
    lock_fd_ = ::open("/tmp/pellora-test-port-465.lock", O_RDWR | O_CREAT, 0666);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() > until)
        throw std::runtime_error("port 465 stayed taken by another test");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void release_port_465() {
    if (lock_fd_ >= 0) {
      flock(lock_fd_, LOCK_UN);
      ::close(lock_fd_);
      lock_fd_ = -1;
    }
  }

  PeerOptions options_;
  TempDir dir_;
  std::map<std::string, int> ports_;
  std::string users_;
  std::string ca_file_, other_ca_file_;
  pid_t dovecot_ = -1, postfix_ = -1;
  int lock_fd_ = -1;
};

}  // namespace pellora::test
