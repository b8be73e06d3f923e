// Finding the program's own messages again in an account's sent-mail folder over IMAP: which
// folder that is (the server's RFC 6154 \Sent mark, else a well-known name) and whether a
// message with a given Message-ID lies there. No state of its own: it works on a session the
// caller opened, on the caller's thread, and changes nothing in the mailbox.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_session.h"

namespace pellora {

// What the look for one Message-ID found.
enum class SentCopy {
  kFound,    // a message with exactly this Message-ID is in a sent-mail folder
  kAbsent,   // every sent-mail folder answered, and none holds it
  kUnknown,  // no answer: no sent-mail folder, a refused command, a broken connection
  kRefused,  // the id is not one that may go to a server (message_id_searchable); never sent
};

struct SentCopies {
  std::vector<SentCopy> states;      // one per id asked for, in the same order
  std::vector<std::string> folders;  // the folders looked in, as the server names them
  std::string error;                 // why some ids stayed unknown; "" when none did
  std::string error_kod;             // the code of `error` when it is one of our own texts
};

// True for a Message-ID as this program writes it, "<left@right>", in printable ASCII without
// spaces, quotes, backslashes or inner angle brackets, at most 250 bytes. Ids come from the
// database, and a database may come from a restored file: anything else is never searched for.
bool message_id_searchable(std::string_view id);

// Looks for every id in the account's sent-mail folders: those the server marks \Sent when it
// has any (several are searched, up to four), else those with a well-known name in one of the
// languages users have (SENT_FOLDER_NAMES). Each folder is opened read-only (EXAMINE); an id is
// found only when the Message-ID header of a message matches it exactly, not as a part of a
// longer one. Leaves the session open for the caller; never throws.
SentCopies find_sent_copies(ImapSession& session, const std::vector<std::string>& message_ids);

// Lower-case names a sent-mail folder has (the last level of its path), in the languages of
// the interface and of the markets, as the usual servers and mail clients create them.
const std::vector<std::string>& SENT_FOLDER_NAMES();

}  // namespace pellora
