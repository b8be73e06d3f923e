// Reading the server's LIST lines: every form a mailbox name may take, and lines that are broken
// or are something else.
#include <gtest/gtest.h>

#include "mail/imap_session_internal.h"

namespace pellora {
namespace {

using Mailbox = ImapSession::Mailbox;

bool same(const std::optional<Mailbox>& a, const std::optional<Mailbox>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a ||
         (a->name == b->name && a->delimiter == b->delimiter && a->attributes == b->attributes);
}

TEST(ParseListLine, ReadsEveryFormOfTheNameAndRefusesBrokenLines) {
  // A line with a literal ends in its "{n}"; the literal follows it.
  struct Case {
    std::string text;
    std::optional<Mailbox> box;
    std::vector<std::string> literals = {};
  };
  const Case cases[] = {
      {"* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent\"",
       Mailbox{"Sent", "/", {"\\HasNoChildren", "\\Sent"}}},
      {"* LIST () \".\" INBOX", Mailbox{"INBOX", ".", {}}},
      {"* list (\\sent) \".\" INBOX.Sent", Mailbox{"INBOX.Sent", ".", {"\\sent"}}},
      {"* LIST (\\Noselect) NIL \"Top\"", Mailbox{"Top", "", {"\\Noselect"}}},
      {"* LIST () \"/\" \"Say \\\"hi\\\"\"", Mailbox{"Say \"hi\"", "/", {}}},
      {"* LIST () \"\\\\\" \"a\\\\b\"", Mailbox{"a\\b", "\\", {}}},
      {"* LIST () \"/\" \"Elementy wys&AUI-ane\"", Mailbox{"Elementy wys&AUI-ane", "/", {}}},
      {"* LIST (\\HasNoChildren) \"/\" {10}",
       Mailbox{"Wy\"s\\\r\nane", "/", {"\\HasNoChildren"}},
       {"Wy\"s\\\r\nane"}},
      {"* LIST (\\Sent) \"/\" \"Sent\" (\"CHILDINFO\" (\"SUBSCRIBED\"))",
       Mailbox{"Sent", "/", {"\\Sent"}}},
      {"* LIST (\\Sent) \"/\" Sent (\"CHILDINFO\" (\"SUBSCRIBED\"))",
       Mailbox{"Sent", "/", {"\\Sent"}}},
      {"* LSUB () \"/\" Sent", std::nullopt},
      {"* STATUS Sent (MESSAGES 2)", std::nullopt},
      {"* LIST \\Sent \"/\" Sent", std::nullopt},
      {"* LIST (\\Sent \"/\" Sent", std::nullopt},
      {"* LIST () \"/\"", std::nullopt},
      {"* LIST () \"/\" NIL", std::nullopt},
      {"* LIST () \"/\" \"Sent", std::nullopt},
      {"* LIST () \"/ Sent", std::nullopt},
      {"* LIST () \"/\" {4}", std::nullopt},  // the literal never came
      {"* LIST (", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    ImapResponseLine line{c.text, c.literals, {}};
    if (!c.literals.empty()) line.literal_at.push_back(c.text.size());
    EXPECT_TRUE(same(_parse_list_line(line), c.box)) << c.text;
  }
}

}  // namespace
}  // namespace pellora
