// Test entry points of the IMAP session: reading one server response line, a pure function of
// its argument; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mail/imap_session.h"

namespace pellora {

// One logical server response line: the text with its literals taken out. `literal_at[i]` is
// the offset in `text` just after the "{n}" that announced literal i.
struct ImapResponseLine {
  std::string text;
  std::vector<std::string> literals;
  std::vector<size_t> literal_at;
};

// "* LIST (attributes) delimiter name [extended data]" as a mailbox; nullopt for any other line
// or one that does not parse (the name may be an atom, a quoted string or a literal).
std::optional<ImapSession::Mailbox> _parse_list_line(const ImapResponseLine& line);

}  // namespace pellora
