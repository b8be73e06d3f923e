// Fuzz target: the program's own IMAP response reader (lines, literals, SEARCH and FETCH
// answers), fed by a TLS server on loopback that plays the input as the mail server's replies.
// Input: the replies to SELECT, UID SEARCH, UID FETCH, UID STORE and LOGOUT in that order,
// separated by "\r\n.\r\n"; "{TAG}" in a reply becomes the tag of the command it answers, and
// every reply is followed by the tagged OK. Greeting, CAPABILITY and LOGIN are answered plainly
// (libcurl reads the greeting and CAPABILITY; the LOGIN answer is always a plain OK).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "fuzz/targets/common.h"
#include "mail/inbox.h"

namespace pellora::fuzz {

// A self-signed certificate for 127.0.0.1 made once per process, the listening socket and the
// TLS context.
struct ImapStage {
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  std::string ca_file;

  ImapStage() {
    use_private_folder();
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    ca_file = locations().DATA_DIR + "/imap-ca.pem";
    FILE* f = std::fopen(ca_file.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);

    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listener, 4);
    // accept() gives up too, should the client never come.
    timeval tv{5, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
};

inline ImapStage& imap_stage() {
  static ImapStage* stage = new ImapStage();  // lives as long as the process
  return *stage;
}

inline std::vector<std::string> imap_replies(const std::string& input) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t sep = input.find("\r\n.\r\n", start);
    out.push_back(input.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) return out;
    start = sep + 5;
  }
}

// Serves one connection with the scripted replies; ends when the client goes away.
inline void imap_serve(SSL_CTX* ctx, int listener, std::vector<std::string> replies) {
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  auto say = [&](const std::string& s) {
    return s.empty() || SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0;
  };
  if (SSL_accept(ssl) == 1 && say("* OK IMAP4rev1 ready\r\n")) {
    size_t next = 0;
    std::string in;
    char buf[4096];
    for (;;) {
      size_t eol = in.find("\r\n");
      if (eol == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        continue;
      }
      std::string line = in.substr(0, eol);
      in.erase(0, eol + 2);
      std::string tag = line.substr(0, line.find(' '));
      std::string verb = line.size() > tag.size() ? line.substr(tag.size() + 1) : "";
      std::string reply;
      if (verb.rfind("CAPABILITY", 0) == 0) {
        reply = "* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n";
      } else if (verb.rfind("LOGIN", 0) == 0) {
        reply = tag + " OK logged in\r\n";
      } else {
        if (next < replies.size()) {
          std::string r = replies[next++];
          for (size_t p; (p = r.find("{TAG}")) != std::string::npos;) r.replace(p, 5, tag);
          // The tagged OK starts a line of its own.
          if (!r.empty() && (r.size() < 2 || r.compare(r.size() - 2, 2, "\r\n") != 0)) r += "\r\n";
          reply = r;
        }
        reply += tag + " OK done\r\n";
      }
      if (!say(reply)) break;
    }
  }
  SSL_free(ssl);
  ::close(fd);
}

inline std::string imap_one(const uint8_t* data, size_t size) {
  ImapStage& stage = imap_stage();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::thread server(imap_serve, stage.ctx, stage.listener, imap_replies(input));
  std::string problem;
  {
    MailOptions options;
    options.ca_file = stage.ca_file;
    // A reply that announces more bytes than it sends waits this long, not the usual 20 s.
    options.timeout_s = 1;
    std::string error;
    auto session =
        ImapSession::open("127.0.0.1", stage.port, "uzytkownik", "haslo", options, error);
    if (!session) {
      problem = "the scripted server's login failed: " + error;
    } else {
      session->select("INBOX");
      std::vector<long long> uids;
      if (session->uid_search("SINCE 01-Jan-2026", uids)) {
        for (size_t i = 0; i < uids.size(); ++i) {
          if (uids[i] < 0) problem = "a negative UID";
          if (i > 0 && uids[i] <= uids[i - 1]) problem = "UIDs not sorted and distinct";
        }
      }
      if (uids.size() > 1000) uids.resize(1000);
      if (uids.empty()) uids = {1, 2, 3};
      std::vector<ImapSession::Fetched> fetched;
      if (session->uid_fetch_peek(uids, "HEADER.FIELDS (FROM SUBJECT)", fetched)) {
        for (const auto& f : fetched)
          if (f.uid < 0) problem = "a fetched message without a UID";
      }
      session->uid_store_seen(uids.front());
      session->logout();
    }
  }
  server.join();
  return problem;
}

}  // namespace pellora::fuzz
