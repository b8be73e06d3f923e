// Regular expressions (PCRE2, UTF and Unicode properties) that read incoming mail: a permanent
// delivery failure, an address, and an unsubscribe request's tag with its token.
#include "mail/compose.h"
#include "mail/message_reading.h"

namespace pellora {

// Enhanced codes 5.1.1-5.1.3 and 5.5.1, "550 5.1.1" / "550-5.1.1", or a plain-words verdict.
const char* const _HARD_BOUNCE = R"((?i)\b(5\.1\.[1-3]|5\.5\.1|550[ \-]5\.1\.1|)"
                                 R"(user unknown|no such user|address not found|does not exist)\b)";

const char* const _ADDR_RE = R"([\w.+\-]+@[\w\-]+\.[\w.\-]+)";

// The tag taken literally, white space, then the token (the first such match counts).
const std::string& UNSUB_PATTERN() {
  static const std::string kPattern = std::string(R"(\Q)") + UNSUB_TAG + R"(\E\s+([A-Za-z0-9\-]+))";
  return kPattern;
}

}  // namespace pellora
