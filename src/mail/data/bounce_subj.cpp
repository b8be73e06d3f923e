// Pieces of a lower-cased subject that mark a delivery report.
#include "mail/message_reading.h"

namespace pellora {

const std::vector<std::string>& _BOUNCE_SUBJ() {
  static const std::vector<std::string> kSubjects = {
      "undelivered",    "undeliverable",       "delivery status", "returned mail",
      "failure notice", "delivery has failed", "nie dostarczono", "niedostarczona"};
  return kSubjects;
}

}  // namespace pellora
