// Reading incoming mail: header decoding, addresses, the unsubscribe and hard-bounce patterns,
// and the text of a delivery report.
#include "mail/message_reading.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/text.h"
#include "mail/compose.h"

namespace pellora {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(PELLORA_FIXTURES) + "/mail/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

TEST(Decode, DecodesEncodedWordsWithTheirCharsets) {
  struct Case {
    const char* raw;
    const char* decoded;
  };
  const Case cases[] = {
      {"", ""},
      {"Plain subject", "Plain subject"},
      {"=?UTF-8?B?UEVMTE9SQS1XWVBJU1ogYTFiMmMzZDRlNWY2?=", "PELLORA-WYPISZ a1b2c3d4e5f6"},
      {"Re: =?utf-8?q?Wsp=C3=B3=C5=82praca?=", "Re: Współpraca"},
      // Adjacent encoded words are joined without the space between them.
      {"=?utf-8?q?Za=C5=BC?= =?utf-8?q?=C3=B3=C5=82=C4=87?=", "Zażółć"},
      {"=?iso-8859-2?q?Odp=3A_=B1=EA?=", "Odp: ąę"},
      {"=?UTF-8?B?T2Rw?=:\r\n =?UTF-8?B?T2ZlcnRh?=", "Odp: Oferta"},  // folded
  };
  for (const Case& c : cases) EXPECT_EQ(_decode(c.raw), c.decoded) << c.raw;
  // Bytes that are not text never leave the decoder as invalid UTF-8.
  std::string broken = _decode("=?utf-8?b?/w==?= x");
  EXPECT_TRUE(g_utf8_validate(broken.data(), static_cast<gssize>(broken.size()), nullptr));
}

TEST(MailAddr, TakesTheFirstAddressInLowerCase) {
  EXPECT_EQ(_mail_addr("Jan Nowak <Jan.Nowak+oferty@Firma-Test.PL>"),
            "jan.nowak+oferty@firma-test.pl");
  EXPECT_EQ(_mail_addr("a@b.pl, c@d.pl"), "a@b.pl");
  EXPECT_EQ(_mail_addr("Zażółć <Łukasz@Żółw.pl>"), "łukasz@żółw.pl");
  EXPECT_EQ(_mail_addr("undisclosed-recipients:;"), "");
  EXPECT_EQ(_mail_addr("root@localhost"), "");  // no dot in the domain
}

TEST(UnsubPattern, FindsTheTagAndTokenAnywhereInTheSubject) {
  struct Case {
    const char* subject;
    const char* token;
  };
  const Case cases[] = {
      {"PELLORA-WYPISZ a1b2c3d4e5f6", "a1b2c3d4e5f6"},
      {"Re: PELLORA-WYPISZ a1b2c3d4e5f6", "a1b2c3d4e5f6"},
      {"AW: Fwd: [x] PELLORA-WYPISZ \t  a1b2c3d4e5f6 please", "a1b2c3d4e5f6"},
      {"PELLORA-WYPISZ PROBA-1a2b3c4d", "PROBA-1a2b3c4d"},
      {"PELLORA-WYPISZ abc PELLORA-WYPISZ def", "abc"},
      {"PELLORA-WYPISZa1b2c3d4e5f6", ""},
      {"pellora-wypisz a1b2c3d4e5f6", ""},
      {"PELLORA WYPISZ a1b2c3d4e5f6", ""},
      {"Zapytanie ofertowe", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_unsub_token(c.subject), c.token) << c.subject;
}

TEST(HardBounce, MatchesPermanentCodesAndPhrasesOnly) {
  struct Case {
    const char* text;
    bool hard;
  };
  const Case cases[] = {
      {"said: 550 5.1.1 <a@b.pl> recipient rejected", true},
      {"550-5.1.1 The email account does not exist", true},
      {"Status: 5.1.2", true},
      {"Status: 5.1.3 bad address syntax", true},
      {"5.5.1 no valid recipients", true},
      {"Remote server: USER UNKNOWN", true},
      {"no such user here", true},
      {"Address not found", true},
      {"mailbox does not exist", true},
      {"552 5.2.2 Quota exceeded (mailbox for user is full)", false},
      {"452 4.2.2 Mailbox full, try again later", false},
      {"Status: 5.1.4", false},
      {"code 15.1.1 in a version number", false},
      {"The user doesn't exist", false},
      {"Delivery delayed: 4.4.1 connection timed out", false},
  };
  for (const Case& c : cases) EXPECT_EQ(_is_hard_bounce(c.text), c.hard) << c.text;
}

// A report of a passing failure is told apart from a hard bounce and from a report that says
// nothing clear; the texts are the lines real servers write into RFC 3464 reports.
TEST(SoftBounce, TemporaryCodesAndFullMailboxesWithoutAPermanentCode) {
  struct Case {
    const char* text;
    bool soft;
  };
  const Case cases[] = {
      {"Status: 4.2.2\nDiagnostic-Code: smtp; 452 4.2.2 Mailbox full, try again later", true},
      {"Action: delayed\nStatus: 4.4.1\nDiagnostic-Code: X-Postfix; connect to mx.x.pl: "
       "Connection timed out",
       true},
      {"Status: 5.2.2\nDiagnostic-Code: smtp; 552 5.2.2 <a@b.pl> Quota exceeded (mailbox for user "
       "is full)",
       true},
      {"The recipient's mailbox is full and can't accept messages now.", true},
      {"552 Requested mail action aborted: user is over quota", true},
      {"421 4.7.0 Try again later, closing connection.", true},
      // A permanent code beside the temporary one: not a passing failure.
      {"Status: 5.0.0\n452 4.2.2 Mailbox full", false},
      {"Status: 5.7.1\nmailbox full", false},
      // Numbers that only look like codes.
      {"Received: from [10.4.2.1] by mx.x.pl (Postfix 3.4.13)", false},
      {"version 14.2.2 of the server", false},
      {"Status: 5.0.0 (permanent failure)", false},
      {"The message could not be delivered.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(_is_soft_bounce(c.text), c.soft) << c.text;
}

TEST(ReadHeaders, KeepsTheHeadersAutomaticAnswersAreKnownBy) {
  MessageHeaders h = _read_headers(
      "Return-Path: <>\r\n"
      "From: Jan <jan@firma.pl>\r\n"
      "Subject: =?UTF-8?B?" +
      base64_encode("Automatyczna odpowiedź: Oferta") +
      "?=\r\n"
      "Message-ID: <1@firma.pl>\r\n"
      "Auto-Submitted: auto-replied\r\n"
      "  (vacation)\r\n"
      "X-Autoreply: yes\r\n"
      "X-Autorespond: Oferta\r\n"
      "Precedence: bulk\r\n"
      "X-Auto-Response-Suppress: All\r\n\r\n");
  EXPECT_EQ(h.subject, "Automatyczna odpowiedź: Oferta");
  EXPECT_EQ(h.from, "jan@firma.pl");
  EXPECT_EQ(h.message_id, "<1@firma.pl>");
  EXPECT_EQ(h.auto_submitted, "auto-replied  (vacation)");  // unfolded: the line break goes
  EXPECT_EQ(h.x_autoreply, "yes");
  EXPECT_EQ(h.x_autorespond, "Oferta");
  EXPECT_EQ(h.precedence, "bulk");
  EXPECT_EQ(h.x_auto_response_suppress, "All");
  EXPECT_EQ(h.return_path, "<>");
  MessageHeaders none = _read_headers("From: a@b.pl\r\nSubject: x\r\n\r\n");
  EXPECT_EQ(none.auto_submitted + none.x_autoreply + none.x_autorespond + none.precedence +
                none.x_auto_response_suppress + none.return_path + none.message_id,
            "");
}

TEST(MsgText, ReadsEveryTextPartOfAReportButNoImages) {
  std::string text = _msg_text(fixture("bounce_report.eml"));
  EXPECT_NE(text.find("Nie udało się dostarczyć wiadomości."), std::string::npos);  // QP decoded
  EXPECT_NE(text.find("Final-Recipient: rfc822; nowak.jan@odbiorca.test"), std::string::npos);
  EXPECT_NE(text.find("Dzień dobry, oferta dla Państwa."), std::string::npos);  // attached mail
  EXPECT_EQ(text.find("ghost@"), std::string::npos);
  EXPECT_TRUE(_is_hard_bounce(text));
  EXPECT_EQ(_all_addresses(text), (std::vector<std::string>{"nowak.jan@odbiorca.test"}));

  std::string cut = _msg_text(fixture("bounce_report.eml"), 25);
  EXPECT_EQ(cut, "Nie udało się dostarczyć ");
  EXPECT_EQ(_msg_text("not a message at all"), "");
}

}  // namespace
}  // namespace pellora
