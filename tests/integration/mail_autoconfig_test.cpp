// The network steps of autoconfiguration against a real HTTP server on loopback: the ISP
// database path, the domain's own files in their order, redirects and a server that stalls.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/http_client.h"
#include "mail/autoconfig.h"

namespace pellora {
namespace {

// Each %s stands for the mail domain and is filled in by doc_for, not by printf. The SMTP port 587
// differs from the 465 of the guess checked in the last test, so settings read from this document
// can't be mistaken for guessed ones.
const char* kDoc = R"(<?xml version="1.0" encoding="UTF-8"?>
<clientConfig version="1.1">
  <emailProvider id="%s">
    <domain>%s</domain>
    <incomingServer type="imap"><hostname>imap.%s</hostname><port>993</port>
      <socketType>SSL</socketType></incomingServer>
    <outgoingServer type="smtp"><hostname>smtp.%s</hostname><port>587</port>
      <socketType>STARTTLS</socketType></outgoingServer>
  </emailProvider>
</clientConfig>)";

// Every pass searches from the start, so the domain must not contain %s itself or the loop would
// never end. With isp.test the IMAP host becomes imap.isp.test.
std::string doc_for(const std::string& domain) {
  std::string out = kDoc;
  for (size_t p; (p = out.find("%s")) != std::string::npos;) out.replace(p, 2, domain);
  return out;
}

// One loopback server plays both the database and every domain's web host; the fetch hook in opts_
// steers all lookups to it. Handlers run on the server's threads while the test reads seen_, hence
// the mutex.
class AutoconfigServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get(R"(/v1.1/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string domain = req.matches[1];
      record("/v1.1/" + domain);
      if (domain == "isp.test") {
        res.set_content(doc_for(domain), "text/xml");
      } else if (domain == "moved.test") {
        // The relative location leads back into this same handler, where the pattern captures
        // moved.test.xml as the domain.
        res.status = 302;
        res.set_header("Location", "/v1.1/moved.test.xml");
      } else if (domain == "moved.test.xml") {
        res.set_content(doc_for("moved.test"), "text/xml");
      } else if (domain == "slow.test") {
        // Longer than the 1000 ms limit set below, so the valid document that follows comes too
        // late to be used.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        res.set_content(doc_for(domain), "text/xml");
      } else {
        res.status = 404;
      }
    });
    // The domain's own files, reached through the transport below as /<scheme>/<host>/<path>.
    server_.Get(
        R"(/(https?)/([^/]+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
          std::string scheme = req.matches[1], host = req.matches[2], path = req.matches[3];
          record(scheme + "://" + host + "/" + path);
          // Only plain http answers here, so the https attempt for the same host gets a 404 first
          // and the order of schemes becomes visible in seen_.
          if (host == "autoconfig.own.test" && scheme == "http") {
            res.set_content(doc_for("own.test"), "text/xml");
          } else if (host == "slow.test" && path == ".well-known/autoconfig/mail/config-v1.1.xml") {
            res.set_content(doc_for("slow.test"), "text/xml");
          } else {
            res.status = 404;
          }
        });
    // Binding first makes the port known before the blocking accept loop starts on its own thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits at most about one second (200 times 5 ms) for the server to come up.
    for (int i = 0; i < 200 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(server_.is_running());

    opts_.ispdb_base = "http://127.0.0.1:" + std::to_string(port_) + "/v1.1/";
    opts_.timeout_ms = 1000;
    opts_.fetch = [this](const std::string& url, const HttpRequestOptions& o) {
      std::string target = url;
      if (url.rfind(opts_.ispdb_base, 0) != 0) {
        size_t sep = url.find("://");
        target = "http://127.0.0.1:" + std::to_string(port_) + "/" + url.substr(0, sep) + "/" +
                 url.substr(sep + 3);
      }
      return http_fetch(target, o);
    };
  }
  void TearDown() override {
    // Stopping comes first because it ends the accept loop; joining before it would wait forever.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(what);
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  AutoconfigOptions opts_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(AutoconfigServerTest, IspDatabaseAnswersFirst) {
  AutoconfigResult r = lookup_mail_settings("jan@isp.test", opts_);
  ASSERT_TRUE(r.config.has_value());
  EXPECT_EQ(r.source, "publiczny rejestr Mozilla ISPDB");
  EXPECT_EQ(*r.config, json({{"imap_host", "imap.isp.test"},
                             {"imap_port", 993},
                             {"smtp_host", "smtp.isp.test"},
                             {"smtp_port", 587}}));
  // The exact list also proves that no domain file was requested after the database answered.
  EXPECT_EQ(seen(), (std::vector<std::string>{"/v1.1/isp.test"}));
}

TEST_F(AutoconfigServerTest, DomainFilesAreTriedInOrderUntilOneAnswers) {
  AutoconfigResult r = lookup_mail_settings("jan@own.test", opts_);
  EXPECT_EQ(r.source, "autoconfig udostepniony przez domene");
  EXPECT_EQ((*r.config)["smtp_host"], "smtp.own.test");
  EXPECT_EQ(seen(), (std::vector<std::string>{"/v1.1/own.test",
                                              "https://autoconfig.own.test/mail/config-v1.1.xml",
                                              "http://autoconfig.own.test/mail/config-v1.1.xml"}));
}

TEST_F(AutoconfigServerTest, RedirectOfTheDatabaseIsFollowed) {
  AutoconfigResult r = lookup_mail_settings("jan@moved.test", opts_);
  EXPECT_EQ(r.source, "publiczny rejestr Mozilla ISPDB");
  EXPECT_EQ((*r.config)["imap_host"], "imap.moved.test");
}

TEST_F(AutoconfigServerTest, StalledServerCostsOneTimeLimitAndTheNextStepAnswers) {
  auto t0 = std::chrono::steady_clock::now();
  AutoconfigResult r = lookup_mail_settings("jan@slow.test", opts_);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.source, "autoconfig udostepniony przez domene");
  // One limit of 1 s plus quick local replies fits below 2 s, while waiting out the 2.5 s handler
  // would not.
  EXPECT_LT(took, 2.0);
}

TEST_F(AutoconfigServerTest, NothingFoundAnywhereGivesTheGuess) {
  AutoconfigResult r = lookup_mail_settings("jan@nic.test", opts_);
  EXPECT_FALSE(r.config.has_value());
  EXPECT_EQ(*r.guess, json({{"smtp_host", "smtp.nic.test"},
                            {"smtp_port", 465},
                            {"imap_host", "imap.nic.test"},
                            {"imap_port", 993}}));
  // One database request plus three domain files, all answered with 404.
  EXPECT_EQ(seen().size(), 4u);
}

}  // namespace
}  // namespace pellora
