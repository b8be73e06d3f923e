// Pieces of a sender address that mark an automatic delivery report.
#include "mail/message_reading.h"

namespace pellora {

const std::vector<std::string>& _BOUNCE_FROM() {
  static const std::vector<std::string> kFrom = {"mailer-daemon", "postmaster", "mail delivery",
                                                 "maildelivery", "no-reply"};
  return kFrom;
}

}  // namespace pellora
