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
extern const char* const _SOFT_BOUNCE;             // temporary codes and full-mailbox phrases
extern const char* const _PERMANENT_CODE;          // an enhanced 5.x.x code other than 5.2.2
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
  std::string subject;     // decoded
  std::string from;        // first address of the decoded From, lower case
  bool threaded = false;   // a non-empty In-Reply-To or References
  std::string message_id;  // trimmed, "" when absent
  // The headers automatic answers carry (RFC 3834 and the big mail systems' own), each unfolded
  // and trimmed, "" when absent.
  std::string auto_submitted;
  std::string x_autoreply;
  std::string x_autorespond;
  std::string precedence;
  std::string x_auto_response_suppress;
  std::string return_path;
};

// The header fields _read_headers reads, in the form of an IMAP fetch of header fields, so that
// a scan that asks only for them gets everything the decision needs.
inline constexpr const char* kScanHeaderFields =
    "HEADER.FIELDS (FROM SUBJECT IN-REPLY-TO REFERENCES MESSAGE-ID AUTO-SUBMITTED X-AUTOREPLY "
    "X-AUTORESPOND PRECEDENCE X-AUTO-RESPONSE-SUPPRESS RETURN-PATH)";

// The headers the scan decides by, from a message or just its header section; empty fields
// when it cannot be parsed.
MessageHeaders _read_headers(const std::string& raw);

// The token of an unsubscribe request in a decoded subject, or "".
std::string _unsub_token(const std::string& subject);
// Every distinct address in the text, lower case, in order of first appearance.
std::vector<std::string> _all_addresses(const std::string& text);
bool _is_hard_bounce(const std::string& text);
// A delivery report that tells of a passing failure only: a temporary code (4.x.x), a full
// mailbox (5.2.2, "mailbox full", "over quota"), and no other permanent code. Such a report
// marks nothing; the scan counts it apart from hard bounces.
bool _is_soft_bounce(const std::string& text);

}  // namespace pellora
