// Reading received messages: decoded headers, the readable text of every part, and the
// recognition of unsubscribe requests, delivery reports with hard bounces, and addresses.
// Pure functions over bytes (compiled patterns and parser options are built once, thread-
// safely); safe on any thread.
#pragma once

#include <string>
#include <vector>

namespace pellora {

// Recognition constants.
const std::vector<std::string>& _BOUNCE_FROM();    // pieces of a report's sender address
const std::vector<std::string>& _BOUNCE_SUBJ();    // pieces of a report's lower-cased subject
const std::vector<std::string>& REPLY_PREFIXES();  // "re:", "odp:", "aw:"
extern const char* const _HARD_BOUNCE;             // permanent failure codes and phrases, any case
extern const char* const _ADDR_RE;                 // an e-mail address inside text
const std::string& UNSUB_PATTERN();                // UNSUB_TAG, white space, the token (group 1)

inline constexpr size_t MSG_TEXT_LIMIT = 20000;

// A header with its RFC 2047 encoded words decoded (invalid bytes replaced).
std::string _decode(const std::string& raw);
// The first address in the text, lower case; "" when there is none.
std::string _mail_addr(const std::string& header);
// The readable text of a raw message: every part's decoded payload (images skipped, attached
// messages and reports included), joined with line feeds and cut to `limit` characters.
std::string _msg_text(const std::string& raw_message, size_t limit = MSG_TEXT_LIMIT);

struct MessageHeaders {
  std::string subject;    // decoded
  std::string from;       // first address of the decoded From, lower case
  bool threaded = false;  // a non-empty In-Reply-To or References
};

// The headers the scan decides by, from a message or just its header section; empty fields
// when it cannot be parsed.
MessageHeaders _read_headers(const std::string& raw);

// The token of an unsubscribe request in a decoded subject, or "".
std::string _unsub_token(const std::string& subject);
// Every distinct address in the text, lower case, in order of first appearance.
std::vector<std::string> _all_addresses(const std::string& text);
bool _is_hard_bounce(const std::string& text);

}  // namespace pellora
