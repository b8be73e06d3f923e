// Composition of outgoing mail against golden messages, the transfer-encoding rule, the
// unsubscribe block per market, and refusals that happen before any connection.
#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.h"
#include "mail/inbox.h"
#include "mail/smtp.h"

namespace pellora {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(PELLORA_FIXTURES) + "/mail/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The raw value of the first header with this name, unfolded lines kept as they were.
std::string header(const std::string& msg, const std::string& name) {
  size_t p = msg.find("\r\n" + name + ": ");
  if (msg.rfind(name + ": ", 0) == 0) {
    p = 0;
  } else if (p == std::string::npos) {
    return "";
  } else {
    p += 2;
  }
  size_t start = p + name.size() + 2;
  size_t end = start;
  for (;;) {
    end = msg.find("\r\n", end);
    if (end + 2 < msg.size() && (msg[end + 2] == ' ' || msg[end + 2] == '\t')) {
      end += 2;
      continue;
    }
    return msg.substr(start, end - start);
  }
}

class ComposeTest : public ::testing::Test {
 protected:
  ComposeTest() {
    opts_.clock = &clock_;
    opts_.unique_id = [] { return std::string("5f1c0c2e9a7b4d3e8f60718293a4b5c6"); };
  }
  FixedClock clock_{1798279200.0, 3600};  // Sat 2026-12-26 11:00 at UTC+1
  MailOptions opts_;
  Cfg account_{{"smtp_host", "smtp.example.pl"},
               {"smtp_port", "465"},
               {"smtp_user", "biuro@firma-testowa.pl"},
               {"smtp_pass", "x"},
               {"from_name", "Łukasz Żółć"},
               {"reply_to", "biuro@firma-testowa.pl"}};
};

TEST_F(ComposeTest, MessagesMatchTheirGoldenFiles) {
  Cfg flat{{"smtp_host", "smtp.example.pl"},
           {"smtp_user", "sprzedaz@firma-testowa.pl"},
           {"smtp_pass", "x"},
           {"from_name", ""},
           {"reply_to", ""},
           {"footer", "Firma Testowa"}};
  Cfg quoted = account_;
  quoted["from_name"] = "Firma \"Alfa\", Sp. z o.o.";
  quoted["reply_to"] = "odpowiedzi@firma-testowa.pl";
  struct Case {
    const char* file;
    Cfg cfg;
    const char *to, *subject, *body, *footer, *token, *market;
  };
  const Case cases[] = {
      // Encoded words for subject and display name; body trimmed, CRLF input normalised.
      {"polish_subject_and_name.eml", account_, "jan.nowak@odbiorca.pl", "Współpraca z firmą Żabka",
       "  Dzień dobry Panie Janie,\r\n\r\npiszę w sprawie współpracy.\r\n  ",
       "Firma Testowa sp. z o.o., ul. Długa 5, 00-001 Warszawa", "a1b2c3d4e5f6", "PL"},
      // Flat settings: bare From, empty reply_to falls back to the sender; Swedish block.
      {"flat_settings_swedish.eml", flat, "info@example.se", "Offer for your shop",
       "Hello,\n\na short note.", "Firma Testowa AB, Storgatan 1, Stockholm", "0123456789ab", "SE"},
      {"long_line_qp.eml", account_, "kontakt@odbiorca.de", "Angebot",
       "Guten Tag,\n\nWir bieten Ihnen eine Zusammenarbeit an, die fuer beide Seiten vorteilhaft "
       "ist und die wir gerne besprechen wuerden.",
       "Firma Testowa", "ffeeddccbbaa", "DE"},
      // Mostly non-Latin text: base64 is shorter. A market outside the catalogue reads English.
      {"base64_cyrillic.eml", account_, "info@example.com", "Предложение",
       "Здравствуйте! Мы предлагаем сотрудничество, которое будет выгодным для обеих сторон, и "
       "хотели бы его обсудить.",
       "Фирма", "abcabcabcabc", "XX"},
      // An empty footer still has its separators: three empty lines before the block.
      {"empty_footer_quoted_name.eml", quoted, "a@b.fr", "Bonjour", "Texte.", "   ", "123456abcdef",
       "FR"},
  };
  for (const Case& c : cases) {
    ComposedMail m =
        compose_mail(c.cfg, c.to, c.subject, c.body, c.footer, c.token, c.market, opts_);
    ASSERT_TRUE(m.ok) << c.file << ": " << m.error;
    EXPECT_EQ(m.data, fixture(c.file)) << c.file << "\n" << m.data;
    EXPECT_EQ(m.envelope_from, c.cfg.at("smtp_user"));
    // What the history records is what the header says.
    EXPECT_EQ(m.message_id, header(m.data, "Message-ID")) << c.file;
  }
  ComposedMail conf = compose_unsub_confirmation(account_, "kund@example.se", "SE", opts_);
  ASSERT_TRUE(conf.ok);
  EXPECT_EQ(conf.data, fixture("confirmation_sv.eml")) << conf.data;
}

TEST_F(ComposeTest, HeadersDecodeBackToWhatWasGiven) {
  struct Case {
    std::string subject, from_name, from_expected;
    bool short_lines;  // every header line fits in 78 characters
  };
  const Case cases[] = {
      {"Współpraca z firmą Żabka", "Łukasz Żółć", "Łukasz Żółć <biuro@firma-testowa.pl>", true},
      {"Re: zapytanie", "Biuro", "Biuro <biuro@firma-testowa.pl>", true},
      {"Propozycja współpracy w zakresie dostaw materiałów budowlanych dla Państwa firmy "
       "na rok 2027 oraz warunki rabatowe",
       "Firma \"Alfa\", Sp. z o.o.", "\"Firma \\\"Alfa\\\", Sp. z o.o.\" <biuro@firma-testowa.pl>",
       true},
      // A word too long for any line still comes back whole.
      {std::string(120, 'a') + " zażółć", "", "biuro@firma-testowa.pl", false},
  };
  for (const Case& c : cases) {
    Cfg cfg = account_;
    cfg["from_name"] = c.from_name;
    ComposedMail m = compose_mail(cfg, "x@y.pl", c.subject, "b", "f", "0123456789ab", "PL", opts_);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(_decode(header(m.data, "Subject")), c.subject);
    EXPECT_EQ(_decode(header(m.data, "From")), c.from_expected);
    if (!c.short_lines) continue;
    size_t headers_end = m.data.find("\r\n\r\n");
    for (size_t p = 0; p < headers_end;) {
      size_t e = m.data.find("\r\n", p);
      if (m.data.compare(p, 17, "List-Unsubscribe:") != 0) {
        EXPECT_LE(e - p, 78u) << m.data.substr(p, e - p);
      }
      p = e + 2;
    }
  }
}

TEST(TransferEncoding, FollowsLineLengthAndCharacterSet) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"Hello,\nshort lines only.\n", "7bit"},
      {std::string(78, 'a') + "\n", "7bit"},
      {std::string(79, 'a') + "\n", "quoted-printable"},
      {"Dzień dobry,\nkrótko.\n", "8bit"},
      {std::string(39, 'z') + "ż" + std::string(37, 'z') + "\n", "8bit"},  // 78 bytes
      {"Zażółć gęślą jaźń, " + std::string(80, 'x') + "\n", "quoted-printable"},
      {"Здравствуйте, мы предлагаем сотрудничество, выгодное для обеих сторон.\n", "base64"},
  };
  for (const Case& c : cases) EXPECT_EQ(_transfer_encoding(c.text), c.expected) << c.text;
}

TEST(UnsubBlock, SpeaksTheMarketsLanguageAndCarriesTagAndTokenWithPercentTwenty) {
  struct Case {
    const char* market;
    const char* line_start;
    const char* body_start;
  };
  const Case cases[] = {
      {"SE", "Vill du inte ha fler meddelanden? Avregistrera: mailto:",
       "&body=Ta%20bort%20min%20adress%20fran%20er%20lista%2C%20tack."},
      {"PL", "Nie chcesz wiecej wiadomosci? Wypisz sie: mailto:", "&body=Prosze%20o%20usuniecie"},
      {"LU", "Vous ne voulez plus de messages ? Se desabonner : mailto:", "&body=Veuillez"},
      {"JP", "Don't want more messages? Unsubscribe: mailto:", "&body=Please%20remove"},
      {"XX", "Don't want more messages? Unsubscribe: mailto:", "&body=Please%20remove"},
      {"", "Don't want more messages? Unsubscribe: mailto:", "&body=Please%20remove"},
      {"se", "Don't want more messages? Unsubscribe: mailto:", "&body=Please%20remove"},
  };
  for (const Case& c : cases) {
    UnsubBlock b = unsub_block("a1b2c3d4e5f6", "odp+wypis@firma.pl", c.market);
    EXPECT_EQ(b.subject, "PELLORA-WYPISZ a1b2c3d4e5f6");
    EXPECT_EQ(b.line.rfind(c.line_start, 0), 0u) << c.market << ": " << b.line;
    // The reply address goes in as it is; the subject's space is %20.
    EXPECT_EQ(
        b.link.rfind("mailto:odp+wypis@firma.pl?subject=PELLORA-WYPISZ%20a1b2c3d4e5f6&body=", 0),
        0u)
        << b.link;
    EXPECT_NE(b.link.find(c.body_start), std::string::npos) << c.market << ": " << b.link;
    EXPECT_EQ(b.line,
              std::string(c.line_start).substr(0, std::string(c.line_start).size() - 7) + b.link);
  }
  EXPECT_EQ(unsub_lang("SE"), "sv");
  EXPECT_EQ(unsub_lang("BE"), "nl");
  EXPECT_EQ(unsub_lang("nowhere"), "en");
}

TEST(UnsubBlock, HeaderCarriesTheSameSubjectWithoutBody) {
  Cfg cfg{{"smtp_user", "biuro@firma.pl"}, {"reply_to", "wypis@firma.pl"}};
  ComposedMail m = compose_mail(cfg, "a@b.pl", "S", "B", "F", "0123456789ab");
  ASSERT_TRUE(m.ok);
  EXPECT_NE(m.data.find("\r\nReply-To: wypis@firma.pl\r\n"), std::string::npos);
  EXPECT_NE(m.data.find("\r\nList-Unsubscribe: "
                        "<mailto:wypis@firma.pl?subject=PELLORA-WYPISZ%200123456789ab>\r\n"),
            std::string::npos);
  EXPECT_EQ(m.data.find("List-Unsubscribe-Post"), std::string::npos);
}

TEST(PercentEncode, KeepsOnlyUnreservedCharactersAndSlash) {
  EXPECT_EQ(percent_encode("a b/c~d-e.f_g"), "a%20b/c~d-e.f_g");
  EXPECT_EQ(percent_encode("?&=+@:,"), "%3F%26%3D%2B%40%3A%2C");
  EXPECT_EQ(percent_encode("żółw"), "%C5%BC%C3%B3%C5%82w");
}

TEST(SendMail, RefusesBeforeConnectingAndNeverThrows) {
  struct Case {
    const char* what;
    std::string port, subject, from_name, to;
    const char* expected;
    OutcomeClass cls;
    const char* kod;
  };
  // A bad port is the account's to fix; a line break comes from a contact's or the
  // template's data, which the user corrects before the contact is sent again.
  const OutcomeClass account = OutcomeClass::AccountWait, data = OutcomeClass::MessageFault;
  const Case cases[] = {
      {"port abc", "abc", "s", "n", "a@b.pl", "\"abc\"", account, "smtp_account"},
      {"port out of range", "70000", "s", "n", "a@b.pl", "\"70000\"", account, "smtp_account"},
      {"port zero", "0", "s", "n", "a@b.pl", "\"0\"", account, "smtp_account"},
      {"line break in subject", "587", "Oferta\r\nBcc: x@y.pl", "n", "a@b.pl", "naglowka", data,
       "smtp_line_break"},
      {"line break in display name", "587", "s", "Jan\nBcc: x@y.pl", "a@b.pl", "naglowka", data,
       "smtp_line_break"},
      {"line break in recipient", "587", "s", "n", "a@b.pl\r\nBcc: x@y.pl", "naglowka", data,
       "smtp_line_break"},
  };
  for (const Case& c : cases) {
    // The host does not exist: a case that got as far as connecting would fail differently.
    Cfg cfg{{"smtp_host", "host.invalid"},
            {"smtp_port", c.port},
            {"smtp_user", "s@b.pl"},
            {"smtp_pass", "p"},
            {"from_name", c.from_name}};
    SendResult r;
    ASSERT_NO_THROW(r = send_mail(cfg, c.to, c.subject, "b", "f", "0123456789ab")) << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.value_or("").find(c.expected), std::string::npos)
        << c.what << ": " << r.error.value_or("");
    EXPECT_EQ(r.outcome.reply, r.error.value_or("")) << c.what;
    EXPECT_EQ(r.outcome.stage, SmtpStage::None) << c.what;
    EXPECT_EQ(r.outcome.cls, c.cls) << c.what;
    EXPECT_EQ(r.outcome.kod, c.kod) << c.what;
  }
  Cfg bad_host{
      {"smtp_host", "smtp.example.pl/evil?x"}, {"smtp_port", "587"}, {"smtp_user", "s@b.pl"}};
  SendResult refused = send_mail(bad_host, "a@b.pl", "s", "b", "f", "t");
  EXPECT_EQ(refused.error, "Niepoprawna nazwa serwera SMTP.");
  EXPECT_EQ(refused.outcome.stage, SmtpStage::None);
  EXPECT_EQ(refused.outcome.cls, OutcomeClass::AccountWait);
  EXPECT_FALSE(send_unsub_confirmation(bad_host, "a@b.pl"));
}

}  // namespace
}  // namespace pellora
