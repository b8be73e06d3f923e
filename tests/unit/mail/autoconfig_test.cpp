// Server settings for an address: the built-in table (no network), reading config-v1.1.xml
// documents, the order of the network steps and the checks on redirects.
#include "mail/autoconfig.h"

#include <gtest/gtest.h>

#include "mail/api.h"

namespace pellora {
namespace {

// Answers by URL from a table; records every URL asked for.
struct FakeWeb {
  std::map<std::string, HttpResult> pages;
  std::vector<std::string> asked;
  AutoconfigOptions options() {
    AutoconfigOptions o;
    o.fetch = [this](const std::string& url, const HttpRequestOptions&) {
      asked.push_back(url);
      auto it = pages.find(url);
      if (it != pages.end()) return it->second;
      HttpResult fail;
      fail.error = "no route";
      return fail;
    };
    return o;
  }
};

HttpResult page(long status, const std::string& body, const std::string& location = "") {
  HttpResult r;
  r.ok = true;
  r.status = status;
  r.body = body;
  r.location = location;
  return r;
}

const char* kDoc = R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="firma.test">
  <incomingServer type="imap">
    <hostname> imap.firma.test </hostname><port>993</port></incomingServer>
  <outgoingServer type="smtp"><hostname>smtp.firma.test</hostname><port>465</port></outgoingServer>
</emailProvider></clientConfig>)";

TEST(KnownProviders, BuiltInDomainIsAnsweredWithoutTheNetwork) {
  FakeWeb web;
  AutoconfigResult r = lookup_mail_settings("Jan.Kowalski@GMAIL.com ", web.options());
  EXPECT_TRUE(web.asked.empty());
  ASSERT_TRUE(r.config.has_value());
  EXPECT_EQ(r.source, "wbudowana baza dostawcow");
  EXPECT_EQ((*r.config)["smtp_host"], "smtp.gmail.com");
  EXPECT_EQ((*r.config)["smtp_port"], 465);
  EXPECT_EQ((*r.config)["imap_port"], 993);
  EXPECT_EQ((*r.config)["note"],
            "Gmail wymaga hasla aplikacji zamiast zwyklego hasla (Konto Google -> "
            "Bezpieczenstwo -> Hasla aplikacji).");
  EXPECT_FALSE(r.guess.has_value());
}

TEST(KnownProviders, TableHoldsTheFixedPortsAndSharedHosts) {
  const auto& t = KNOWN_PROVIDERS();
  EXPECT_EQ(t.size(), 13u);
  int starttls = 0;
  for (const auto& [domain, p] : t) {
    EXPECT_EQ(p.imap_port, 993) << domain;
    EXPECT_TRUE(p.smtp_port == 465 || p.smtp_port == 587) << domain;
    starttls += p.smtp_port == 587;
  }
  EXPECT_EQ(starttls, 5);  // the three Microsoft domains, iCloud and one German portal
  for (const char* ms : {"outlook.com", "hotmail.com", "live.com"}) {
    EXPECT_STREQ(t.at(ms).smtp_host, t.at("outlook.com").smtp_host);
    EXPECT_STREQ(t.at(ms).imap_host, t.at("outlook.com").imap_host);
  }
  for (const char* same : {"o2.pl", "interia.pl"})
    EXPECT_STREQ(t.at(same).smtp_host, t.at(same).imap_host);
  EXPECT_STREQ(t.at("yahoo.com").note, "Yahoo rowniez wymaga hasla aplikacji.");
  EXPECT_STREQ(t.at("icloud.com").note,
               "iCloud wymaga hasla aplikacji specyficznego dla programu.");
  EXPECT_STREQ(t.at("wp.pl").note, "");
}

TEST(AutoconfigXml, ReadsTheFirstImapAndSmtpServers) {
  struct Case {
    const char* what;
    std::string xml;
    json expected;  // null: nothing usable
  };
  const Case cases[] = {
      {"full document",
       kDoc,
       {{"imap_host", "imap.firma.test"},
        {"imap_port", 993},
        {"smtp_host", "smtp.firma.test"},
        {"smtp_port", 465}}},
      {"first imap wins even without a host name",
       R"(<c><incomingServer type="imap"><port>143</port></incomingServer>
          <incomingServer type="imap"><hostname>second.test</hostname></incomingServer>
          <outgoingServer type="smtp"><hostname>smtp.t</hostname><port>587</port>
          </outgoingServer></c>)",
       {{"smtp_host", "smtp.t"}, {"smtp_port", 587}}},
      {"pop3 before imap is passed over",
       R"(<c><incomingServer type="pop3"><hostname>pop.t</hostname></incomingServer>
          <x><incomingServer type="imap"><hostname>deep.t</hostname></incomingServer></x></c>)",
       {{"imap_host", "deep.t"}, {"imap_port", 993}}},
      {"missing ports take 993 and 587",
       R"(<c><incomingServer type="imap"><hostname>i.t</hostname><port> </port></incomingServer>
          <outgoingServer type="smtp"><hostname>s.t</hostname></outgoingServer></c>)",
       {{"imap_host", "i.t"}, {"imap_port", 993}, {"smtp_host", "s.t"}, {"smtp_port", 587}}},
      {"POP3 only with SMTP counts as found",
       R"(<c><incomingServer type="pop3"><hostname>pop.t</hostname><port>995</port></incomingServer>
          <outgoingServer type="smtp"><hostname>s.t</hostname><port>465</port>
          </outgoingServer></c>)",
       {{"smtp_host", "s.t"}, {"smtp_port", 465}}},
      {"security mode and user name are not read",
       R"(<c><outgoingServer type="smtp"><hostname>s.t</hostname><port>25</port>
          <socketType>plain</socketType><username>%EMAILADDRESS%</username></outgoingServer></c>)",
       {{"smtp_host", "s.t"}, {"smtp_port", 25}}},
      {"port that is not a number spoils the document",
       R"(<c><outgoingServer type="smtp"><hostname>s.t</hostname><port>465a</port>
          </outgoingServer></c>)",
       nullptr},
      {"no hosts at all",
       R"(<c><incomingServer type="pop3"><hostname>p</hostname></incomingServer></c>)", nullptr},
      {"not XML", "<html><body>404", nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& c : cases) {
    auto got = autoconfig_from_xml(c.xml);
    if (c.expected.is_null()) {
      EXPECT_FALSE(got.has_value()) << c.what << ": " << (got ? got->dump() : "");
    } else {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(*got, c.expected) << c.what;
    }
  }
}

TEST(Lookup, TriesDatabaseThenTheDomainsOwnFilesInOrderAndEndsInTheGuess) {
  FakeWeb web;
  web.pages["https://autoconfig.thunderbird.net/v1.1/firma.test"] = page(404, "");
  web.pages["https://autoconfig.firma.test/mail/config-v1.1.xml"] = page(200, "<html>not it");
  AutoconfigResult none = lookup_mail_settings("ala@Firma.test", web.options());
  EXPECT_EQ(web.asked,
            (std::vector<std::string>{"https://autoconfig.thunderbird.net/v1.1/firma.test",
                                      "https://autoconfig.firma.test/mail/config-v1.1.xml",
                                      "http://autoconfig.firma.test/mail/config-v1.1.xml",
                                      "https://firma.test/.well-known/autoconfig/mail/"
                                      "config-v1.1.xml"}));
  EXPECT_FALSE(none.config.has_value());
  EXPECT_FALSE(none.source.has_value());
  EXPECT_EQ(*none.guess, json({{"smtp_host", "smtp.firma.test"},
                               {"smtp_port", 465},
                               {"imap_host", "imap.firma.test"},
                               {"imap_port", 993}}));

  web.asked.clear();
  web.pages["https://firma.test/.well-known/autoconfig/mail/config-v1.1.xml"] = page(200, kDoc);
  AutoconfigResult own = lookup_mail_settings("ala@firma.test", web.options());
  EXPECT_EQ(own.source, "autoconfig udostepniony przez domene");
  EXPECT_EQ((*own.config)["smtp_host"], "smtp.firma.test");

  web.pages["https://autoconfig.thunderbird.net/v1.1/firma.test"] = page(200, kDoc);
  AutoconfigResult db = lookup_mail_settings("ala@firma.test", web.options());
  EXPECT_EQ(db.source, "publiczny rejestr Mozilla ISPDB");
}

TEST(Lookup, FollowsRedirectsButNeverDownToPlainHttp) {
  FakeWeb web;
  web.pages["https://autoconfig.thunderbird.net/v1.1/firma.test"] =
      page(301, "", "/v1.1/firma.test.xml");
  web.pages["https://autoconfig.thunderbird.net/v1.1/firma.test.xml"] =
      page(302, "", "http://autoconfig.thunderbird.net/plain.xml");
  web.pages["http://autoconfig.thunderbird.net/plain.xml"] = page(200, kDoc);
  web.pages["https://autoconfig.firma.test/mail/config-v1.1.xml"] =
      page(302, "", "https://mirror.firma.test/config.xml");
  web.pages["https://mirror.firma.test/config.xml"] = page(200, kDoc);
  AutoconfigResult r = lookup_mail_settings("ala@firma.test", web.options());
  EXPECT_EQ(r.source, "autoconfig udostepniony przez domene");
  for (const std::string& url : web.asked)
    EXPECT_NE(url, "http://autoconfig.thunderbird.net/plain.xml");
}

TEST(Lookup, DomainThatIsNotAPlainHostNameIsNeverFetched) {
  FakeWeb web;
  for (const char* addr : {"a@evil.test/x?y.de", "a@host:8080.de", "a@[127.0.0.1].de"}) {
    AutoconfigResult r = lookup_mail_settings(addr, web.options());
    EXPECT_TRUE(r.guess.has_value()) << addr;
  }
  EXPECT_TRUE(web.asked.empty());
}

TEST(AutoconfigRoute, RefusesBadAddressesAndAnswersGuessOrSettings) {
  FakeWeb web;
  Reply bad = autoconfig_reply("not-an-address", web.options());
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body), json({{"ok", false},
                                         {"error", "Podaj pelny, poprawny adres e-mail."},
                                         {"error_kod", "autoconfig_bad_email"}}));

  Reply found = autoconfig_reply(" ktos@wp.pl ", web.options());
  EXPECT_EQ(json::parse(found.body), json({{"ok", true},
                                           {"source", "wbudowana baza dostawcow"},
                                           {"source_kod", "builtin"},
                                           {"smtp_host", "smtp.wp.pl"},
                                           {"smtp_port", 465},
                                           {"imap_host", "imap.wp.pl"},
                                           {"imap_port", 993},
                                           {"note", ""}}));

  Reply guess = autoconfig_reply("ktos@nieznana.test", web.options());
  EXPECT_EQ(guess.status, 200);
  json g = json::parse(guess.body);
  EXPECT_EQ(g["ok"], false);
  EXPECT_EQ(g["guess"]["smtp_host"], "smtp.nieznana.test");
  EXPECT_EQ(g["error"],
            "Nie znaleziono gotowej konfiguracji dla tej domeny. Ponizej propozycja do "
            "sprawdzenia - popraw, jesli sie myli, albo zapytaj swojego dostawce hostingu poczty "
            "o dane SMTP/IMAP.");
  EXPECT_EQ(g["error_kod"], "autoconfig_not_found");
}

// The page words a provider's note and the source by their codes; each code goes with one text.
TEST(AutoconfigRoute, NotesAndSourcesCarryTheirCodes) {
  FakeWeb web;
  struct Case {
    const char* email;
    const char* note_code;  // nullptr: no note_kod member
  };
  const Case cases[] = {
      {"a@gmail.com", "app_password_gmail"},
      {"a@yahoo.com", "app_password_yahoo"},
      {"a@icloud.com", "app_password_icloud"},
      {"a@outlook.com", nullptr},
  };
  for (const Case& c : cases) {
    json j = json::parse(autoconfig_reply(c.email, web.options()).body);
    EXPECT_EQ(j["source_kod"], "builtin") << c.email;
    if (c.note_code)
      EXPECT_EQ(j.value("note_kod", ""), c.note_code) << c.email;
    else
      EXPECT_FALSE(j.contains("note_kod")) << c.email;
  }
  // Every provider with a note has a code, every code names one note.
  std::map<std::string, std::string> text_of_code;
  for (const auto& [domain, p] : KNOWN_PROVIDERS()) {
    EXPECT_EQ(*p.note == '\0', *p.note_code == '\0') << domain;
    if (!*p.note_code) continue;
    auto [it, fresh] = text_of_code.emplace(p.note_code, p.note);
    EXPECT_TRUE(fresh || it->second == p.note) << domain;
  }
  const std::pair<const char*, const char*> sources[] = {{SOURCE_BUILTIN, "builtin"},
                                                         {SOURCE_ISPDB, "ispdb"},
                                                         {SOURCE_DOMAIN, "domain"},
                                                         {"something else", ""}};
  for (const auto& [text, code] : sources) EXPECT_EQ(source_code(text), code) << text;
}

}  // namespace
}  // namespace pellora
