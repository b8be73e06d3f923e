// Subject prefixes (lower case) that mark an answer to a message.
#include "mail/message_reading.h"

namespace pellora {

const std::vector<std::string>& REPLY_PREFIXES() {
  static const std::vector<std::string> kPrefixes = {"re:", "odp:", "aw:"};
  return kPrefixes;
}

}  // namespace pellora
