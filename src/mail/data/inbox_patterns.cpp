// Regular expressions (PCRE2, UTF and Unicode properties) that read incoming mail: a permanent
// and a passing delivery failure, an address, and an unsubscribe request's tag with its token.
#include "mail/compose.h"
#include "mail/message_reading.h"

namespace pellora {

// Enhanced codes 5.1.1-5.1.3 and 5.5.1, "550 5.1.1" / "550-5.1.1", or a plain-words verdict.
const char* const _HARD_BOUNCE = R"((?i)\b(5\.1\.[1-3]|5\.5\.1|550[ \-]5\.1\.1|)"
                                 R"(user unknown|no such user|address not found|does not exist)\b)";

// A passing failure: an enhanced code of class 4, the full mailbox's 5.2.2 (RFC 3463 counts it
// as permanent, but the mailbox takes mail again once emptied), or the words servers use for
// it. A code is a whole dotted number, not a piece of an address or a version ("10.4.2.1").
const char* const _SOFT_BOUNCE = R"((?i)(?<![\w.])(4\.\d{1,3}\.\d{1,3}|5\.2\.2)(?!\w|\.\d)|)"
                                 R"(\b(mailbox (is )?full|over quota|quota exceeded)\b)";

// Any enhanced code of class 5 but the full mailbox's, as a whole dotted number.
const char* const _PERMANENT_CODE =
    R"((?<![\w.])5\.(?!2\.2(?!\w|\.\d))\d{1,3}\.\d{1,3}(?!\w|\.\d))";

const char* const _ADDR_RE = R"([\w.+\-]+@[\w\-]+\.[\w.\-]+)";

// The tag taken literally, white space, then the token (the first such match counts).
const std::string& UNSUB_PATTERN() {
  static const std::string kPattern = std::string(R"(\Q)") + UNSUB_TAG + R"(\E\s+([A-Za-z0-9\-]+))";
  return kPattern;
}

}  // namespace pellora
