// The pure parts of finding sent copies: which LIST entries are the sent-mail folder, folder
// names in modified UTF-7, which Message-IDs may go to a server and how text is quoted for IMAP.
#include "mail/sent_copies.h"

#include <gtest/gtest.h>

#include <set>

#include "core/text.h"
#include "mail/imap_session.h"
#include "mail/sent_copies_internal.h"

namespace pellora {
namespace {

using Mailbox = ImapSession::Mailbox;

TEST(ImapQuoted, EscapesQuotesAndBackslashesAndRefusesWhatAQuotedStringCannotCarry) {
  struct Case {
    std::string text;
    std::optional<std::string> quoted;
  };
  const Case cases[] = {
      {"Sent", "\"Sent\""},
      {"", "\"\""},
      {"[Gmail]/Sent Mail", "\"[Gmail]/Sent Mail\""},
      {"Elementy wys&AUI-ane", "\"Elementy wys&AUI-ane\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"<x@y>\" OR ALL", "\"<x@y>\\\" OR ALL\""},
      {"<x@y>\r\na1 DELETE INBOX", std::nullopt},
      {"line\nbreak", std::nullopt},
      {"carriage\rreturn", std::nullopt},
      {std::string("nul\0byte", 8), std::nullopt},
      {"Wysłane", std::nullopt},
      {std::string(1000, 'a'), "\"" + std::string(1000, 'a') + "\""},
      {std::string(1001, 'a'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(imap_quoted(c.text), c.quoted) << c.text;
}

TEST(MessageIdSearchable, TakesOurOwnFormAndRefusesAnythingThatCouldChangeTheCommand) {
  struct Case {
    std::string id;
    bool searchable;
  };
  const Case cases[] = {
      {"<3f2a9c0d1e4b4f6a8b7c6d5e4f3a2b1c@firma.pl>", true},
      {"<a.b-c_d+e=f$g@mx.test.example>", true},
      {"<x@y>", true},
      {"<unique!#%&'*/?^`{|}~@host>", true},
      {"", false},
      {"<>", false},
      {"x@y", false},  // no angle brackets
      {"<x@y", false},
      {"<xy>", false},  // no @
      {"<@y>", false},
      {"<x@>", false},
      {"<x\"@y>", false},                   // quote
      {"<x\\@y>", false},                   // backslash
      {"<x@y>\r\na1 DELETE INBOX", false},  // a command of its own
      {"<x@y\r\n>", false},
      {"<x@y\n>", false},
      {"<x y@z>", false},  // space
      {"<x\t@y>", false},
      {"<zażółć@y>", false},  // non-ASCII
      {"<x@\xff>", false},
      {"<x<y@z>", false},
      {"<x>y@z>", false},
      {std::string("<x\0@y>", 6), false},
      {"<" + std::string(240, 'a') + "@host.pl>", true},
      {"<" + std::string(250, 'a') + "@host.pl>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(message_id_searchable(c.id), c.searchable) << c.id;
}

TEST(ModifiedUtf7, DecodesFolderNamesAndRefusesBrokenOnes) {
  struct Case {
    std::string name;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"Sent", "Sent"},
      {"Wys&AUI-ane", "Wysłane"},
      {"Elementy wys&AUI-ane", "Elementy wysłane"},
      {"&AMk-l&AOk-ments envoy&AOk-s", "Éléments envoyés"},
      {"&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-", "Отправленные"},
      {"&kAFP4W4IMH8-", "送信済み"},
      {"Sent &2D3c6A-", "Sent \xF0\x9F\x93\xA8"},  // a surrogate pair
      {"R&-D", "R&D"},
      {"Wys&AUI", std::nullopt},  // not closed
      {"&AEE-", std::nullopt},    // printable ASCII may not be encoded
      {"&2D0-", std::nullopt},    // a lone high surrogate
      {"&AUI*-", std::nullopt},   // not base64
      {"Wysłane", std::nullopt},  // 8-bit bytes are not modified UTF-7
      {"a\r\nb", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(_decode_modified_utf7(c.name), c.decoded) << c.name;
}

Mailbox box(const std::string& name, std::vector<std::string> attributes = {},
            const std::string& delimiter = "/") {
  return Mailbox{name, delimiter, std::move(attributes)};
}

TEST(ChooseSentFolders, TheServersSentMarkDecidesAndNamesAreTheFallback) {
  struct Case {
    const char* what;
    std::vector<Mailbox> listed;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {"a marked folder wins over a known name",
       {box("INBOX"), box("Sent"), box("Kopie", {"\\HasNoChildren", "\\Sent"})},
       {"Kopie"}},
      {"the mark in any case, every marked folder in listing order",
       {box("Sent Messages", {"\\sent"}), box("Sent", {"\\Sent"}), box("Drafts", {"\\Drafts"})},
       {"Sent Messages", "Sent"}},
      {"a marked folder that cannot be opened is passed over",
       {box("[Gmail]", {"\\Noselect", "\\Sent"}), box("Sent Items")},
       {"Sent Items"}},
      {"Gmail's folder under its own parent",
       {box("INBOX"), box("[Gmail]", {"\\Noselect"}), box("[Gmail]/Sent Mail"),
        box("[Gmail]/Drafts")},
       {"[Gmail]/Sent Mail"}},
      {"a folder under INBOX with a dot",
       {box("INBOX", {}, "."), box("INBOX.Drafts", {}, "."), box("INBOX.Sent", {}, ".")},
       {"INBOX.Sent"}},
      {"Polish names in modified UTF-7",
       {box("INBOX"), box("Elementy wys&AUI-ane")},
       {"Elementy wys&AUI-ane"}},
      {"German and French names",
       {box("Gesendet"), box("Envoy&AOk-s")},
       {"Gesendet", "Envoy&AOk-s"}},
      {"names match in any case",
       {box("SENT ITEMS"), box("wys&AUI-ane")},
       {"SENT ITEMS", "wys&AUI-ane"}},
      {"top-level before deeper ones",
       {box("Archive/2024/Sent"), box("Archive/Sent"), box("Sent Items")},
       {"Sent Items", "Archive/Sent", "Archive/2024/Sent"}},
      {"only the last level counts",
       {box("Sent/2024"), box("Sentinel"), box("Unsent"), box("Drafts"), box("INBOX")},
       {}},
      {"at most four",
       {box("Sent"), box("Sent Items"), box("Sent Messages"), box("Sent Mail"), box("Gesendet")},
       {"Sent", "Sent Items", "Sent Messages", "Sent Mail"}},
      {"a name that is not modified UTF-7 is not matched", {box("Wysłane")}, {}},
      {"nothing listed", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(_choose_sent_folders(c.listed), c.chosen) << c.what;
}

TEST(SentFolderNames, AreLowerCaseAndUnique) {
  std::set<std::string> seen;
  for (const std::string& name : SENT_FOLDER_NAMES()) {
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(name, utf8_lower(name));
  }
  for (const char* name : {"sent", "sent items", "wysłane", "elementy wysłane", "gesendet",
                           "envoyés", "sent mail", "sent messages"})
    EXPECT_TRUE(seen.count(name)) << name;
}

TEST(HeaderValues, FindsTheFieldInAnyCaseAndUnfoldsIt) {
  struct Case {
    std::string block;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"Message-ID: <a@b>\r\n\r\n", {"<a@b>"}},
      {"message-id:   <a@b>  \r\n", {"<a@b>"}},
      {"Message-Id:\r\n <a@b>\r\n", {"<a@b>"}},
      {"Subject: x\r\nMessage-ID: <a@b>\nX-Message-ID: <c@d>\r\n", {"<a@b>"}},
      {"Message-ID: <a@b>\r\n\r\nMessage-ID: <body@x>\r\n", {"<a@b>"}},
      {"Subject: Message-ID: <a@b>\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(_header_values(c.block, "Message-ID"), c.values) << c.block;
}

}  // namespace
}  // namespace pellora
