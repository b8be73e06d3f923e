// Test entry points of the sent-copy look-up: the folder choice and the folder-name decoding,
// pure functions of their arguments; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_session.h"

namespace pellora {

// The mailbox name in UTF-8 from IMAP's modified UTF-7 (RFC 3501 5.1.3): "&AUI-" is "ł",
// "&-" is "&". nullopt when the name is not valid modified UTF-7.
std::optional<std::string> _decode_modified_utf7(std::string_view name);

// The sent-mail folders of a LIST answer, most likely first, at most four, as the server names
// them: every selectable mailbox marked \Sent when there is one; else those whose last level has
// a name of SENT_FOLDER_NAMES (case-folded), top-level and INBOX's children before deeper ones.
std::vector<std::string> _choose_sent_folders(const std::vector<ImapSession::Mailbox>& listed);

// The values of every `field` (case-insensitive name) in a header block, unfolded and trimmed.
std::vector<std::string> _header_values(std::string_view header_block, std::string_view field);

}  // namespace pellora
