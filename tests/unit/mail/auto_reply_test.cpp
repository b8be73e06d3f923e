// Automatic answers told from people's replies, on the header sections real mail systems send
// (read through the scan's own header reader, so decoding and unfolding are part of the test).
#include "mail/auto_reply.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace pellora {
namespace {

// The headers of a message answering ours, Message-ID <20260105081000.1@firma.pl>.
const std::string kThread =
    "In-Reply-To: <20260105081000.1@firma.pl>\r\n"
    "References: <20260105081000.1@firma.pl>\r\n";

std::string encoded(const std::string& text) { return "=?UTF-8?B?" + base64_encode(text) + "?="; }

TEST(AutomaticReply, HeadersOfRealAutomaticAnswersAndOfPeople) {
  struct Case {
    const char* what;
    std::string head;
    const char* sign;  // "" for a person's reply
  };
  const Case cases[] = {
      {"Gmail vacation responder: a subject of the user's own, threaded",
       "Return-Path: <jan.kowalski@gmail.com>\r\nMIME-Version: 1.0\r\n"
       "From: Jan Kowalski <jan.kowalski@gmail.com>\r\nDate: Mon, 5 Jan 2026 09:12:44 +0100\r\n"
       "Message-ID: <CAFx7Jq0b=abc@mail.gmail.com>\r\nSubject: Urlop do 12 stycznia\r\n"
       "To: nadawca@test.example\r\n" +
           kThread +
           "Auto-Submitted: auto-replied\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n\r\n",
       "auto-submitted"},
      {"Exchange Online out of office in Polish",
       "From: Anna Nowak <anna.nowak@firma.pl>\r\nTo: nadawca@test.example\r\n"
       "Subject: " +
           encoded("Automatyczna odpowiedź: Oferta współpracy") +
           "\r\nThread-Topic: Oferta =?utf-8?Q?wsp=C3=B3=C5=82pracy?=\r\n"
           "Thread-Index: AQHaM2xhZ3B5cXJzdHV2d3h5eg==\r\n"
           "Date: Mon, 5 Jan 2026 08:15:02 +0000\r\n"
           "Message-ID: <AM0PR07MB4561A@AM0PR07MB4561.eurprd07.prod.outlook.com>\r\n" +
           kThread +
           "Content-Language: pl-PL\r\nX-MS-Has-Attach:\r\nX-MS-TNEF-Correlator:\r\n"
           "Auto-Submitted: auto-generated\r\nX-Auto-Response-Suppress: All\r\n"
           "X-MS-Exchange-Inbox-Rules-Loop: anna.nowak@firma.pl\r\n\r\n",
       "auto-submitted"},
      {"Exchange 2010 out of office: no Auto-Submitted, the subject tells",
       "From: Tom Smith <tom@company.co.uk>\r\nTo: nadawca@test.example\r\n"
       "Subject: Automatic reply: Partnership offer\r\nThread-Topic: Partnership offer\r\n" +
           kThread +
           "X-MS-Has-Attach:\r\nX-Auto-Response-Suppress: All\r\n"
           "X-MS-Exchange-Inbox-Rules-Loop: tom@company.co.uk\r\n\r\n",
       "subject"},
      {"Outlook in Polish, subject in quoted-printable words",
       "From: anna@firma.pl\r\nSubject: =?utf-8?Q?Automatyczna_odpowied=C5=BA:_Oferta?=\r\n" +
           kThread + "X-Auto-Response-Suppress: All\r\n\r\n",
       "subject"},
      {"Exchange 2003", "From: a@b.co.uk\r\nSubject: Out of Office AutoReply: Offer\r\n\r\n",
       "subject"},
      {"Outlook in German, older form",
       "From: a@b.de\r\nSubject: Abwesenheitsnotiz: Angebot\r\n" + kThread + "\r\n", "subject"},
      {"Outlook in French, no-break space before the colon",
       "From: a@b.fr\r\nSubject: " + encoded("Réponse automatique\u00a0: Offre") + "\r\n" +
           kThread + "\r\n",
       "subject"},
      {"Outlook in Chinese, full-width colon",
       "From: a@b.cn\r\nSubject: " + encoded("自动回复：合作报价") + "\r\n\r\n", "subject"},
      {"Outlook in Japanese",
       "From: a@b.jp\r\nSubject: " + encoded("自動応答: ご提案") + "\r\n\r\n", "subject"},
      {"Outlook in Arabic", "From: a@b.ae\r\nSubject: " + encoded("رد تلقائي: عرض") + "\r\n\r\n",
       "subject"},
      {"Outlook in Turkish, in capitals",
       "From: a@b.com.tr\r\nSubject: " + encoded("OTOMATİK YANIT: Teklif") + "\r\n\r\n", "subject"},
      {"autoresponder with X-Autoreply",
       "From: a@yandex.ru\r\nSubject: Re: Offer\r\nX-Autoreply: yes\r\n\r\n", "x-autoreply"},
      {"cPanel autoresponder",
       "From: a@b.pl\r\nSubject: Re: Oferta\r\nX-Autorespond: Re: Oferta\r\n\r\n", "x-autorespond"},
      {"Precedence auto_reply",
       "From: a@b.pl\r\nSubject: Odp: Oferta\r\nPrecedence: auto_reply\r\n\r\n", "precedence"},
      {"Precedence junk", "From: a@b.pl\r\nSubject: Oferta\r\nPrecedence: junk\r\n\r\n",
       "precedence"},
      {"Exchange's suppression header beside a null sender",
       "Return-Path: <>\r\nFrom: a@b.pl\r\nSubject: Oferta\r\nX-Auto-Response-Suppress: "
       "All\r\n\r\n",
       "suppress+null-sender"},
      // People.
      {"a person's threaded reply",
       "From: Jan <jan@firma.pl>\r\nSubject: RE: Oferta\r\n" + kThread +
           "Thread-Index: AQHaM2xh\r\nX-MS-Has-Attach:\r\n\r\n",
       ""},
      {"X-Auto-Response-Suppress alone: Outlook and mass mailers put it on people's mail",
       "From: Jan <jan@firma.pl>\r\nSubject: RE: Oferta\r\n" + kThread +
           "X-Auto-Response-Suppress: DR, RN, NRN, OOF, AutoReply\r\n\r\n",
       ""},
      {"a null sender alone", "Return-Path: <>\r\nFrom: a@b.pl\r\nSubject: Re: Oferta\r\n\r\n", ""},
      {"Auto-Submitted: no",
       "From: a@b.pl\r\nSubject: Re: Oferta\r\nAuto-Submitted: no\r\n" + kThread + "\r\n", ""},
      {"X-Autoreply: no", "From: a@b.pl\r\nSubject: Re: Oferta\r\nX-Autoreply: no\r\n\r\n", ""},
      {"Precedence list", "From: a@b.pl\r\nSubject: Re: Oferta\r\nPrecedence: list\r\n\r\n", ""},
      {"a person answering an automatic answer",
       "From: a@b.pl\r\nSubject: Re: Automatic reply: Offer\r\n" + kThread + "\r\n", ""},
      {"the words without the colon of a prefix",
       "From: a@b.pl\r\nSubject: Automatic replies are not for me\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    MessageHeaders h = _read_headers(c.head);
    EXPECT_EQ(automatic_reply_sign(h), c.sign) << c.what << "\n" << c.head;
    EXPECT_EQ(is_automatic_reply(h), *c.sign != '\0') << c.what;
  }
}

TEST(AutomaticReplySubject, EveryPrefixMatchesInAnyCaseWithItsColon) {
  for (const std::string& prefix : AUTO_REPLY_SUBJECTS()) {
    EXPECT_TRUE(automatic_reply_subject(prefix + ": Oferta")) << prefix;
    EXPECT_TRUE(automatic_reply_subject("  " + prefix + " :Oferta")) << prefix;
    EXPECT_TRUE(automatic_reply_subject(utf8_lower(prefix) + "：")) << prefix;
    EXPECT_FALSE(automatic_reply_subject(prefix + " Oferta")) << prefix;
    EXPECT_FALSE(automatic_reply_subject("Re: " + prefix + ": Oferta")) << prefix;
  }
  EXPECT_TRUE(automatic_reply_subject("AUTOMATIC REPLY: Offer"));
  EXPECT_TRUE(automatic_reply_subject("Automatic\treply: Offer"));
  EXPECT_TRUE(automatic_reply_subject("АВТОМАТИЧЕСКИЙ ОТВЕТ: Предложение"));
  EXPECT_FALSE(automatic_reply_subject(""));
}

}  // namespace
}  // namespace pellora
